// The frame every page plugs into: page switching, the render pass, the
// snapshot polling, the window events, the close protocol and the keyboard
// shortcuts. Later views register their renderers and handlers in `hooks`;
// each is called only when present.

import { invoke, listen } from "./bridge.js";
import { $, el, errorText, setDisabled, setHidden, setText, toast } from "./dom.js";
import { createPoller } from "./poller.js";
import {
  closeQuestion,
  finishedNotification,
  finishedRows,
  LOCK_BANNER,
  progressText,
  runState,
  transportState,
} from "./runstate.js";
import { preventsDefault, shortcutAction, tabTarget } from "./shortcuts.js";
import {
  getItem,
  panelOpen,
  PANEL_KEYS,
  readSelectedGame,
  removeObsoleteKeys,
  storePanel,
} from "./storage.js";

export const PAGES = ["setup", "run", "results", "history"];
const RENDERERS_AFTER_HEALTH = ["renderArtifacts"];
const RENDERERS_LATE = [
  "renderAlerts",
  "renderHumanDesk",
  "renderBoards",
  "renderInspector",
  "renderOperatorLists",
  "renderRunInfo",
  "renderStandings",
  "renderCrosstable",
  "renderStats",
  "renderVerdict",
];

export const storage = (() => {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
})();

export const state = {
  lastSnap: null,
  appInfo: { version: "unknown", platform: "unknown", internet_sharing: false },
  lifecycle: {
    recent_configs: [],
    presets: [],
    engine_profiles: [],
    history: [],
    draft: null,
    onboarding_completed: true,
    notifications_enabled: true,
  },
  page: "setup",
  selectedGame: readSelectedGame(storage),
  engineFilterKey: null,
  finishedKey: null,
};

// Registered by later views: renderers, setupDirty, startRun and the rest.
export const hooks = {};

export function registerHooks(more) {
  Object.assign(hooks, more);
}

function callHook(name, ...args) {
  const fn = hooks[name];
  if (typeof fn !== "function") return undefined;
  try {
    return fn(...args);
  } catch (e) {
    console.error(`${name}:`, e);
    return undefined;
  }
}

// The page's copy of the preferences store; the setup views may take this
// over to refresh their own controls too.
export async function refreshLifecycle(showErrors = false) {
  if (typeof hooks.refreshLifecycle === "function") return callHook("refreshLifecycle", showErrors);
  try {
    const data = await invoke("lifecycle_overview");
    if (data && typeof data === "object") state.lifecycle = data;
  } catch {
    // the previous copy stays
  }
  return state.lifecycle;
}

export function setupDirty() {
  return !!callHook("setupDirty");
}

function startPending() {
  return !!callHook("startPending");
}

export function selectedGame() {
  return state.selectedGame;
}

const poller = createPoller({
  invoke,
  selected: () => state.selectedGame,
  onRender: (snap) => render(snap),
  onUnchanged: (snap) => {
    state.lastSnap = snap;
    callHook("renderHealth", snap);
  },
});

export function poll() {
  return poller.poll();
}

// See the poller's hold: for the desk's commands.
export function holdSnapshots() {
  return poller.hold();
}

// Window tests draw synthetic snapshots with polling switched off.
export function suspendPolling(on) {
  poller.suspend(on);
}

// ---- Page switching ----

function tabs() {
  return [...document.querySelectorAll('[role="tab"][data-page]')];
}

export function showPage(name) {
  if (!PAGES.includes(name)) return;
  state.page = name;
  for (const tab of tabs()) {
    const selected = tab.dataset.page === name;
    tab.setAttribute("aria-selected", selected ? "true" : "false");
    tab.tabIndex = selected ? 0 : -1;
  }
  for (const page of document.querySelectorAll("main > .page")) {
    page.classList.toggle("active", page.dataset.page === name);
  }
  applyTransport(state.lastSnap);
  if (name === "run") requestAnimationFrame(() => callHook("refreshLiveLayout"));
  if (name === "results") callHook("refreshCompletedGames", state.lastSnap);
  if (name === "history") refreshLifecycle(true);
}

export function closeMenus() {
  for (const list of document.querySelectorAll("#tournament-menu .menu-list")) list.hidden = true;
  $("tournament-menu-button")?.setAttribute("aria-expanded", "false");
}

function installTabs() {
  for (const tab of tabs()) {
    tab.addEventListener("click", () => showPage(tab.dataset.page));
    tab.addEventListener("keydown", (e) => {
      const all = tabs();
      const target = tabTarget(e.key, all.indexOf(tab), all.length);
      if (target === null) return;
      e.preventDefault();
      showPage(all[target].dataset.page);
      all[target].focus();
    });
  }
}

