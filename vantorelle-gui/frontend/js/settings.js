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

// A header pop-up: its button toggles it, Escape inside closes it and puts
// the focus back on the button.
function popup(button, panel) {
  const open = () => {
    panel.hidden = false;
    button.setAttribute("aria-expanded", "true");
  };
  const close = (refocus) => {
    if (panel.hidden) return;
    panel.hidden = true;
    button.setAttribute("aria-expanded", "false");
    if (refocus) button.focus();
  };
  return { open, close, get isOpen() { return !panel.hidden; } };
}

// The Settings menu and the Alert Center close each other; the Settings
// menu also closes on a press anywhere outside it.
export function installSettingsMenu(storage) {
  const button = $("settings-button");
  const panel = $("settings-panel");
  const menu = $("settings-menu");
  if (!button || !panel || !menu) return;
  const settings = popup(button, panel);
  const alertsButton = $("alerts-button");
  const alertsPanel = $("alerts-panel");
  const alerts = alertsButton && alertsPanel ? popup(alertsButton, alertsPanel) : null;

  button.addEventListener("click", () => {
    if (settings.isOpen) return settings.close(false);
    alerts?.close(false);
    settings.open();
  });
  menu.addEventListener("keydown", (e) => {
    if (e.key === "Escape" && settings.isOpen) {
      e.stopPropagation();
      settings.close(true);
    }
  });
  document.addEventListener("pointerdown", (e) => {
    if (settings.isOpen && !menu.contains(e.target)) settings.close(false);
  });

  if (alerts) {
    alertsButton.addEventListener("click", () => {
      if (alerts.isOpen) return alerts.close(false);
      settings.close(false);
      alerts.open();
    });
    $("alerts-menu")?.addEventListener("keydown", (e) => {
      if (e.key === "Escape" && alerts.isOpen) {
        e.stopPropagation();
        alerts.close(true);
      }
    });
  }

  for (const [id, key] of Object.entries(CHOICE_KEYS)) {
    $(id)?.addEventListener("change", (e) => {
      setItem(storage, key, e.target.value);
      applyAppearancePrefs(storage);
    });
  }
}
