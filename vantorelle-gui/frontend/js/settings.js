// The Settings menu and the appearance preferences: stored choices applied
// as root and body attributes at once, and once at load before the first
// render.

import { $ } from "./dom.js";
import { appearanceAttributes, appearancePrefs } from "./appearance.js";
import { setItem } from "./storage.js";

export let prefs = null;

function systemDark() {
  try {
    return !!globalThis.matchMedia?.("(prefers-color-scheme: dark)").matches;
  } catch {
    return false;
  }
}

export function applyAppearancePrefs(storage) {
  prefs = appearancePrefs(storage, systemDark());
  const attrs = appearanceAttributes(prefs);
  for (const [name, value] of Object.entries(attrs.root)) document.documentElement.setAttribute(name, value);
  for (const [name, value] of Object.entries(attrs.body)) document.body.setAttribute(name, value);
  const select = (id, value) => {
    const node = $(id);
    if (node) node.value = value;
  };
  select("pref-theme", prefs.theme);
  select("pref-font-size", prefs.fontSize);
  select("pref-parameter-help", prefs.parameterHelp);
  return prefs;
}

const CHOICE_KEYS = {
  "pref-theme": "arb-theme",
  "pref-font-size": "arb-font-size",
  "pref-parameter-help": "arb-parameter-help",
};

// The Settings menu and the Alerts menu close each other.
export function installSettingsMenu(storage) {
  const button = $("settings-button");
  const panel = $("settings-panel");
  const menu = $("settings-menu");
  if (!button || !panel || !menu) return;
  const alertsButton = $("alerts-button");
  const alertsPanel = $("alerts-panel");

  const close = (refocus) => {
    if (panel.hidden) return;
    panel.hidden = true;
    button.setAttribute("aria-expanded", "false");
    if (refocus) button.focus();
  };
  const closeAlerts = () => {
    if (alertsPanel && !alertsPanel.hidden) {
      alertsPanel.hidden = true;
      alertsButton?.setAttribute("aria-expanded", "false");
    }
  };

  button.addEventListener("click", () => {
    if (!panel.hidden) return close(false);
    closeAlerts();
    panel.hidden = false;
    button.setAttribute("aria-expanded", "true");
  });
  alertsButton?.addEventListener("click", () => close(false));
  menu.addEventListener("keydown", (e) => {
    if (e.key === "Escape" && !panel.hidden) {
      e.stopPropagation();
      close(true);
    }
  });
  document.addEventListener("pointerdown", (e) => {
    if (!panel.hidden && !menu.contains(e.target)) close(false);
  });

  for (const [id, key] of Object.entries(CHOICE_KEYS)) {
    $(id)?.addEventListener("change", (e) => {
      setItem(storage, key, e.target.value);
      applyAppearancePrefs(storage);
    });
  }
}
