// Stored preferences: the key table's defaults for missing or bad values,
// the appearance attributes, and the Live layout's arithmetic.

import assert from "node:assert/strict";
import { test } from "node:test";

import {
  appearanceAttributes,
  appearancePrefs,
  clampHeight,
  clampSplit,
  heightAfterKey,
  layoutApplies,
  leftColumnPx,
  parseLiveLayout,
  serializeLiveLayout,
  splitAfterKey,
  splitAria,
} from "../../../frontend/js/appearance.js";
import {
  panelOpen,
  readChoice,
  readSelectedGame,
  readText,
  removeObsoleteKeys,
  setItem,
  storePanel,
} from "../../../frontend/js/storage.js";

class MemoryStorage {
  constructor(entries = {}) { this.map = new Map(Object.entries(entries)); }
  getItem(k) { return this.map.has(k) ? this.map.get(k) : null; }
  setItem(k, v) { this.map.set(k, String(v)); }
  removeItem(k) { this.map.delete(k); }
}

const refusing = {
  getItem() { throw new Error("SecurityError"); },
  setItem() { throw new Error("QuotaExceededError"); },
  removeItem() { throw new Error("SecurityError"); },
};

test("choices: stored, missing, unknown; a refusing storage gives defaults", () => {
  const s = new MemoryStorage({ "arb-live-view": "focus", "arb-inspector-tab": "bogus", "arb-panel": "" });
  assert.equal(readChoice(s, "arb-live-view"), "focus");
  assert.equal(readChoice(s, "arb-inspector-tab"), "overview");
  assert.equal(readChoice(s, "arb-panel"), "eval");
  assert.equal(readChoice(s, "arb-live-sort"), "game");
  assert.equal(readText(s, "vantorelle-broadcast-name"), "Operator");
  assert.equal(readText(s, "vantorelle-broadcast-port"), "8787");
  assert.equal(readChoice(refusing, "arb-live-view"), "grid");
  assert.doesNotThrow(() => setItem(refusing, "arb-theme", "dark"));
  assert.doesNotThrow(() => removeObsoleteKeys(refusing));
  assert.doesNotThrow(() => removeObsoleteKeys(null));
});

test("selected game: only a game number is taken", () => {
  for (const [stored, expected] of [["12", 12], ["0", null], ["-3", null], ["1e3", null], ["abc", null], [null, null]]) {
    const s = new MemoryStorage(stored === null ? {} : { "arb-live-selected-game": stored });
    assert.equal(readSelectedGame(s), expected, String(stored));
  }
});

test("disclosure panels and obsolete keys", () => {
  const s = new MemoryStorage({ "open:clocks": "1", "open:output": "yes", "arb-panels": "[]", "arb-board": "green" });
  assert.equal(panelOpen(s, "clocks"), true);
  assert.equal(panelOpen(s, "output"), false);
  assert.equal(panelOpen(s, "event"), false);
  storePanel(s, "event", true);
  storePanel(s, "clocks", false);
  assert.equal(s.getItem("open:event"), "1");
  assert.equal(s.getItem("open:clocks"), "0");
  removeObsoleteKeys(s);
  assert.equal(s.getItem("arb-panels"), null);
  assert.equal(s.getItem("arb-board"), "green");
});

test("appearance: the system decides only a missing theme; unknown values stay as stored", () => {
  const empty = new MemoryStorage();
  assert.deepEqual(appearancePrefs(empty, true),
    { theme: "dark", fontSize: "default", parameterHelp: "on", showUnavailable: false });
  assert.equal(appearancePrefs(empty, false).theme, "light");
  const stored = new MemoryStorage({ "arb-theme": "light", "arb-font-size": "huge", "arb-show-unavailable": "true" });
  const prefs = appearancePrefs(stored, true);
  assert.equal(prefs.theme, "light", "a stored choice beats the system");
  assert.equal(prefs.fontSize, "huge", "the style sheet's default size applies to it");
  assert.deepEqual(appearanceAttributes(prefs), {
    root: { "data-theme": "light", "data-font-size": "huge", "data-parameter-help": "on" },
    body: { "data-show-unavailable": "true" },
  });
});

test("stored Live layout: every unreadable part takes its default", () => {
  const cases = [
    [null, 0.65, {}],
    ["not json", 0.65, {}],
    ["[0.4]", 0.65, {}],
    ['{"split":"0.4","heights":{"games":300}}', 0.65, { games: 300 }],
    ['{"split":0.4,"heights":[300]}', 0.4, {}],
    ['{"split":0.4,"heights":{"games":300,"files":"tall","finished":-5}}', 0.4, { games: 300 }],
  ];
  for (const [text, split, heights] of cases) {
    assert.deepEqual(parseLiveLayout(text), { split, heights }, String(text));
  }
  const round = parseLiveLayout(serializeLiveLayout({ split: 0.5, heights: { games: 420 } }));
  assert.deepEqual(round, { split: 0.5, heights: { games: 420 } });
});

test("split: clamped to keep 360 px left and 312 px right; keys step and report whole percentages", () => {
  assert.equal(clampSplit(0.95, 1400), (1400 - 312) / 1400);
  assert.equal(clampSplit(0.1, 1400), 360 / 1400);
  assert.equal(clampSplit(0.5, 500), 360 / 500, "too narrow for both: the left column wins");
  assert.equal(clampSplit(0.5, 0), 360, "a zero width counts as one pixel");
  assert.equal(leftColumnPx(0.65, 1400), 910);
  assert.deepEqual(splitAria(0.95, 1400), { min: 26, max: 78, now: 78 });

  const w = 1400;
  const close = (a, b) => Math.abs(a - b) < 1e-12;
  assert.ok(close(splitAfterKey(0.5, "ArrowLeft", false, w), 0.48));
  assert.ok(close(splitAfterKey(0.5, "ArrowRight", true, w), 0.58));
  assert.equal(splitAfterKey(0.5, "Home", false, w), 360 / w);
  assert.equal(splitAfterKey(0.5, "End", false, w), (w - 312) / w);
  assert.equal(splitAfterKey(0.76, "ArrowRight", true, w), (w - 312) / w);
  assert.equal(splitAfterKey(0.5, "ArrowUp", false, w), null);
});

test("card heights: per-card minimum, 0.85 of the window at most, keys step", () => {
  assert.equal(clampHeight("games", 100, 900), 220);
  assert.equal(clampHeight("finished", 100, 900), 130);
  assert.equal(clampHeight("broadcast", 100, 900), 250);
  assert.equal(clampHeight("files", 10, 900), 90);
  assert.equal(clampHeight("other", 10, 900), 72);
  assert.equal(clampHeight("games", 5000, 900), 765);
  assert.equal(clampHeight("broadcast", 400, 200), 250, "the minimum wins over a tiny window");
  assert.equal(heightAfterKey("games", 300, "ArrowDown", false, 900), 324);
  assert.equal(heightAfterKey("games", 300, "ArrowUp", true, 900), 220);
  assert.equal(heightAfterKey("games", 300, "Home", false, 900), 220);
  assert.equal(heightAfterKey("games", 300, "End", false, 900), 765);
  assert.equal(heightAfterKey("games", 300, "ArrowLeft", false, 900), null);
  assert.equal(layoutApplies(1101), true);
  assert.equal(layoutApplies(1100), false);
});