function installTournamentMenu() {
  const button = $("tournament-menu-button");
  const list = $("tournament-menu-list");
  if (!button || !list) return;
  button.addEventListener("click", () => {
    const open = list.hidden;
    closeMenus();
    list.hidden = !open;
    button.setAttribute("aria-expanded", open ? "true" : "false");
  });
  document.addEventListener("pointerdown", (e) => {
    if (!list.hidden && !$("tournament-menu").contains(e.target)) closeMenus();
  });
  const items = {
    "menu-new": "newTournament",
    "menu-open-config": "chooseOpenConfig",
    "menu-open-tournament": "chooseOpenTournament",
    "menu-save": "saveCurrentConfig",
    "menu-save-as": "saveConfigAs",
  };
  for (const [id, hook] of Object.entries(items)) {
    $(id)?.addEventListener("click", () => {
      closeMenus();
      callHook(hook);
    });
  }
  $("menu-history")?.addEventListener("click", () => {
    closeMenus();
    showPage("history");
  });
}

function installDisclosurePanels() {
  for (const panel of document.querySelectorAll("details[data-panel]")) {
    const key = panel.dataset.panel;
    if (!PANEL_KEYS.includes(key)) continue;
    panel.open = panelOpen(storage, key);
    panel.addEventListener("toggle", () => storePanel(storage, key, panel.open));
  }
}

// ---- The render pass ----

function applyTransport(snap) {
  const t = transportState(snap, { page: state.page, startPending: startPending() });
  const pairs = [
    ["btn-start", t.start],
    ["btn-resume-saved", t.resumeSaved],
    ["btn-pause", t.pause],
    ["btn-resume", t.resume],
    ["btn-stop", t.stop],
    ["setup-start", t.setupStart],
    ["btn-choose-engines", t.chooseEngines],
  ];
  for (const [id, flags] of pairs) {
    const node = $(id);
    if ("hidden" in flags) setHidden(node, flags.hidden);
    if ("disabled" in flags) setDisabled(node, flags.disabled);
  }
}

function renderEngineFilter(snap) {
  const select = $("live-engine-filter");
  if (!select) return;
  const names = Array.isArray(snap.participants) ? snap.participants : [];
  const key = names.join("\0");
  if (key === state.engineFilterKey) return;
  state.engineFilterKey = key;
  const current = select.value || getItem(storage, "arb-live-engine-filter") || "";
  select.replaceChildren(el("option", { value: "" }, "All engines"));
  for (const name of names) select.append(el("option", { value: name }, String(name)));
  select.value = names.includes(current) ? current : "";
}

// Rebuilt only when a row changed, so a row keeps the keyboard focus across
// polls; a focused game that is still listed keeps it after a rebuild too.
function renderFinished(snap) {
  const list = $("finished-list");
  if (!list) return;
  const rows = finishedRows(snap.recent);
  const key = rows.map((row) => row.text).join("\n");
  if (key === state.finishedKey) return;
  state.finishedKey = key;
  const focused = list.contains(document.activeElement) ? document.activeElement.dataset.game : null;
  list.replaceChildren(...rows.map((row) => {
    const item = el("li", { class: "finished-row", title: "Review this game", tabindex: "0", "data-game": row.game });
    item.textContent = row.text;
    return item;
  }));
  if (focused != null) [...list.children].find((item) => item.dataset.game === focused)?.focus();
}

export function render(snap) {
  if (!snap) return;
  state.lastSnap = snap;

  const header = $("header-event");
  const name = snap.event_name || "";
  setText(header, name);
  if (header) header.title = name;
  setHidden(header, !name);

  callHook("renderHealth", snap);
  renderEngineFilter(snap);

  const { word, state: run } = runState(snap);
  setText($("status-progress"), progressText(snap));
  setText($("status-word"), word);
  document.body.dataset.run = run;

  applyTransport(snap);

  for (const r of RENDERERS_AFTER_HEALTH) callHook(r, snap);
  const running = !!snap.running;
  const lock = $("setup-lock");
  setText(lock, running ? LOCK_BANNER : "");
  setHidden(lock, !running);
  const setupMain = $("setup-main");
  if (setupMain) {
    setupMain.inert = running;
    if (running) setupMain.setAttribute("aria-disabled", "true");
    else setupMain.removeAttribute("aria-disabled");
  }

  setHidden($("live-badge"), run === "idle");

  for (const r of RENDERERS_LATE) callHook(r, snap);
  renderFinished(snap);
}

function installFinishedList() {
  const list = $("finished-list");
  if (!list) return;
  const open = (e) => {
    const row = e.target.closest?.(".finished-row");
    if (row) callHook("openReview", Number(row.dataset.game));
  };
  list.addEventListener("click", open);
  list.addEventListener("keydown", (e) => {
    if (e.key === "Enter") open(e);
  });
}

// ---- Window events ----

async function onFinished() {
  await poll();
  await refreshLifecycle();
  showPage("results");
  const { title, body } = finishedNotification(state.lastSnap);
  try {
    await invoke("notify_completion", { title, body });
  } catch {
    if (state.lifecycle?.notifications_enabled === false) return;
    const N = globalThis.Notification;
    if (N && N.permission === "granted") {
      try {
        new N(title, { body });
      } catch {
        // nothing else to fall back on
      }
    }
  }
}

function onCloseRequested(payload) {
  const running = !!(payload && payload.running);
  const question = closeQuestion(running, setupDirty());
  if (question !== null && !window.confirm(question)) return;
  allowLeaving = true;
  invoke("confirm_exit").catch(() => {});
}

