// The Focus view's pane tree: two-way splits over the three panes, its
// presets, the stored form and its older forms, minimum heights, pane moves
// and the splitter arithmetic. Pure: the DOM side only draws the tree and
// reports pointer and key input.

import { FOCUS_LAYOUT_KEY, FOCUS_LEGACY_KEYS, getItem, removeItem, setItem } from "./storage.js";

export { FOCUS_LAYOUT_KEY };
export const FOCUS_PANE_KEY = "arb-live-focus-panes";
export const FOCUS_GRID_KEY = "arb-live-focus-grid";
export const FOCUS_PANES = ["board", "engine", "analysis"];
export const FOCUS_PANE_TITLES = { board: "Board", engine: "Engine summary", analysis: "Analysis" };
export const MAX_DEPTH = 6;
export const SPLITTER_PX = 10;
export const CLICK_GUARD_MS = 250;
export const DIRECTIONS = ["left", "right", "up", "down"];

export const FOCUS_PREFERRED_HEIGHTS = { board: 640, engine: 210, analysisPv: 380, analysisChart: 280 };
export const FOCUS_COMPACT_HEIGHTS = { board: 540, engine: 190, analysisPv: 320, analysisChart: 240 };

const pane = (key) => ({ type: "pane", key });
const split = (axis, ratio, a, b) => ({ type: "split", axis, ratio, a, b });
const round3 = (v) => Math.round(v * 1000) / 1000;
const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
const isNum = (v) => typeof v === "number" && Number.isFinite(v);

function comfortable(key) {
  if (key === "analysis") return FOCUS_PREFERRED_HEIGHTS.analysisPv;
  return FOCUS_PREFERRED_HEIGHTS[key] ?? 320;
}

export function preferredFocusStackRatio(order) {
  const a = comfortable(order[1]);
  const b = comfortable(order[2]);
  return round3(a / (a + b));
}

export function defaultFocusLayout(order = FOCUS_PANES, rootRatio = 0.52, stackRatio = preferredFocusStackRatio(order)) {
  return split("x", rootRatio, pane(order[0]), split("y", stackRatio, pane(order[1]), pane(order[2])));
}

export const FOCUS_PRESETS = {
  balanced: defaultFocusLayout(["board", "engine", "analysis"], 0.52),
  "board-first": defaultFocusLayout(["board", "engine", "analysis"], 0.68),
  "analysis-first": defaultFocusLayout(["analysis", "board", "engine"], 0.56),
  compact: split("y", 0.48, pane("board"), split("x", 0.5, pane("engine"), pane("analysis"))),
};

export const FOCUS_PRESET_LABELS = {
  balanced: "Balanced",
  "board-first": "Board first",
  "analysis-first": "Analysis first",
  compact: "Compact",
  custom: "Custom",
};

// Stored forms of the presets from when stacks were split evenly.
const EVEN_STACK_PRESETS = [
  [defaultFocusLayout(["board", "engine", "analysis"], 0.52, 0.5), "balanced"],
  [defaultFocusLayout(["board", "engine", "analysis"], 0.68, 0.5), "board-first"],
  [defaultFocusLayout(["analysis", "board", "engine"], 0.56, 0.5), "analysis-first"],
];

export function copyTree(tree) {
  return JSON.parse(JSON.stringify(tree));
}

// Only the six known members survive; anything malformed or deeper than
// six levels gives null.
export function normalizeFocusLayout(node, depth = 1) {
  if (depth > MAX_DEPTH || !node || typeof node !== "object" || Array.isArray(node)) return null;
  if (node.type === "pane") return FOCUS_PANES.includes(node.key) ? pane(node.key) : null;
  if (node.type !== "split" || (node.axis !== "x" && node.axis !== "y")) return null;
  const a = normalizeFocusLayout(node.a, depth + 1);
  const b = normalizeFocusLayout(node.b, depth + 1);
  if (!a || !b) return null;
  const ratio = isNum(node.ratio) ? clamp(node.ratio, 0.1, 0.9) : 0.5;
  return split(node.axis, ratio, a, b);
}

