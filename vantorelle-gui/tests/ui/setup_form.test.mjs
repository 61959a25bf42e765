// The Setup form in the real window: the roster and human mode, parameter
// help and the keyboard, the format rules with their reasons and seats, the
// pairing-engine picker, and tournament files through the form and the real
// command bodies.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

import { Keys, uiTest, useApp, waitFor } from "./harness.mjs";
import { fakeEngine, page as inPage } from "./setup_page.mjs";

const repo = path.resolve(import.meta.dirname, "../../..");
const FIXTURES = [
  path.join(repo, "examples/demo.toml"),
  path.join(repo, "vantorelle-core/tests/testdata/config/full.toml"),
  path.join(repo, "vantorelle-core/tests/testdata/config/every-key.toml"),
  path.join(repo, "vantorelle-core/tests/testdata/config/human.toml"),
];

const app = useApp({
  composited: true,
  prepare(a) {
    const answers = path.join(a.scratch, "dialog-answers.txt");
    fs.writeFileSync(answers, "/usr/local/bin/bbpPairings\n");
    a.options.args = [`--dialog-answers=${answers}`];
  },
});
const page = (body, ...args) => inPage(app, body, ...args);

uiTest("the roster: pasted players, removal, counts and human mode", async () => {
  const out = await page(`
    set("c-mode", "human");
    const players = document.querySelectorAll(".human-player-row").length;
    const hidden = [visible($("step-openings")), visible($("engine-cards")), visible($("e-tc"))];
    set("c-mode", "engine");
    set("c-mode", "human");
    const again = document.querySelectorAll(".human-player-row").length;
    for (const row of [...document.querySelectorAll(".human-player-row")]) row.querySelector(".remove-player").click();
    window.prompt = () => "Ann\\t2100\\tIM\\tfra\\t123\\r\\nBob, 1900\\nCarl\\nDora\\nEve\\nFay";
    $("paste-players").click();
    const pasted = $("player-count").textContent;
    document.querySelectorAll(".human-player-row")[1].querySelector(".remove-player").click();
    return { players, hidden, again, pasted, after: $("player-count").textContent,
      built: S.buildConfig().player.map((p) => [p.name, p.rating, p.title ?? null, p.federation ?? null, p["fide-id"] ?? null]) };`);
  assert.deepEqual(out.hidden, [false, false, false]);
  assert.deepEqual([out.players, out.again, out.pasted, out.after], [2, 2, "6 players", "5 players"]);
  assert.deepEqual(out.built[0], ["Ann", 2100, "IM", "FRA", 123]);
  await page(`
    const overlay = $("welcome-overlay");
    if (overlay) overlay.hidden = true;
    $("roster").scrollIntoView({ block: "center", behavior: "instant" });`);
  await app.screenshot("setup-roster");
  await page(`set("c-mode", "engine");`);
});

uiTest("keyboard: Tab reaches every card control and help button; help off hides them, later cards too", async () => {
  const targets = await page(`
    const card = cards()[0];
    commit(card, "/usr/games/stockfish");
    await S.probesSettled();
    card.querySelector(".engine-more").open = true;
    field(card, "cmd").focus();
    return [...card.querySelectorAll("input, select, button")].filter((n) => visible(n) && !n.disabled).length;`);
  const reached = new Set();
  for (let i = 0; i < targets + 4; i++) {
    const info = await page(`
      const n = document.activeElement;
      const card = cards()[0];
      return card.contains(n) ? (n.getAttribute("aria-label") || n.dataset.k || n.dataset.opt || n.className || n.textContent) : null;`);
    if (info) reached.add(info);
    await app.driver.actions([{ type: "key", id: "kb", actions: [{ type: "keyDown", value: Keys.TAB }, { type: "keyUp", value: Keys.TAB }] }]);
  }
  assert.ok(reached.has("Help: Command"), [...reached].join(" | "));
  assert.ok(reached.has("Help: Hash (1–33554432)"), [...reached].join(" | "));
  assert.ok(reached.has("cmd") && reached.has("Hash"), [...reached].join(" | "));

  const off = await page(`
    const select = $("pref-parameter-help");
    set(select, "off");
    const later = S.engineCard();
    const shown = [...document.querySelectorAll(".param-help")].filter(visible).length;
    later.querySelector(".remove-engine").click();
    set(select, "on");
    return shown;`);
  assert.equal(off, 0);
});

uiTest("keyboard: Tab walks step 1 in reading order and skips unavailable controls", async () => {
  const expected = await page(`
    set("c-format", "round-robin");
    set("e-tc", "40/60");
    const name = (n) => n.id || n.getAttribute("aria-label") || n.textContent.trim();
    const order = [...$("step-match").querySelectorAll("input, select, button, summary")]
      .filter((n) => visible(n) && !n.disabled)
      // A closed disclosure offers only its summary.
      .filter((n) => { const d = n.closest("details"); return !d || d.open || n.parentElement === d; })
      .map(name);
    $("c-mode").focus();
    return order;`);
  assert.ok(!expected.includes("e-st") && !expected.includes("c-swissbye"), "unavailable controls are not in the walk");
  const walked = [];
  for (let i = 0; i < expected.length; i++) {
    walked.push(await page(`const n = document.activeElement; return n.id || n.getAttribute("aria-label") || n.textContent.trim();`));
    await app.driver.actions([{ type: "key", id: "kb", actions: [{ type: "keyDown", value: Keys.TAB }, { type: "keyUp", value: Keys.TAB }] }]);
  }
  assert.deepEqual(walked, expected);
});

