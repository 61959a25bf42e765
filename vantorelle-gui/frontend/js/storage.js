// The page's local-storage keys: presentation preferences only, never
// tournament data. Pure: every function takes the storage it works on.

export const PANEL_KEYS = ["colors", "openings-adv", "adjudication", "clocks", "resources", "event", "output"];

// Keys with a fixed set of values, and their defaults ("arb-theme" has a
// default that depends on the system, see appearance.js).
export const CHOICES = {
  "arb-theme": { values: ["light", "dark", "amoled"] },
  "arb-font-size": { values: ["small", "default", "large", "xlarge"], default: "default" },
  "arb-parameter-help": { values: ["on", "off"], default: "on" },
  "arb-show-unavailable": { values: ["true", "false"], default: "false" },
  "arb-board": { values: ["brown", "green", "blue", "gray"], default: "brown" },
  "arb-pieces": { values: ["svg", "text"], default: "svg" },
  "arb-panel": { values: ["eval", "depth", "time", "speed", "pv"], default: "eval" },
  "arb-live-view": { values: ["grid", "list", "focus"], default: "grid" },
  "arb-live-status-filter": { values: ["active", "finished", ""], default: "" },
  "arb-live-warning-filter": { values: ["true", "false"], default: "false" },
  "arb-live-stalled-filter": { values: ["true", "false"], default: "false" },
  "arb-live-time-filter": { values: ["true", "false"], default: "false" },
  "arb-live-decisive-filter": { values: ["true", "false"], default: "false" },
  "arb-live-sort": { values: ["game", "clock", "eval", "recent", "engine", "round"], default: "game" },
  "arb-live-density": { values: ["comfortable", "compact"], default: "comfortable" },
  "arb-inspector-tab": { values: ["overview", "search", "diagnostics", "metadata", "actions"], default: "overview" },
};

// Free-form keys and their defaults.
export const TEXTS = {
  "arb-live-search": "",
  "arb-live-engine-filter": "",
  "arb-live-round-filter": "",
  "arb-live-opening-filter": "",
  "vantorelle-broadcast-port": "8787",
  "vantorelle-broadcast-name": "Operator",
};

export const LIVE_LAYOUT_KEY = "arb-live-layout";
export const SELECTED_GAME_KEY = "arb-live-selected-game";
export const FOCUS_LAYOUT_KEY = "arb-live-focus-layout-v2";
// Older Focus keys: read once to build a layout, removed on layout reset.
export const FOCUS_LEGACY_KEYS = ["arb-live-focus-panes", "arb-live-focus-grid", "arb-live-focus-pane-sizes"];
// Removed at every start.
export const OBSOLETE_KEYS = ["arb-panels"];

// Storage may be missing or refuse access; the page then runs on defaults.
export function getItem(storage, key) {
  try {
    return storage ? storage.getItem(key) : null;
  } catch {
    return null;
  }
}

export function setItem(storage, key, value) {
  try {
    storage?.setItem(key, String(value));
  } catch {
    // a full or disabled storage loses the preference, nothing else
  }
}

export function removeItem(storage, key) {
  try {
    storage?.removeItem(key);
  } catch {
    // as above
  }
}

// A stored choice, or the key's default when missing or unknown.
export function readChoice(storage, key, fallback = CHOICES[key]?.default ?? null) {
  const value = getItem(storage, key);
  return value !== null && CHOICES[key]?.values.includes(value) ? value : fallback;
}

export function readText(storage, key) {
  const value = getItem(storage, key);
  return value ?? TEXTS[key] ?? "";
}

// The stored selected live game, or null when missing or not a game number.
export function readSelectedGame(storage) {
  const value = getItem(storage, SELECTED_GAME_KEY);
  return value !== null && /^[1-9][0-9]{0,15}$/.test(value) ? Number(value) : null;
}

export function panelOpen(storage, panel) {
  return getItem(storage, `open:${panel}`) === "1";
}

export function storePanel(storage, panel, open) {
  setItem(storage, `open:${panel}`, open ? "1" : "0");
}

export function removeObsoleteKeys(storage) {
  for (const key of OBSOLETE_KEYS) removeItem(storage, key);
}