export function focusPaneOrder(tree) {
  if (!tree) return [];
  if (tree.type === "pane") return [tree.key];
  return [...focusPaneOrder(tree.a), ...focusPaneOrder(tree.b)];
}

export function isValidFocusLayout(tree) {
  const norm = normalizeFocusLayout(tree);
  if (!norm) return false;
  const keys = focusPaneOrder(norm);
  return keys.length === FOCUS_PANES.length && FOCUS_PANES.every((k) => keys.includes(k));
}

function parseJson(text) {
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

function legacyDefault(storage) {
  try {
    const order = parseJson(getItem(storage, FOCUS_PANE_KEY));
    const goodOrder = Array.isArray(order) && order.length === 3 && FOCUS_PANES.every((k) => order.includes(k));
    const grid = parseJson(getItem(storage, FOCUS_GRID_KEY));
    const root = grid && typeof grid === "object" && isNum(grid.split) ? clamp(grid.split, 0.2, 0.8) : 0.52;
    return defaultFocusLayout(goodOrder ? order : FOCUS_PANES, root);
  } catch {
    return defaultFocusLayout();
  }
}

export function loadFocusLayout(storage) {
  try {
    const stored = normalizeFocusLayout(parseJson(getItem(storage, FOCUS_LAYOUT_KEY)));
    if (stored && isValidFocusLayout(stored)) {
      const text = JSON.stringify(stored);
      for (const [old, name] of EVEN_STACK_PRESETS) {
        if (JSON.stringify(old) === text) return copyTree(FOCUS_PRESETS[name]);
      }
      return stored;
    }
  } catch {
    // falls through to the defaults
  }
  return legacyDefault(storage);
}

export function storeFocusLayout(storage, tree) {
  setItem(storage, FOCUS_LAYOUT_KEY, JSON.stringify(tree));
}

export function removeStoredFocusLayout(storage) {
  removeItem(storage, FOCUS_LAYOUT_KEY);
  for (const key of FOCUS_LEGACY_KEYS) removeItem(storage, key);
}

export function matchingFocusPreset(tree) {
  const text = JSON.stringify(normalizeFocusLayout(tree));
  for (const [name, preset] of Object.entries(FOCUS_PRESETS)) {
    if (JSON.stringify(preset) === text) return name;
  }
  return "custom";
}

export function presetStateText(name) {
  return name === "custom" ? "Custom layout" : `${FOCUS_PRESET_LABELS[name]} preset`;
}

function paneHeight(key, compact, panel) {
  const table = compact ? FOCUS_COMPACT_HEIGHTS : FOCUS_PREFERRED_HEIGHTS;
  if (key === "analysis") return panel === "pv" ? table.analysisPv : table.analysisChart;
  return table[key] ?? 320;
}

export function focusLayoutMinimumHeight(node, compact = false, panel = "eval") {
  if (!node) return 0;
  if (node.type === "pane") return paneHeight(node.key, compact, panel);
  const a = focusLayoutMinimumHeight(node.a, compact, panel);
  const b = focusLayoutMinimumHeight(node.b, compact, panel);
  return node.axis === "y" ? a + b + SPLITTER_PX : Math.max(a, b);
}

// The workspace's height: compact density holds it at its minimum.
export function focusWorkspaceHeight(minimum, windowHeight, compact) {
  return compact ? minimum : Math.max(minimum, windowHeight - 180);
}

function withoutPane(node, key) {
  if (node.type === "pane") return node.key === key ? null : node;
  const a = withoutPane(node.a, key);
  const b = withoutPane(node.b, key);
  if (!a) return b;
  if (!b) return a;
  return { ...node, a, b };
}

function replacePane(node, key, by) {
  if (node.type === "pane") return node.key === key ? by : node;
  return { ...node, a: replacePane(node.a, key, by), b: replacePane(node.b, key, by) };
}

// The tree with `source` placed beside `target`, or null when the move is
// not allowed or would not keep each pane exactly once.
export function moveFocusPane(tree, source, target, direction) {
  if (!FOCUS_PANES.includes(source) || !FOCUS_PANES.includes(target) || source === target) return null;
  if (!DIRECTIONS.includes(direction)) return null;
  const rest = withoutPane(copyTree(tree), source);
  if (!rest) return null;
  const axis = direction === "left" || direction === "right" ? "x" : "y";
  const first = direction === "left" || direction === "up";
  const inserted = first ? split(axis, 0.5, pane(source), pane(target)) : split(axis, 0.5, pane(target), pane(source));
  const next = replacePane(rest, target, inserted);
  return isValidFocusLayout(next) ? next : null;
}

// The nearest edge of the pane to the point; ties go to the earlier of
// left, right, up, down.
export function focusDropDirection(rect, point) {
  const fx = clamp((point.x - rect.left) / (rect.width || 1), 0, 1);
  const fy = clamp((point.y - rect.top) / (rect.height || 1), 0, 1);
  const dist = [fx, 1 - fx, fy, 1 - fy];
  let best = 0;
  for (let i = 1; i < 4; i++) if (dist[i] < dist[best]) best = i;
  return DIRECTIONS[best];
}

// Clamped ratio, grid tracks and the separator's values for a split of
// `span` pixels.
export function splitGeometry(axis, span, ratio) {
  const smallest = axis === "x" ? 140 : 110;
  const usable = Math.max(1, span - SPLITTER_PX);
  const minRatio = Math.min(0.45, smallest / usable);
  const r = clamp(isNum(ratio) ? ratio : 0.5, minRatio, 1 - minRatio);
  return {
    ratio: r,
    tracks: `minmax(0, ${r}fr) ${SPLITTER_PX}px minmax(0, ${1 - r}fr)`,
    min: Math.round(minRatio * 100),
    max: Math.round((1 - minRatio) * 100),
    now: Math.round(r * 100),
  };
}

export function dragRatio(pointer, start, size) {
  return (pointer - start - SPLITTER_PX / 2) / Math.max(1, size - SPLITTER_PX);
}

// The ratio a key asks for before clamping, or null for a key left alone.
export function splitterKeyRatio(axis, ratio, key, shift = false) {
  const step = shift ? 0.08 : 0.025;
  const [down, up] = axis === "x" ? ["ArrowLeft", "ArrowRight"] : ["ArrowUp", "ArrowDown"];
  if (key === down) return ratio - step;
  if (key === up) return ratio + step;
  if (key === "Home") return 0.1;
  if (key === "End") return 0.9;
  return null;
}

const ARROW_DIRECTIONS = { ArrowLeft: "left", ArrowRight: "right", ArrowUp: "up", ArrowDown: "down" };

// The tree after an arrow key on a pane's handle: beside its neighbour in
// pane order, on the side the arrow names.
export function arrowMove(tree, key, arrow) {
  const direction = ARROW_DIRECTIONS[arrow];
  if (!direction) return null;
  const order = focusPaneOrder(tree);
  const i = order.indexOf(key);
  if (i < 0) return null;
  const step = arrow === "ArrowLeft" || arrow === "ArrowUp" ? -1 : 1;
  const target = order[(i + step + order.length) % order.length];
  return moveFocusPane(tree, key, target, direction);
}

export function paneDensity(scrolls, height) {
  return { compact: scrolls && height < 340, tight: scrolls && height < 270 };
}

export function fittedBoardWidth(contentWidth, scrolls, contentHeight, otherHeight) {
  let w = Math.min(460, Math.max(96, contentWidth - 4));
  if (scrolls) w = Math.min(w, Math.max(96, contentHeight - otherHeight - 8));
  return Math.floor(w);
}

export function fittedChartHeight(drawn, scrolls, contentHeight, otherHeight) {
  const natural = Math.max(80, isNum(drawn) && drawn > 0 ? drawn : 140);
  if (!scrolls) return Math.round(natural);
  return Math.round(Math.max(72, Math.min(natural, contentHeight - otherHeight - 4)));
}
