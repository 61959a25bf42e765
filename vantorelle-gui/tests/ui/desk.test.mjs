// The arbiter desk on the real back end: a six-player, three-round human
// Swiss set up in the form and started from the Setup page, paired by a
// stand-in for the outside pairing program. Every round is generated,
// published through the real confirm dialog and filled in with the buttons,
// the "Other…" list and the keyboard; one board is corrected through the
// real prompt; a player takes a half-point bye between rounds; the
// tournament is finished, a late result refused, the TRF exported through
// the picker queue, and the folder opened again after a restart.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

import { Keys, uiTest, useApp, waitFor } from "./harness.mjs";
import { page as inPage } from "./setup_page.mjs";

const PLAYERS = ["Ada Quill, 2210", "<b>x</b>, 2150", "Bruno Vale, 2100", "Cleo Maris, 2050", "Dov Stern, 2000", "Eira Lund, 1950"];

const app = useApp({
  prepare(a) {
    a.runDir = path.join(a.scratch, "runs", "desk");
    a.exportPath = path.join(a.scratch, "export.trf");
    a.pairer = path.join(a.scratch, "pairer");
    const script = path.resolve(path.dirname(new URL(import.meta.url).pathname), "desk_pairer.mjs");
    fs.writeFileSync(a.pairer, `#!/bin/sh\nexec ${JSON.stringify(process.execPath)} ${JSON.stringify(script)} "$@"\n`, { mode: 0o755 });
    const answers = path.join(a.scratch, "dialog-answers.txt");
    fs.writeFileSync(answers, `${a.exportPath}\n`);
    a.options.args = [`--dialog-answers=${answers}`];
    const data = path.join(a.dataHome, "org.vantorelle.Vantorelle");
    fs.mkdirSync(data, { recursive: true });
    fs.writeFileSync(path.join(data, "lifecycle.json"), JSON.stringify({ onboarding_completed: true }));
  },
});

const page = (body, ...args) => inPage(app, body, ...args);

// What the desk shows, read from the page.
const VIEW = `
  const $ = (id) => document.getElementById(id);
  const shown = (id) => !$(id).hidden;
  const cells = (tr) => [...tr.cells].map((td) => td.textContent);
  return {
    shown: shown("human-desk") && !shown("live-toolbar") && !shown("live-layout"),
    title: $("desk-title").textContent,
    buttons: ["desk-generate", "desk-publish", "desk-export", "desk-finish"].filter(shown).map((id) => $(id).textContent),
    note: $("desk-note").textContent,
    pairings: [...$("desk-pairings").tBodies[0].rows].map((tr) => ({
      cells: [tr.cells[0], tr.cells[1], tr.cells[3], tr.cells[4]].map((td) => td?.textContent),
      controls: tr.cells[2] ? (tr.cells[2].querySelector("button") ? "controls" : tr.cells[2].textContent) : null,
      swapped: !!tr.querySelector("input.desk-swap")?.checked,
    })),
    standings: [...$("desk-standings").tBodies[0].rows].map((tr) => ({
      cells: cells(tr).slice(0, 5),
      availability: tr.querySelector("select").value,
      enabled: !tr.querySelector("select").disabled,
    })),
    markup: $("human-desk").querySelectorAll("b").length,
    toast: document.querySelector(".toast")?.textContent ?? null,
  };`;
const view = () => app.driver.execute(VIEW);

async function snapshot() {
  const snap = await app.invoke("snapshot", { selectedGame: null });
  assert.ok(snap.ok, snap.error);
  return snap.value;
}

// Clicks later, so a dialog the click opens does not hold up the script.
const clickLater = (selector) =>
  app.driver.execute(`const s = arguments[0]; setTimeout(() => document.querySelector(s).click(), 0); return !!document.querySelector(s);`, selector);
