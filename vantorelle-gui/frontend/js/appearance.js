// Appearance preferences and the Live page's column split and card heights.
// Pure: storage and sizes are handed in.

import { getItem, LIVE_LAYOUT_KEY } from "./storage.js";

export const FONT_FACTORS = { small: 0.9, default: 1, large: 1.12, xlarge: 1.25 };

export const DEFAULT_SPLIT = 0.65;
export const MIN_LEFT_PX = 360;
export const MIN_RIGHT_PX = 312;
export const SPLIT_STEP = 0.02;
export const SPLIT_STEP_LARGE = 0.08;
export const HEIGHT_STEP = 24;
export const HEIGHT_STEP_LARGE = 80;
export const MAX_HEIGHT_SHARE = 0.85;
// Up to this window width the Live page is one column and ignores the
// stored split and heights.
export const SINGLE_COLUMN_MAX_WIDTH = 1100;

export const CARD_MIN_HEIGHTS = { games: 220, finished: 130, broadcast: 250, files: 90 };
export const DEFAULT_CARD_MIN_HEIGHT = 72;

// Unknown stored values stay as stored: the style sheet's defaults (light,
// default size) apply to them. Only a missing theme follows the system.
export function appearancePrefs(storage, systemDark = false) {
  return {
    theme: getItem(storage, "arb-theme") ?? (systemDark ? "dark" : "light"),
    fontSize: getItem(storage, "arb-font-size") ?? "default",
    parameterHelp: getItem(storage, "arb-parameter-help") ?? "on",
    showUnavailable: getItem(storage, "arb-show-unavailable") === "true",
  };
}

// The root and body attributes the preferences set.
export function appearanceAttributes(prefs) {
  return {
    root: {
      "data-theme": prefs.theme,
      "data-font-size": prefs.fontSize,
      "data-parameter-help": prefs.parameterHelp,
    },
    body: { "data-show-unavailable": prefs.showUnavailable ? "true" : "false" },
  };
}

function isPlainObject(v) {
  return v !== null && typeof v === "object" && !Array.isArray(v);
}

// {split, heights} from the stored text; anything unreadable gives the
// defaults, part by part.
export function parseLiveLayout(text) {
  let value = null;
  try {
    value = text == null ? null : JSON.parse(text);
  } catch {
    value = null;
  }
  if (!isPlainObject(value)) return { split: DEFAULT_SPLIT, heights: {} };
  const split = typeof value.split === "number" && Number.isFinite(value.split) ? value.split : DEFAULT_SPLIT;
  const heights = {};
  if (isPlainObject(value.heights)) {
    for (const [key, h] of Object.entries(value.heights)) {
      if (typeof h === "number" && Number.isFinite(h) && h > 0) heights[key] = h;
    }
  }
  return { split, heights };
}

export function serializeLiveLayout(layout) {
  return JSON.stringify({ split: layout.split, heights: layout.heights });
}

export function splitBounds(width) {
  const w = Math.max(1, width);
  const min = MIN_LEFT_PX / w;
  return { min, max: Math.max(min, (w - MIN_RIGHT_PX) / w) };
}

export function clampSplit(split, width) {
  const { min, max } = splitBounds(width);
  return Math.min(max, Math.max(min, split));
}

export function leftColumnPx(split, width) {
  const w = Math.max(1, width);
  return Math.round(w * clampSplit(split, w));
}

// The divider's values for assistive technology, as whole percentages.
export function splitAria(split, width) {
  const { min, max } = splitBounds(width);
  const pct = (v) => Math.round(v * 100);
  return { min: pct(min), max: pct(max), now: pct(clampSplit(split, width)) };
}

// The split after a key on the focused divider, or null for other keys.
export function splitAfterKey(split, key, shift, width) {
  const { min, max } = splitBounds(width);
  const step = shift ? SPLIT_STEP_LARGE : SPLIT_STEP;
  const current = clampSplit(split, width);
  switch (key) {
    case "ArrowLeft": return clampSplit(current - step, width);
    case "ArrowRight": return clampSplit(current + step, width);
    case "Home": return min;
    case "End": return max;
    default: return null;
  }
}

export function cardMinHeight(card) {
  return CARD_MIN_HEIGHTS[card] ?? DEFAULT_CARD_MIN_HEIGHT;
}

export function heightBounds(card, windowHeight) {
  const min = cardMinHeight(card);
  return { min, max: Math.max(min, Math.round(MAX_HEIGHT_SHARE * windowHeight)) };
}

export function clampHeight(card, height, windowHeight) {
  const { min, max } = heightBounds(card, windowHeight);
  return Math.min(max, Math.max(min, Math.round(height)));
}

// The card height after a key on its focused grip, or null for other keys.
export function heightAfterKey(card, height, key, shift, windowHeight) {
  const { min, max } = heightBounds(card, windowHeight);
  const step = shift ? HEIGHT_STEP_LARGE : HEIGHT_STEP;
  switch (key) {
    case "ArrowUp": return clampHeight(card, height - step, windowHeight);
    case "ArrowDown": return clampHeight(card, height + step, windowHeight);
    case "Home": return min;
    case "End": return max;
    default: return null;
  }
}

export function layoutApplies(windowWidth) {
  return windowWidth > SINGLE_COLUMN_MAX_WIDTH;
}