uiTest("format rules in the real page", async () => {
  const out = await page(`
    set("c-format", "round-robin");
    while (cards().length < 4) $("add-engine").click();
    field(cards()[3], "name").value = "Fourth";
    const notes = {};
    for (const f of ["match", "round-robin", "double-round-robin", "gauntlet", "pyramid", "knockout", "scheduled", "sprt", "swiss"]) {
      set("c-format", f);
      notes[f] = $("format-default-note").textContent;
    }
    set("c-format", "match");
    const benched = cards().map((c) => c.classList.contains("benched"));
    const addShown = visible($("add-engine"));
    set("c-format", "gauntlet");
    const restored = [cards().filter((c) => c.classList.contains("benched")).length, field(cards()[3], "name").value];
    set("s-elo0", ""); set("s-elo1", "");
    set("c-format", "sprt");
    const bounds = [$("s-elo0").value, $("s-elo1").value];
    set("c-format", "swiss");
    const pairingEngine = $("c-pairing-engine").value;
    $("c-pairing-engine-choose").click();
    while (!$("c-pairing-engine").value) await new Promise((r) => setTimeout(r, 50));
    const picked = $("c-pairing-engine").value;
    set("c-format", "round-robin");
    set("e-tc", "40/60");
    const stReason = reason("e-st");
    const seedsHidden = !visible($("f-seeds"));
    set("show-unavailable", true);
    const seedsShown = visible($("f-seeds"));
    set("show-unavailable", false);
    field(cards()[1], "cmd").value = "";
    set("c-event", "x");
    $("btn-choose-engines").click();
    const focused = document.activeElement === field(cards()[1], "cmd");
    const r = document.activeElement.getBoundingClientRect();
    const middle = Math.abs((r.top + r.bottom) / 2 - innerHeight / 2) < 40;
    return { notes, benched, addShown, restored, bounds, pairingEngine, picked, stReason, seedsHidden, seedsShown, focused, middle };`);
  assert.equal(out.notes.match, "Recommended start: one two-game, colour-swapped mini-match at Blitz 3+2.");
  assert.match(out.notes.swiss, /^FIDE Dutch via bbpPairings: one game per pairing, assigned colours, 3 rounds for 4 engines/);
  assert.deepEqual(out.benched, [false, false, true, true]);
  assert.equal(out.addShown, false);
  assert.deepEqual(out.restored, [0, "Fourth"]);
  assert.deepEqual(out.bounds, ["0", "2"]);
  assert.equal(out.pairingEngine, "");
  assert.equal(out.picked, "/usr/local/bin/bbpPairings");
  assert.equal(out.stReason, "Clear Time control to use a fixed time per move.");
  assert.deepEqual([out.seedsHidden, out.seedsShown, out.focused, out.middle], [true, true, true, true]);
  for (const [format, name] of [["match", "setup-match"], ["swiss", "setup-swiss"], ["sprt", "setup-sprt"]]) {
    await page(`document.activeElement?.blur(); set("c-format", args[0]); $("step-match").scrollIntoView({ block: "start", behavior: "instant" });`, format);
    await app.screenshot(name);
  }
});

uiTest("tournament files through the form and the real back end", async () => {
  const out = await page(`
    const results = [];
    for (const file of args[0]) {
      const loaded = await globalThis.__vantorelleBridge.invoke("load_config", { path: file });
      await S.applyConfig(loaded);
      const built = S.buildConfig();
      let refusal = null;
      try { await globalThis.__vantorelleBridge.invoke("validate_config", { cfg: built }); } catch (e) { refusal = String(e); }
      const saved = args[1] + "/" + file.split("/").pop();
      await globalThis.__vantorelleBridge.invoke("save_config", { path: saved, cfg: built });
      const again = await globalThis.__vantorelleBridge.invoke("load_config", { path: saved });
      results.push({ file, refusal, before: show(loaded), after: show(again) });
    }
    return results;`, FIXTURES, app.scratch);
  for (const r of out) {
    assert.ok(r.refusal === null || !r.refusal.startsWith("invalid configuration"), `${r.file}: ${r.refusal}`);
    const before = JSON.parse(r.before);
    const after = JSON.parse(r.after);
    if (r.file.endsWith("full.toml")) {
      assert.equal(/"seed":18446744073709551615[,}]/.test(r.after), true, "the 64-bit seed stays exact");
      assert.deepEqual(after.kibitzer, before.kibitzer);
      assert.deepEqual(after.tb.path, before.tb.path);
      assert.equal(after.output["keep-logs"], before.output["keep-logs"]);
      assert.deepEqual(after.engine.map((e) => [e.env, e.init]), before.engine.map((e) => [e.env, e.init]));
    }
  }
});