let allowLeaving = false;

function installWindowEvents() {
  listen("vantorelle://event", () => poller.onEvent());
  listen("vantorelle://finished", () => {
    onFinished();
  });
  listen("vantorelle://close-requested", (payload) => onCloseRequested(payload));
  window.addEventListener("beforeunload", (e) => {
    if (allowLeaving) return;
    if (setupDirty() || state.lastSnap?.running) {
      e.preventDefault();
      e.returnValue = "";
    }
  });
}

// ---- Shortcuts ----

function inField(target) {
  if (!target || !target.tagName) return false;
  const tag = target.tagName.toLowerCase();
  return tag === "input" || tag === "select" || tag === "textarea" || target.isContentEditable;
}

function reviewOpen() {
  const overlay = $("review-overlay");
  return !!overlay && !overlay.hidden;
}

function installShortcuts() {
  document.addEventListener("keydown", (e) => {
    const action = shortcutAction(e, {
      reviewOpen: reviewOpen(),
      running: !!state.lastSnap?.running,
      inField: inField(e.target),
      selectedGame: state.selectedGame,
    });
    if (action === null) return;
    if (preventsDefault(action)) e.preventDefault();
    switch (action) {
      case "review": callHook("reviewKey", e); break;
      case "disarm": callHook("disarm"); break;
      case "start": callHook("startRun"); break;
      case "new": callHook("newTournament"); break;
      case "open": callHook("chooseOpenConfig"); break;
      case "save": callHook("saveCurrentConfig"); break;
      case "review-selected": callHook("openReview", state.selectedGame); break;
      default:
        if (action.startsWith("page:")) {
          e.preventDefault();
          showPage(action.slice(5));
        }
    }
  });
}

function installTransport() {
  $("btn-start")?.addEventListener("click", () => callHook("startRun"));
  $("setup-start")?.addEventListener("click", () => callHook("startRun"));
  $("btn-resume-saved")?.addEventListener("click", () => callHook("chooseResumeSaved"));
  const command = (name) => async () => {
    try {
      await invoke(name);
    } catch (e) {
      toast(errorText(e));
    }
    poll();
  };
  $("btn-pause")?.addEventListener("click", command("pause"));
  $("btn-resume")?.addEventListener("click", command("resume"));
  $("btn-stop")?.addEventListener("click", command("stop"));
}

// Handlers attach while the script loads, before start-up runs.
export function installShell() {
  removeObsoleteKeys(storage);
  installTabs();
  installTournamentMenu();
  installDisclosurePanels();
  installFinishedList();
  installWindowEvents();
  installShortcuts();
  installTransport();
}

// ---- Start-up ----

function showInternetCapability(info, failed) {
  const button = $("btn-start-internet");
  const note = $("internet-note");
  if (failed) {
    setDisabled(button, true);
    setText(note, "Internet-sharing capability could not be determined.");
    return;
  }
  if (!info.internet_sharing) {
    setDisabled(button, true);
    if (button) button.title = `Internet sharing is not bundled for ${info.platform}`;
    setText(note,
      `Internet sharing is unavailable in this ${info.platform} build. Local broadcast still works; publish it with your own trusted tunnel or reverse proxy.`);
  }
}

function draftTime(savedMs) {
  const when = new Date(Number(savedMs));
  return Number.isNaN(when.getTime()) ? "" : when.toLocaleString();
}

function openWelcome(draft) {
  const overlay = $("welcome-overlay");
  if (!overlay) return;
  const section = $("welcome-draft");
  if (draft) {
    setText($("welcome-draft-time"), `Saved ${draftTime(draft.saved_ms)}.`);
    setText($("welcome-draft-lead"), "Vantorelle preserved an unfinished setup from your previous session.");
  }
  setHidden(section, !draft);
  overlay.hidden = false;
  callHook("openWelcome", { draft: !!draft });
}

export async function startup() {
  try {
    state.appInfo = await invoke("app_info");
    setText($("about-version"), String(state.appInfo.version ?? "unknown"));
    showInternetCapability(state.appInfo, false);
  } catch {
    setText($("about-version"), "unknown");
    showInternetCapability(state.appInfo, true);
  }

  await refreshLifecycle();

  let launch = null;
  try {
    launch = await invoke("launch_options");
  } catch {
    launch = null;
  }
  if (launch?.error) toast(String(launch.error));
  if (launch?.config) {
    await callHook("applyConfig", launch.config);
    if (launch.autostarted) showPage("run");
  } else {
    callHook("engineCard");
    callHook("engineCard");
  }

  callHook("syncTieBreakControls");
  callHook("syncTournamentMode");
  callHook("afterEngineChange");
  callHook("gateOperator");
  callHook("forgetConfigPath");
  callHook("markSetupClean");

  const lifecycle = state.lifecycle;
  if (lifecycle?.draft) openWelcome(lifecycle.draft);
  else if (lifecycle && lifecycle.onboarding_completed === false) openWelcome(null);

  await poll();
  poller.schedule();
}
