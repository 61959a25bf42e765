// Drives the History page against history_bridge.js and writes what it saw
// into <pre id="results"> as JSON; history_page.test.mjs checks it.

const obs = {};
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
const $ = (id) => document.getElementById(id);
const T = window.__historyTest;
async function until(test, ms = 3000) {
  for (let t = 0; t < ms && !test(); t += 20) await wait(20);
}
const rows = () => [...document.querySelectorAll("#history-table tbody tr")].map((tr) => [...tr.children].map((c) => c.textContent));
const toast = () => {
  const t = document.querySelector(".toast");
  return t ? [t.textContent, t.getAttribute("role")] : null;
};
const area = () => {
  const a = $("history-compare-result");
  return { hidden: a.hidden, error: a.classList.contains("error"), live: a.getAttribute("aria-live"),
    parts: [...a.children].map((n) => [n.tagName.toLowerCase(), n.className, n.textContent]) };
};
const calls = (name) => T.calls.filter((c) => c.name === name);

async function step(name, fn) {
  try {
    await fn();
  } catch (e) {
    obs[`${name}: error`] = String(e?.stack ?? e);
  }
}

async function compare(baseline, current, anchor) {
  $("history-compare-baseline").value = baseline;
  $("history-compare-current").value = current;
  $("history-compare-anchor").value = anchor;
  $("history-compare").click();
  await wait(0);
}

(async () => {
  await until(() => calls("lifecycle_overview").length > 0 && $("history-table"));
  await wait(50);

  await step("tab", async () => {
    const n = calls("lifecycle_overview").length;
    $("tab-history").click();
    await until(() => calls("lifecycle_overview").length > n && rows().length === 2 && rows()[0].length === 7);
    // The refresh the tab asked for has its answer before the store fails.
    await wait(50);
    obs.rows = rows().map((r) => [r[0], r[2], r[3], r[4], r[5], r[6]]);
    obs.tips = [...document.querySelectorAll(".history-dir")].map((n) => n.title);
    obs.choices = [...$("history-compare-baseline").options].map((o) => [o.value, o.textContent]);
  });

  await step("open", async () => {
    $("history-open").click();
    await until(() => T.dialogs.length > 0);
    obs.openDialogs = T.dialogs.length;
  });

  await step("failing refresh", async () => {
    T.overviewError = "preferences unreadable: disk gone";
    const n = calls("lifecycle_overview").length;
    // A refresh nobody asked for stays quiet.
    await (await import("/js/shell.js")).refreshLifecycle();
    await wait(20);
    obs.quietToast = toast();
    $("history-refresh").click();
    await until(() => toast() !== null);
    obs.refreshToast = toast();
    document.querySelector(".toast")?.remove();
    $("tab-setup").click();
    $("tab-history").click();
    await until(() => toast() !== null);
    obs.tabToast = toast();
    obs.refreshCalls = calls("lifecycle_overview").length - n;
    obs.rowsKept = rows().length;
    T.overviewError = null;
  });

  await step("compare", async () => {
    await compare("", "/runs/a", "");
    obs.missing = area();
    obs.sentWithoutBoth = calls("compare_runs").length;

    await compare("/runs/a", "/runs/b", "  ");
    obs.pendingArea = area();
    obs.sent = calls("compare_runs").at(-1).args;
    T.pending.shift().resolve({
      verdict: "regression", anchor: T.hostile,
      baseline: { score: 0.5, games: 40 }, current: { score: 0.4375, games: 40 },
      signals: [{ metric: "score", status: "regressed", detail: `<b>-6.25</b> points` }],
      config_differences: [{ performance_relevant: true }, { performance_relevant: false }],
      warnings: ["hardware differs", T.hostile],
    });
    await until(() => area().parts.length > 1);
    obs.regression = area();

    await compare("/runs/b", "/runs/b", " Stockfish ");
    obs.sameSent = calls("compare_runs").at(-1).args;
    T.pending.shift().reject("baseline and current are the same run folder");
    await until(() => area().parts[0]?.[2]?.startsWith("Comparison failed"));
    obs.failed = area();
  });

  obs.injected = window.__injected ?? null;
  obs.images = document.querySelectorAll("#page-history img").length;
  const pre = document.createElement("pre");
  pre.id = "results";
  pre.textContent = JSON.stringify(obs);
  document.body.append(pre);
})();
