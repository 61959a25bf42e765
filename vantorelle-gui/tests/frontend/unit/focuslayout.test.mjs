// The Focus pane tree: loading with its older forms, presets, minimum
// heights, pane moves, drop directions and the splitter arithmetic.

import assert from "node:assert/strict";
import { test } from "node:test";

import {
  arrowMove,
  defaultFocusLayout,
  FOCUS_PRESETS,
  focusDropDirection,
  focusLayoutMinimumHeight,
  focusPaneOrder,
  isValidFocusLayout,
  loadFocusLayout,
  matchingFocusPreset,
  moveFocusPane,
  normalizeFocusLayout,
  presetStateText,
  removeStoredFocusLayout,
  splitGeometry,
  splitterKeyRatio,
} from "../../../frontend/js/focuslayout.js";

function memoryStorage(init = {}) {
  const map = new Map(Object.entries(init));
  return {
    map,
    getItem: (k) => (map.has(k) ? map.get(k) : null),
    setItem: (k, v) => map.set(k, String(v)),
    removeItem: (k) => map.delete(k),
  };
}

const P = (key) => ({ type: "pane", key });
const S = (axis, ratio, a, b) => ({ type: "split", axis, ratio, a, b });
const KEY = "arb-live-focus-layout-v2";
const balanced = FOCUS_PRESETS.balanced;

test("presets and the default layout", () => {
  assert.deepEqual(balanced, S("x", 0.52, P("board"), S("y", 0.356, P("engine"), P("analysis"))));
  assert.deepEqual(FOCUS_PRESETS["analysis-first"], S("x", 0.56, P("analysis"), S("y", 0.753, P("board"), P("engine"))));
  assert.deepEqual(defaultFocusLayout(), balanced);
  const custom = S("y", 0.5, P("engine"), S("x", 0.5, P("board"), P("analysis")));
  const cases = [
    [FOCUS_PRESETS.balanced, "balanced", "Balanced preset"],
    [FOCUS_PRESETS["board-first"], "board-first", "Board first preset"],
    [FOCUS_PRESETS["analysis-first"], "analysis-first", "Analysis first preset"],
    [FOCUS_PRESETS.compact, "compact", "Compact preset"],
    [custom, "custom", "Custom layout"],
    // extra members do not stop a match
    [{ ...balanced, junk: 1 }, "balanced", "Balanced preset"],
  ];
  for (const [tree, name, text] of cases) {
    assert.equal(matchingFocusPreset(tree), name);
    assert.equal(presetStateText(name), text);
  }
});

test("normalisation clamps ratios, drops junk and refuses malformed or deep trees", () => {
  let deep = P("board");
  for (let i = 0; i < 6; i++) deep = S("x", 0.5, deep, P("engine"));
  let fits = P("board");
  for (let i = 0; i < 5; i++) fits = S("x", 0.5, fits, P("engine"));
  const cases = [
    [S("x", 0.95, P("board"), P("engine")), S("x", 0.9, P("board"), P("engine"))],
    [S("x", 0.01, P("board"), P("engine")), S("x", 0.1, P("board"), P("engine"))],
    [S("x", "0.3", P("board"), P("engine")), S("x", 0.5, P("board"), P("engine"))],
    [S("y", null, P("board"), P("engine")), S("y", 0.5, P("board"), P("engine"))],
    [{ type: "split", axis: "x", ratio: 0.4, a: { type: "pane", key: "board", x: 1 }, b: P("engine"), style: "red" },
      S("x", 0.4, P("board"), P("engine"))],
    [S("z", 0.5, P("board"), P("engine")), null],
    [S("x", 0.5, P("board"), P("chat")), null],
    [S("x", 0.5, P("board"), null), null],
    [{ type: "grid" }, null],
    [[P("board")], null],
    ["board", null],
    [deep, null],
  ];
  for (const [input, want] of cases) assert.deepEqual(normalizeFocusLayout(input), want, JSON.stringify(input));
  assert.notEqual(normalizeFocusLayout(fits), null);
  assert.equal(isValidFocusLayout(balanced), true);
  assert.equal(isValidFocusLayout(S("x", 0.5, P("board"), P("engine"))), false);
  assert.equal(isValidFocusLayout(S("x", 0.5, P("board"), S("y", 0.5, P("engine"), P("board")))), false);
});