const alertText = () => waitFor(() => app.driver.alertText().catch(() => undefined), { what: "the dialog" });
const noAlert = async () => assert.equal(await app.driver.alertText().then(() => true, () => false), false, "no dialog open");
// Waits for the desk to show what `test` asks; a time-out tells what it showed.
async function untilView(test, what) {
  let last = null;
  try {
    return await waitFor(async () => { last = await view(); return test(last) ? last : undefined; }, { what, timeoutMs: 15_000 });
  } catch (e) {
    throw new Error(`${e.message}; the desk showed ${JSON.stringify(last)}`);
  }
}

const keys = async (...values) => {
  await app.driver.actions([{ type: "key", id: "keyboard", actions: values.flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]) }]);
  await app.driver.request("DELETE", app.driver.sessionPath("/actions"));
};
const focus = (selector) => app.driver.execute(`document.querySelector(arguments[0]).focus(); return document.activeElement === document.querySelector(arguments[0]);`, selector);
const button = (board, kind) => `#desk-pairings button[data-board="${board}"][data-kind="${kind}"]`;
// A redraw between finding and clicking replaces the node: find it again.
const click = (selector) => waitFor(async () => {
  await app.driver.click(await app.driver.find(selector));
  return true;
}, { what: `a click on ${selector}` });
const resultsOf = async () => (await snapshot()).human_round.results;

async function publish() {
  await clickLater("#desk-publish");
  assert.equal(await alertText(), "Publish and lock these pairings? Results can be entered immediately afterward.");
  await app.driver.acceptAlert();
  return untilView((v) => v.title.endsWith("· published") && v.toast === "Pairings published.", "the published round");
}

// Enters every pending board with the first button.
async function fillRound() {
  const snap = await snapshot();
  for (const p of snap.human_round.pairings) {
    if (snap.human_round.results.some((r) => r.board === p.board)) continue;
    await click(button(p.board, "white-win"));
    await waitFor(async () => (await resultsOf()).some((r) => r.board === p.board), { what: `board ${p.board}'s result` });
  }
}

