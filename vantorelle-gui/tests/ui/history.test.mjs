// The History page over real runs of one stockfish vs fairymax match: a
// finished run, the same match stopped half-way, and a third with another
// Hash and a markup-like event name. The table newest first with its pills,
// Resume only on the unfinished run, Open into Results, Files through
// xdg-open to a folder handler of our own; the comparison against
// `compare_runs` asked directly, the same run twice, a deleted run folder,
// selections kept over Refresh; and the page walked by keyboard.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

import { Keys, uiTest, useApp, waitFor } from "./harness.mjs";
import { page as inPage } from "./setup_page.mjs";

const XSS = `<img src=x onerror="window.__pwned=1">`;

const app = useApp({
  composited: true,
  env: { XDG_CURRENT_DESKTOP: "" },
  prepare(a) {
    a.root = path.join(a.documents, "Vantorelle", "Tournaments");
    a.runs = ["first", "stopped", "hash"].map((n) => path.join(a.root, n));
    const data = path.join(a.dataHome, "org.vantorelle.Vantorelle");
    fs.mkdirSync(data, { recursive: true });
    fs.writeFileSync(path.join(data, "lifecycle.json"), JSON.stringify({ onboarding_completed: true }));
    a.revealed = path.join(a.scratch, "revealed.txt");
    const handler = path.join(a.scratch, "reveal-recorder.sh");
    fs.writeFileSync(handler, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${a.revealed}'\n`, { mode: 0o755 });
    const apps = path.join(a.dataHome, "applications");
    fs.mkdirSync(apps, { recursive: true });
    fs.writeFileSync(path.join(apps, "reveal-recorder.desktop"),
      `[Desktop Entry]\nType=Application\nName=Reveal recorder\nExec=${handler} %f\nMimeType=inode/directory;\nNoDisplay=true\n`);
    fs.mkdirSync(a.configHome, { recursive: true });
    fs.writeFileSync(path.join(a.configHome, "mimeapps.list"), "[Default Applications]\ninode/directory=reveal-recorder.desktop\n");
  },
});

const page = (body, ...args) => inPage(app, `
  const F = await import("/js/filesview.js");
  window.confirm = () => true;
  const toastText = () => document.querySelector(".toast")?.textContent ?? null;
  const rows = () => [...document.querySelectorAll("#history-table tbody tr")].map((tr) => ({
    dir: tr.dataset.run ?? null,
    cells: [...tr.children].map((c) => c.textContent),
    name: tr.querySelector("strong")?.textContent ?? null,
    tip: tr.querySelector(".history-dir")?.title ?? null,
    pill: tr.querySelector(".pill")?.className ?? null,
    actions: [...tr.querySelectorAll("button")].map((b) => b.textContent),
  }));
  const choices = (id) => [...$(id).options].map((o) => [o.value, o.textContent]);
  const result = () => ({ hidden: $("history-compare-result").hidden, error: $("history-compare-result").classList.contains("error"),
    heading: $("history-compare-result").querySelector("h3")?.textContent ?? null,
    lines: [...$("history-compare-result").querySelectorAll("p, li")].map((n) => n.textContent) });
  ${body}`, ...args);

// A fixed node count for stockfish and a fixed depth for fairymax keep each
// game to a second or so; fairymax's clock is generous, since it takes whole
// seconds per move under a fixed move time and would lose every game on time.
const match = (dir, { event = "History check", hash = 16, games = 2, concurrency = 2 } = {}) => `
  $("welcome-overlay").hidden = true;
  await S.applyConfig({
    event: ${JSON.stringify(event)}, format: "match", games: ${games}, concurrency: ${concurrency}, seed: 7, maxmoves: 24,
    engine: [
      { cmd: "/usr/games/stockfish", name: "Stockfish", nodes: 2000, option: { Hash: ${hash}, Threads: 1 } },
      { cmd: "/usr/games/fairymax", name: "Fairy-Max", proto: "cecp", tc: "10+0.1", depth: 3 },
    ],
    output: { dir: ${JSON.stringify(dir)} },
  });
  await S.probesSettled();`;

const endedGames = (dir) => {
  try {
    return fs.readFileSync(path.join(dir, "events.jsonl"), "utf8").split("\n").filter((l) => l.includes('"type":"game_ended"')).length;
  } catch {
    return 0;
  }
};

const runState = () => page(`return document.body.dataset.run;`);
// A run is over once its games are in the log and the page has taken the
// finish (it turns to Results then, so later page switches hold).
const waitDone = async (dir, games, what) => {
  await waitFor(() => endedGames(dir) === games, { timeoutMs: 60_000, intervalMs: 100, what: `${what}: ${games} games` });
  await waitFor(async () => !["running", "paused", "stopping"].includes(await runState()), { timeoutMs: 30_000, intervalMs: 100, what });
  await waitFor(() => page(`return document.querySelector("#page-results.active") !== null;`), { timeoutMs: 30_000, intervalMs: 100, what: `${what} on Results` });
};

const key = async (...keys) => {
  await app.driver.actions([{ type: "key", id: "keyboard", actions: keys.flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]) }]);
  await app.driver.request("DELETE", app.driver.sessionPath("/actions"));
};
const focused = () => page(`const a = document.activeElement;
  return { id: a.id || null, text: a.tagName === "BUTTON" ? a.textContent : null, run: a.closest("tr")?.dataset.run ?? null };`);