test("loading: stored trees, migrated even stacks, older keys and damage", () => {
  const mine = S("y", 0.3, P("analysis"), S("x", 0.95, P("engine"), P("board")));
  const even = (order, root) => JSON.stringify(S("x", root, P(order[0]), S("y", 0.5, P(order[1]), P(order[2]))));
  const cases = [
    ["nothing stored", {}, balanced],
    ["a layout of the operator's", { [KEY]: JSON.stringify(mine) }, S("y", 0.3, P("analysis"), S("x", 0.9, P("engine"), P("board")))],
    ["old balanced", { [KEY]: even(["board", "engine", "analysis"], 0.52) }, balanced],
    ["old board first", { [KEY]: even(["board", "engine", "analysis"], 0.68) }, FOCUS_PRESETS["board-first"]],
    ["old analysis first", { [KEY]: even(["analysis", "board", "engine"], 0.56) }, FOCUS_PRESETS["analysis-first"]],
    ["even stack kept when not a preset", { [KEY]: even(["engine", "board", "analysis"], 0.52) },
      S("x", 0.52, P("engine"), S("y", 0.5, P("board"), P("analysis")))],
    ["missing pane", { [KEY]: JSON.stringify(S("x", 0.5, P("board"), P("analysis"))) }, balanced],
    ["not JSON", { [KEY]: "{oops" }, balanced],
    ["JSON null", { [KEY]: "null" }, balanced],
    ["older order and split", {
      "arb-live-focus-panes": JSON.stringify(["analysis", "board", "engine"]),
      "arb-live-focus-grid": JSON.stringify({ split: 0.95 }),
    }, S("x", 0.8, P("analysis"), S("y", 0.753, P("board"), P("engine")))],
    ["older order with a duplicate", {
      "arb-live-focus-panes": JSON.stringify(["board", "board", "engine"]),
      "arb-live-focus-grid": JSON.stringify({ split: 0.1 }),
    }, S("x", 0.2, P("board"), S("y", 0.356, P("engine"), P("analysis")))],
    ["older keys damaged", { "arb-live-focus-panes": "[", "arb-live-focus-grid": "{\"split\":\"wide\"}" }, balanced],
  ];
  for (const [name, stored, want] of cases) assert.deepEqual(loadFocusLayout(memoryStorage(stored)), want, name);

  const throwing = { getItem() { throw new Error("denied"); }, setItem() {}, removeItem() {} };
  assert.deepEqual(loadFocusLayout(throwing), balanced);
  assert.deepEqual(loadFocusLayout(null), balanced);
});

test("reset removes the four stored keys", () => {
  const storage = memoryStorage({
    [KEY]: "x", "arb-live-focus-panes": "x", "arb-live-focus-grid": "x", "arb-live-focus-pane-sizes": "x", "arb-board": "green",
  });
  removeStoredFocusLayout(storage);
  assert.deepEqual([...storage.map.keys()], ["arb-board"]);
});

test("minimum heights", () => {
  const cases = [
    [balanced, false, "eval", 640],
    [balanced, false, "pv", 640],
    [balanced, true, "pv", 540],
    [balanced, true, "eval", 540],
    [FOCUS_PRESETS.compact, false, "eval", 640 + 10 + 280],
    [FOCUS_PRESETS.compact, true, "pv", 540 + 10 + 320],
    [S("y", 0.5, P("engine"), S("y", 0.5, P("analysis"), P("board"))), false, "pv", 210 + 10 + 380 + 10 + 640],
  ];
  for (const [tree, compact, panel, want] of cases) {
    assert.equal(focusLayoutMinimumHeight(tree, compact, panel), want, `${matchingFocusPreset(tree)} ${compact} ${panel}`);
  }
});

