// The setup as a document in the real window: a match built from a new
// tournament with the Debian engines, validated, saved, started, finished
// and opened again from its folder; the archive question on an unfinished
// folder; a validation outrun by an edit; the recovery draft across a
// restart.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

import { Keys, uiTest, useApp, waitFor } from "./harness.mjs";
import { page as inPage } from "./setup_page.mjs";

const app = useApp({
  prepare(a) {
    a.saved = path.join(a.scratch, "match.toml");
    a.runDir = path.join(a.scratch, "runs", "match");
    a.answers = path.join(a.scratch, "dialog-answers.txt");
    fs.writeFileSync(a.answers, ["/usr/games/stockfish", "/usr/games/fairymax", a.saved, a.runDir, a.saved, ""].join("\n"));
    a.options.args = [`--dialog-answers=${a.answers}`];
  },
});

// BODY runs with `F` the files view and `asked` the questions put so far
// (confirm answers from `window.__answers`, yes when empty).
const page = (body, ...args) => inPage(app, `
  const F = await import("/js/filesview.js");
  if (!window.__asked) {
    window.__asked = [];
    window.__answers = [];
    window.confirm = (q) => { window.__asked.push(q); return window.__answers.length ? window.__answers.shift() : true; };
  }
  const asked = window.__asked;
  const toastText = () => document.querySelector(".toast")?.textContent ?? null;
  ${body}`, ...args);

const toastIs = (text, timeoutMs = 10_000) =>
  waitFor(() => page(`return toastText();`).then((t) => t === text || (t?.startsWith(text) ? t : false)), { timeoutMs, what: `toast ${text}` });

uiTest("main road: new, two engines by picker, validate, save, start, finish, open the folder", async () => {
  await page(`$("welcome-overlay").hidden = true; document.body.focus();`);
  await app.driver.chord(Keys.CONTROL, "n");
  const fresh = await page(`return { cards: cards().length, title: document.title, page: document.querySelector("main > .page.active").dataset.page };`);
  assert.deepEqual(fresh, { cards: 2, title: "Vantorelle", page: "setup" });

  await page(`
    // Fairy-Max speaks CECP only: on "auto" its probe would first wait out a
    // UCI handshake, and the run would start it as UCI.
    set(field(cards()[1], "proto"), "cecp");
    for (const card of cards()) { card.querySelector(".choose-engine").click(); await until(() => field(card, "cmd").value); }
    await S.probesSettled();
    set("c-format", "match");
    set("c-games", "4");
    set("c-concurrency", "4");
    // Shallow searches and a move cap keep the four games to seconds.
    set("e-tc", "10+0.1");
    set("e-depth", "3");
    set("c-maxmoves", "24");
    set("p-dir", ${JSON.stringify(app.runDir)});`);
  const filled = await page(`return { names: cards().map((c) => field(c, "name").value), title: document.title };`);
  assert.deepEqual(filled.names, ["Stockfish 15.1", "Fairy-Max 5.0b"]);
  assert.equal(filled.title, "• Vantorelle");

  await page(`$("setup-validate").click();`);
  const report = await waitFor(() => page(`
    const out = $("validation-output");
    return out.classList.contains("ok") ? [...out.querySelectorAll("p")].map((p) => p.textContent) : null;`),
  { timeoutMs: 20_000, what: "the preflight report" });
  assert.match(report[0], /^Ready — participants: Stockfish 15\.1, Fairy-Max 5\.0b; planned games: 4; openings: /);
  assert.match(report[1], /^Host .+: \d+ logical CPUs, (\d+ MiB|unknown) RAM\.$/);
  await app.screenshot("files-validated");

  await page(`$("p-dir").focus();`);
  await app.driver.chord(Keys.CONTROL, "s");
  await toastIs(`Saved ${app.saved}.`);
  const menu = await page(`return { title: document.title, save: $("menu-save").disabled,
    recent: [...$("menu-recent-configs").querySelectorAll("button")].map((b) => b.title) };`);
  assert.deepEqual(menu, { title: "Vantorelle", save: true, recent: [app.saved] });
  assert.match(fs.readFileSync(app.saved, "utf8"), /stockfish/);

  // The desktop notification goes to the daemon the test's bus starts on
  // demand; without one the page falls back to the webview's own, recorded here.
  const stderrBefore = app.stderr().length;
  await page(`window.__notified = [];
    window.Notification = class { static permission = "granted"; constructor(title, o) { window.__notified.push([title, o?.body]); } };
    // The short run may reach Results between two polls: the page notes
    // what was shown with the start's toast.
    window.__startShown = null;
    new MutationObserver(() => {
      if (window.__startShown === null && toastText()?.startsWith("Tournament files: "))
        window.__startShown = document.querySelector("main > .page.active").dataset.page;
    }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    $("setup-start").click(); $("setup-start").click();`);
  assert.equal(await waitFor(() => page(`return window.__startShown;`), { what: "toast Tournament files: " }), "run");
  assert.equal(fs.readdirSync(path.dirname(app.runDir)).length, 1, "one run folder for two clicks");
  await waitFor(() => page(`return document.querySelectorAll(".live-card, .board-card, [data-game]").length > 0;`), { what: "boards" });
  await app.screenshot("files-live");
  await waitFor(() => page(`return document.body.dataset.run === "finished" && document.querySelector("main > .page.active").dataset.page === "results";`),
    { timeoutMs: 90_000, intervalMs: 250, what: "the run to finish" });
  await app.screenshot("files-finished");
  const notified = await waitFor(async () => {
    if (app.stderr().slice(stderrBefore).includes("Successfully activated service 'org.freedesktop.Notifications'")) return "daemon";
    return page(`return window.__notified.length ? window.__notified : null;`);
  }, { what: "the notification" });
  if (notified !== "daemon") assert.deepEqual(notified, [["Tournament finished", "Vantorelle tournament: 4 game(s), completed."]]);

  await page(`document.getElementById("menu-open-tournament").click();`);
  await toastIs("Opened 4 recorded game(s).");
  await app.screenshot("files-opened");

  // A finished game from the Live page's list walks in the review.
  const review = await page(`
    document.getElementById("tab-run").click();
    document.querySelector("#finished-list .finished-row").click();
    await until(() => !$("review-overlay").hidden && Number($("rv-slider").max) > 1);
    $("rv-first").click();
    const before = $("rv-slider").value;
    $("rv-next").click();
    return { shown: !$("review-overlay").hidden, before, after: $("rv-slider").value, max: Number($("rv-slider").max) };`);
  assert.equal(review.shown, true);
  assert.deepEqual([review.before, review.after], ["0", "1"], JSON.stringify(review));
  assert.ok(review.max > 1, JSON.stringify(review));
  await app.screenshot("files-review");
  await page(`$("rv-close").click();`);

  // Ctrl+O opens the saved file with its engines on the Setup page.
  await app.driver.chord(Keys.CONTROL, "o");
  await toastIs(`Opened ${app.saved}.`);
  const reopened = await page(`await S.probesSettled(); return { names: cards().map((c) => field(c, "name").value),
    page: document.querySelector("main > .page.active").dataset.page, format: $("c-format").value, games: $("c-games").value };`);
  assert.deepEqual(reopened, { names: ["Stockfish 15.1", "Fairy-Max 5.0b"], page: "setup", format: "match", games: "4" });
});