async function compareVia(baseline, current, anchor = "") {
  return page(`
    $("history-compare-baseline").value = args[0];
    $("history-compare-current").value = args[1];
    $("history-compare-anchor").value = args[2];
    $("history-compare").click();
    const t0 = Date.now();
    while ($("history-compare-result").textContent === "Comparing durable run evidence…" && Date.now() - t0 < 20000)
      await new Promise((r) => setTimeout(r, 50));
    return result();`, baseline, current, anchor);
}

uiTest("empty history: only the empty row and the empty choices", async () => {
  await page(`$("tab-history").click();`);
  const seen = await waitFor(() => page(`return { rows: rows(), base: choices("history-compare-baseline"), cur: choices("history-compare-current"), result: $("history-compare-result").hidden };`)
    .then((v) => (v.rows.length === 1 ? v : null)), { what: "the empty history" });
  assert.deepEqual(seen.rows.map((r) => r.cells), [["No tournaments recorded yet."]]);
  assert.deepEqual([seen.base, seen.cur], [[["", "Choose a run…"]], [["", "Choose a run…"]]]);
  assert.equal(seen.result, true);
  const none = await page(`$("history-compare").click(); return result();`);
  assert.deepEqual(none, { hidden: false, error: true, heading: null, lines: ["Choose both a baseline and a current run."] });
});