test("moving panes inserts a new even split beside the target and refuses what would break the tree", () => {
  const moved = moveFocusPane(balanced, "board", "analysis", "right");
  assert.deepEqual(moved, S("y", 0.356, P("engine"), S("x", 0.5, P("analysis"), P("board"))));
  assert.equal(matchingFocusPreset(moved), "custom");
  const cases = [
    ["engine", "board", "up", S("x", 0.52, S("y", 0.5, P("engine"), P("board")), P("analysis"))],
    ["analysis", "board", "left", S("x", 0.52, S("x", 0.5, P("analysis"), P("board")), P("engine"))],
    ["engine", "analysis", "down", S("x", 0.52, P("board"), S("y", 0.5, P("analysis"), P("engine")))],
    ["board", "board", "left", null],
    ["board", "chat", "left", null],
    ["chat", "board", "left", null],
    ["board", "engine", "diagonal", null],
  ];
  for (const [source, target, direction, want] of cases) {
    assert.deepEqual(moveFocusPane(balanced, source, target, direction), want, `${source} ${direction} of ${target}`);
  }
  // the input is left alone
  assert.equal(matchingFocusPreset(balanced), "balanced");
});

test("arrow keys on a handle move the pane beside its neighbour in pane order, wrapping", () => {
  assert.deepEqual(focusPaneOrder(balanced), ["board", "engine", "analysis"]);
  const cases = [
    ["board", "ArrowRight", S("y", 0.356, S("x", 0.5, P("engine"), P("board")), P("analysis"))],
    ["board", "ArrowUp", S("y", 0.356, P("engine"), S("y", 0.5, P("board"), P("analysis")))],
    ["analysis", "ArrowDown", S("x", 0.52, S("y", 0.5, P("board"), P("analysis")), P("engine"))],
    ["engine", "Enter", null],
  ];
  for (const [key, arrow, want] of cases) assert.deepEqual(arrowMove(balanced, key, arrow), want, `${key} ${arrow}`);
});

test("drop direction is the nearest edge, ties to left, right, up, down", () => {
  const rect = { left: 100, top: 50, width: 200, height: 100 };
  const cases = [
    [{ x: 110, y: 100 }, "left"],
    [{ x: 290, y: 100 }, "right"],
    [{ x: 200, y: 55 }, "up"],
    [{ x: 200, y: 145 }, "down"],
    [{ x: 200, y: 100 }, "left"],
    [{ x: 100, y: 50 }, "left"],
    [{ x: 300, y: 50 }, "right"],
    [{ x: 200, y: 150 }, "down"],
    [{ x: 250, y: 75 }, "right"],
    [{ x: 900, y: -40 }, "right"],
  ];
  for (const [point, want] of cases) assert.equal(focusDropDirection(rect, point), want, JSON.stringify(point));
});

test("splitter geometry and keys", () => {
  const end = splitGeometry("x", 600, splitterKeyRatio("x", 0.52, "End"));
  assert.ok(Math.abs(end.ratio - (1 - 140 / 590)) < 1e-12);
  assert.equal(end.ratio.toFixed(3), "0.763");
  assert.deepEqual([end.min, end.max, end.now], [24, 76, 76]);
  assert.equal(end.tracks, `minmax(0, ${end.ratio}fr) 10px minmax(0, ${1 - end.ratio}fr)`);

  const cases = [
    ["x", 0.5, "ArrowLeft", false, 0.475],
    ["x", 0.5, "ArrowRight", true, 0.58],
    ["x", 0.5, "ArrowUp", false, null],
    ["y", 0.5, "ArrowUp", false, 0.475],
    ["y", 0.5, "ArrowDown", true, 0.58],
    ["y", 0.5, "ArrowLeft", false, null],
    ["y", 0.5, "Home", false, 0.1],
    ["y", 0.5, "End", false, 0.9],
    ["x", 0.5, "a", false, null],
  ];
  for (const [axis, ratio, key, shift, want] of cases) {
    const got = splitterKeyRatio(axis, ratio, key, shift);
    if (want === null) assert.equal(got, null);
    else assert.ok(Math.abs(got - want) < 1e-12, `${axis} ${key}`);
  }
  // A tiny split holds both children at 45 per cent at least.
  const tiny = splitGeometry("y", 100, 0.1);
  assert.equal(tiny.ratio, 0.45);
  assert.equal(splitGeometry("y", 500, Number.NaN).ratio, 0.5);
});