uiTest("a human Swiss run from the desk, from the first round to the export and back after a restart", async () => {
  // Set up in the form, players pasted, and started from the Setup page.
  await page(`
    $("welcome-overlay").hidden = true;
    set("c-mode", "human");
    for (const b of [...document.querySelectorAll("#players .remove-player")]) b.click();
    const realPrompt = window.prompt;
    window.prompt = () => ${JSON.stringify(PLAYERS.join("\n"))};
    $("paste-players").click();
    window.prompt = realPrompt;
    set("c-rounds", "3");
    set("c-pairing-engine", ${JSON.stringify(app.pairer)});
    set("p-dir", ${JSON.stringify(app.runDir)});
    $("setup-start").click();`);
  await waitFor(async () => (await snapshot()).human_mode === true, { what: "the human tournament to start" });
  await page(`(await import("/js/shell.js")).showPage("run");`);

  let v = await untilView((x) => x.shown && x.standings.length > 0, "the desk before round 1");
  assert.equal(v.title, "Ready for round 1");
  assert.equal(v.shown, true);
  assert.deepEqual(v.buttons, ["Generate round", "Export TRF26…"]);
  assert.equal(v.note, "Generate the deterministic round, review it, then publish before entering results.");
  assert.deepEqual(v.pairings.map((r) => r.cells[0]), ["No round generated."]);
  assert.equal(v.standings.length, 6);
  assert.ok(v.standings.every((r) => r.enabled && r.availability === "active"));
  // A name that looks like markup is shown as typed.
  assert.ok(v.standings.some((r) => r.cells[2] === "<b>x</b>"));
  assert.equal(v.markup, 0);
  await app.screenshot("desk-ready");

  // Generating asks nothing; the round is a preview until published.
  await click("#desk-generate");
  v = await untilView((x) => x.title === "Round 1 of 3 · review" && x.toast === "Round generated for review.", "round 1 under review");
  await noAlert();
  assert.deepEqual(v.buttons, ["Publish pairings", "Export TRF26…"]);
  assert.equal(v.note, "Pairings are a preview. Publishing locks this round.");
  assert.equal(v.pairings.length, 3);
  assert.ok(v.pairings.every((r) => r.controls === "Publish to enter results" && r.cells[3] === "Pending"));
  assert.ok(v.standings.every((r) => !r.enabled));
  await app.screenshot("desk-review");

  // Dismissing the question leaves the round unpublished.
  await clickLater("#desk-publish");
  await alertText();
  await app.driver.dismissAlert();
  assert.equal((await snapshot()).human_round.published, false);
  assert.equal((await view()).title, "Round 1 of 3 · review");
  v = await publish();
  assert.ok(v.pairings.every((r) => r.controls === "controls" && !r.swapped));

  // Keyboard only: board 1's swap box with Space, its "1–0" with Enter,
  // board 3 from the "Other…" list with an arrow key.
  assert.ok(await focus(button(1, "white-win")));
  await keys(Keys.TAB, Keys.TAB, Keys.TAB, Keys.TAB, " ");
  assert.equal((await view()).pairings[0].swapped, true);
  await app.driver.actions([{ type: "key", id: "keyboard", actions: [
    { type: "keyDown", value: Keys.SHIFT }, ...[1, 2, 3, 4].flatMap(() => [{ type: "keyDown", value: Keys.TAB }, { type: "keyUp", value: Keys.TAB }]),
    { type: "keyUp", value: Keys.SHIFT }] }]);
  await app.driver.request("DELETE", app.driver.sessionPath("/actions"));
  assert.equal(await app.driver.execute("return document.activeElement.dataset.kind + '@' + document.activeElement.dataset.board;"), "white-win@1");
  await keys(Keys.ENTER);
  await waitFor(async () => (await resultsOf()).some((r) => r.board === 1), { what: "board 1's result" });
  assert.ok(await focus(`#desk-pairings select.desk-other[data-board="3"]`));
  await keys(Keys.ARROW_DOWN);
  await waitFor(async () => (await resultsOf()).some((r) => r.board === 3), { what: "board 3's result" });
  await click(button(2, "draw"));
  v = await untilView((x) => x.note === "Round complete. Generate the next round or finish the tournament.", "round 1 complete");
  const first = await resultsOf();
  assert.deepEqual(first.map((r) => [r.board, r.kind, r["reversed-colors"], r.revision]).sort((a, b) => a[0] - b[0]),
    [[1, "white-win", true, 1], [2, "draw", false, 1], [3, "white-forfeit-win", false, 1]]);
  assert.deepEqual(v.pairings.map((r) => r.cells[3]), ["1–0", "½–½", "1–0 forfeit"]);
  assert.deepEqual(v.buttons, ["Generate next round", "Export TRF26…"]);
  assert.ok(v.standings.every((r) => r.enabled));

  // A correction names the board and both labels; an empty reason sends nothing.
  const correction = "Correct board 2 from ½–½ to 0–1. Enter the audit reason:";
  await clickLater(button(2, "black-win"));
  assert.equal(await alertText(), correction);
  await app.driver.sendAlertText("");
  await app.driver.acceptAlert();
  await clickLater(button(2, "black-win"));
  assert.equal(await alertText(), correction);
  await app.driver.sendAlertText("scoresheet signed 0-1");
  await app.driver.acceptAlert();
  v = await untilView((x) => x.pairings[1].cells[3] === "0–1 · rev 2", "the corrected board");
  const corrected = (await resultsOf()).find((r) => r.board === 2);
  assert.deepEqual([corrected.kind, corrected.revision], ["black-win", 2]);
  await app.screenshot("desk-round1-complete");

  // Between rounds, by keyboard: the markup-named player takes a half-point bye.
  const row = v.standings.findIndex((r) => r.cells[2] === "<b>x</b>");
  const list = `#desk-standings tbody tr:nth-child(${row + 1}) select`;
  assert.ok(await focus(list));
  const availability = async () => (await snapshot()).human_standings.find((r) => r.name === "<b>x</b>").availability;
  // The page's own last snapshot and the list, focused, as it shows them.
  const shown = () => app.driver.executeAsync(`const [list, done] = arguments;
    import("/js/shell.js").then(({ state }) => {
      const s = document.querySelector(list);
      done({ snap: state.lastSnap?.human_standings?.find((r) => r.name === "<b>x</b>")?.availability ?? null,
        value: s?.value ?? null, focused: !!s && document.activeElement === s });
    });`, list);
  for (const want of ["zero-point-bye", "half-point-bye"]) {
    await keys(Keys.ARROW_DOWN);
    await waitFor(async () => (await availability()) === want, { what: want });
    // The next key only once the page has drawn the change from a snapshot.
    await waitFor(async () => { const s = await shown(); return s.snap === want && s.value === want && s.focused; },
      { what: `the list drawn at ${want}` });
  }

  // Round 2: no box ticked, the bye player left out.
  await click("#desk-generate");
  v = await untilView((x) => x.title === "Round 2 of 3 · review", "round 2 under review");
  v = await publish();
  assert.equal(v.pairings.length, 2);
  assert.ok(v.pairings.every((r) => !r.swapped && !r.cells.includes("<b>x</b>")));
  await app.screenshot("desk-round2");
  await fillRound();
  v = await untilView((x) => x.note.startsWith("Round complete"), "round 2 complete");

  // Round 3, the last: "Finish tournament" instead of a next round.
  await click("#desk-generate");
  await untilView((x) => x.title === "Round 3 of 3 · review", "round 3 under review");
  await publish();
  await fillRound();
  v = await untilView((x) => x.note.startsWith("Round complete"), "round 3 complete");
  assert.deepEqual(v.buttons, ["Export TRF26…", "Finish tournament"]);

  // The export through the picker queue equals the command's own file.
  await click("#desk-export");
  await untilView((x) => x.toast === "TRF26 tournament state exported.", "the export");
  const direct = path.join(app.scratch, "direct.trf");
  const answer = await app.invoke("export_human_trf", { path: direct });
  assert.ok(answer.ok, answer.error);
  assert.equal(fs.readFileSync(app.exportPath, "utf8"), fs.readFileSync(direct, "utf8"));
  assert.match(fs.readFileSync(direct, "utf8"), /^001 /m);

  await clickLater("#desk-finish");
  assert.equal(await alertText(), "Finish this tournament and lock the final standings?");
  await app.driver.acceptAlert();
  v = await untilView((x) => x.toast === "Tournament finished.", "the finish");
  await app.screenshot("desk-finished");

  // A result after the finish: the back end's refusal, unchanged.
  const before = await resultsOf();
  const late = await app.invoke("record_human_result", { board: 1, result: "draw", reversedColors: false, reason: "late entry" });
  assert.equal(late.ok, false);
  await clickLater(button(1, "draw"));
  await alertText();
  await app.driver.sendAlertText("late entry");
  await app.driver.acceptAlert();
  v = await untilView((x) => x.toast === late.error, "the refusal");
  assert.deepEqual(await resultsOf(), before);

  // After a restart the folder opens to the same round and standings.
  const shownBefore = await view();
  const answers = path.join(app.scratch, "dialog-answers-2.txt");
  fs.writeFileSync(answers, `${app.runDir}\n`);
  await app.restart([`--dialog-answers=${answers}`]);
  await page(`
    $("welcome-overlay").hidden = true;
    const F = await import("/js/filesview.js");
    await F.chooseOpenTournament();
    (await import("/js/shell.js")).showPage("run");`);
  const reopened = await untilView((x) => x.title === "Round 3 of 3 · published", "the reopened desk");
  assert.deepEqual(reopened.pairings, shownBefore.pairings);
  assert.deepEqual(reopened.standings.map((r) => r.cells), shownBefore.standings.map((r) => r.cells));
  await app.screenshot("desk-reopened");
});