uiTest("three real runs listed newest first; open, resume, files; comparisons; keyboard", async () => {
  const [first, stopped, hashed] = app.runs;
  await page(`${match(first)} await F.startRun();`);
  await waitDone(first, 2, "the first run");

  // "Stop" writes the log's end record, so the run would count as finished:
  // the unfinished one is left by ending the application half-way.
  await page(`${match(stopped, { games: 4, concurrency: 1 })} await F.startRun();`);
  await waitFor(() => endedGames(stopped) >= 1, { timeoutMs: 30_000, intervalMs: 100, what: "a finished game of the second run" });
  process.kill(app.pids.app, "SIGKILL");
  await waitFor(() => { try { process.kill(app.pids.app, 0); return false; } catch { return true; } }, { what: "the application to end" });
  assert.ok(endedGames(stopped) < 4);
  try { await app.driver.deleteSession(); } catch {}
  app.pids.app = undefined;
  await app.startSession();

  await page(`${match(hashed, { event: XSS, hash: 64 })} await F.startRun();`);
  await waitDone(hashed, 2, "the third run");

  await page(`$("tab-history").click();`);
  const listed = await waitFor(() => page(`return rows();`).then((r) => (r.length === 3 && r[0].dir ? r : null)), { what: "three runs" });
  assert.deepEqual(listed.map((r) => r.dir), [hashed, stopped, first]);
  assert.deepEqual(listed.map((r) => r.name), [XSS, "History check", "History check"]);
  assert.deepEqual(listed.map((r) => r.tip), [hashed, stopped, first]);
  assert.deepEqual(listed.map((r) => r.pill), ["pill good", "pill warn", "pill good"]);
  assert.deepEqual(listed.map((r) => r.cells[5]), ["Finished", "Unfinished", "Finished"]);
  assert.deepEqual(listed.map((r) => r.actions), [["Open", "Files"], ["Open", "Resume", "Files"], ["Open", "Files"]]);
  assert.deepEqual(listed.map((r) => r.cells[2]), Array(3).fill("Stockfish vs Fairy-Max"));
  assert.deepEqual([listed[0].cells[4], listed[2].cells[4]], ["2 / 2", "2 / 2"]);
  const choiceLabels = await page(`return choices("history-compare-baseline").map((c) => c[1]);`);
  assert.deepEqual(choiceLabels, ["Choose a run…", `${XSS} · 2 / 2`, `History check · ${listed[1].cells[4]}`, "History check · 2 / 2"]);
  assert.deepEqual(await page(`return { img: document.querySelectorAll("#page-history img").length, pwned: window.__pwned ?? null };`), { img: 0, pwned: null });
  await app.screenshot("history-table");

  // The first against the third, anchor empty: the back end's own numbers.
  const direct = await app.invoke("compare_runs", { baseline: first, current: hashed, anchor: null });
  assert.ok(direct.ok, direct.error);
  const r = direct.value;
  const shown = await compareVia(first, hashed);
  const pct = (x) => (x * 100).toFixed(2);
  const verb = { regression: "Regression detected for", pass: "No regression detected for" }[r.verdict] ?? "Comparison inconclusive for";
  assert.equal(shown.heading, `${verb} Stockfish`);
  assert.equal(shown.error, r.verdict === "regression");
  assert.equal(shown.lines[0], `Baseline ${pct(r.baseline.score)}% (${r.baseline.games} games); current ${pct(r.current.score)}% (${r.current.games} games).`);
  assert.equal(shown.lines.length, 1 + r.signals.length + 1 + r.warnings.length);
  const relevant = r.config_differences.filter((d) => d.performance_relevant).length;
  assert.ok(relevant >= 1, "the Hash change counts as performance-relevant");
  assert.equal(shown.lines[1 + r.signals.length], `${r.config_differences.length} configuration change(s), ${relevant} performance-relevant.`);
  await app.screenshot("history-compare");

  // The same run twice goes out as asked; what comes back is shown.
  const same = await app.invoke("compare_runs", { baseline: first, current: first, anchor: "Fairy-Max" });
  const twice = await compareVia(first, first, "  Fairy-Max ");
  if (same.ok) assert.match(twice.heading, /for Fairy-Max$/);
  else assert.deepEqual(twice.lines, [`Comparison failed: ${same.error.replace(/^Error: /, "")}`]);

  // A run folder gone from disk after it was listed.
  const gone = path.join(app.root, "gone");
  fs.cpSync(first, gone, { recursive: true });
  await page(`$("history-refresh").click();`);
  await waitFor(() => page(`return choices("history-compare-current").some((c) => c[0] === args[0]);`, gone), { what: "the copied run listed" });
  fs.rmSync(gone, { recursive: true });
  const failed = await compareVia(first, gone);
  const goneDirect = await app.invoke("compare_runs", { baseline: first, current: gone, anchor: null });
  assert.equal(goneDirect.ok, false);
  assert.equal(failed.error, true);
  assert.equal(failed.lines.length, 1);
  assert.match(failed.lines[0], /^Comparison failed: ./);
  assert.ok(goneDirect.error.endsWith(failed.lines[0].slice("Comparison failed: ".length)), `${goneDirect.error} / ${failed.lines[0]}`);

  // Its "Files" fails with the back end's text as an error toast.
  const revealGone = await app.invoke("reveal_path", { path: gone });
  assert.equal(revealGone.ok, false);
  const filesToast = await page(`
    [...document.querySelectorAll('#history-table tr[data-run="' + CSS.escape(args[0]) + '"] button')].find((b) => b.textContent === "Files").click();
    const t0 = Date.now();
    while (!document.querySelector(".toast:not(.ok)") && Date.now() - t0 < 10000) await new Promise((r) => setTimeout(r, 50));
    const t = document.querySelector(".toast");
    return { text: t?.textContent ?? null, role: t?.getAttribute("role") ?? null };`, gone);
  assert.deepEqual(filesToast, { text: revealGone.error.replace(/^Error: /, ""), role: "alert" });
  assert.equal(fs.existsSync(app.revealed), false, "no handler started");

  // Refresh keeps both selections.
  await page(`$("history-compare-baseline").value = args[0]; $("history-compare-current").value = args[1];
    window.__oldOption = $("history-compare-current").options[0]; $("history-refresh").click();`, first, hashed);
  await waitFor(() => page(`return $("history-compare-current").options[0] !== window.__oldOption;`), { what: "the choices redrawn" });
  assert.deepEqual(await page(`return [$("history-compare-baseline").value, $("history-compare-current").value];`), [first, hashed]);

  // Keyboard only: from the Refresh button, Tab reaches the choices, the
  // anchor, Compare and every row's actions in order.
  await page(`$("history-refresh").focus();`);
  const walk = [];
  for (let i = 0; i < 12; i++) {
    await key(Keys.TAB);
    walk.push(await focused());
  }
  assert.deepEqual(walk.slice(0, 4).map((f) => f.id), ["history-compare-baseline", "history-compare-current", "history-compare-anchor", "history-compare"]);
  assert.deepEqual(walk.slice(4, 11).map((f) => [f.run, f.text]),
    [[hashed, "Open"], [hashed, "Files"], [stopped, "Open"], [stopped, "Resume"], [stopped, "Files"], [first, "Open"], [first, "Files"]]);

  // A choice changed by arrow keys, Compare by Enter.
  await page(`$("history-compare-baseline").value = ""; $("history-compare-baseline").focus();`);
  await key(Keys.ARROW_DOWN);
  assert.equal(await page(`return $("history-compare-baseline").value;`), hashed);
  await page(`$("history-compare-baseline").value = args[0]; $("history-compare").focus();`, first);
  await key(Keys.ENTER);
  await waitFor(() => page(`return result().heading;`).then((h) => h === `${verb} Stockfish`), { what: "the keyboard comparison" });

  // Files by keyboard reaches the folder handler with the run folder.
  await page(`document.querySelector('#history-table tr[data-run="' + CSS.escape(args[0]) + '"] button:last-child').focus();`, first);
  await key(Keys.ENTER);
  const revealed = await waitFor(() => fs.existsSync(app.revealed) && fs.readFileSync(app.revealed, "utf8"), { what: "the folder handler" });
  assert.equal(revealed.trim(), fs.realpathSync(first));

  // Open by keyboard: the finished run goes to Results.
  await page(`document.querySelector('#history-table tr[data-run="' + CSS.escape(args[0]) + '"] button').focus();`, first);
  await key(Keys.ENTER);
  await waitFor(() => page(`return document.querySelector("#page-results.active") !== null && toastText();`).then((t) => t === "Opened 2 recorded game(s)."), { what: "Results of the opened run" });

  // Resume by keyboard: the stopped run goes on to its four games.
  await page(`$("tab-history").click();`);
  await waitFor(() => page(`return rows().some((r) => r.dir === args[0]);`, stopped), { what: "the table again" });
  // The short resumed run may reach Results between two polls: the page
  // notes the moment Live shows with the toast.
  await page(`[...document.querySelectorAll('#history-table tr[data-run="' + CSS.escape(args[0]) + '"] button')].find((b) => b.textContent === "Resume").focus();
    window.__resumeShown = false;
    const note = () => {
      if (document.querySelector("#page-run.active") !== null && /^Resuming \\d+ finished game\\(s\\)\\.$/.test(toastText() ?? "")) window.__resumeShown = true;
    };
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });`, stopped);
  await key(Keys.ENTER);
  await waitFor(() => page(`return window.__resumeShown;`), { what: "the resumed run on Live" });
  await waitDone(stopped, 4, "the resumed run");
}, { timeout: 150_000 });
