// Run health, the Alert Center and the Live inspector on the DOM: the
// strip above the games, the incident list in the header, the inspector's
// five tabs, and the drawer it becomes in a narrow window.

import { invoke } from "./bridge.js";
import { $, el, errorText, esc, setHidden, setText, toast } from "./dom.js";
import { hooks, poll, registerHooks, render, showPage, state, storage } from "./shell.js";
import { tabTarget } from "./shortcuts.js";
import { getItem, setItem } from "./storage.js";
import { duelEl } from "./boardsview.js";
import { selectedLiveGame, selectLiveGame } from "./liveview.js";
import { pairsHtml } from "./results.js";
import {
  alertCounts,
  alertsButtonName,
  alertsHtml,
  alertSummary,
  canPause,
  diagnosticFacts,
  diagnosticIncident,
  diagnosticPlaceholder,
  gameTitle,
  healthCells,
  INSPECTOR_TABS,
  metadataRows,
  pauseQuestion,
  pgnText,
  recentEventsHtml,
  TAB_LABELS,
  TRANSCRIPT_MAX_BYTES,
  transcriptText,
} from "./health.js";

const TAB_KEY = "arb-inspector-tab";
const DRAWER_QUERY = "(max-width: 1100px)";

const ui = {
  tab: "overview",
  selectedIncidentId: null,
  transcriptPath: null,
  transcriptIncidentId: null,
  returnFocus: null,
  warning: null,
};

// ---- Health strip ----

export function renderHealth(snap) {
  const strip = $("health-strip");
  if (!strip) return;
  const h = healthCells(snap);
  strip.dataset.throughput = h.throughput;
  strip.setAttribute("role", "group");
  strip.setAttribute("aria-label", h.label);
  strip.innerHTML = h.cells.map(([k, v]) => `<div class="health-cell"><span class="muted">${k}</span><strong>${esc(v)}</strong></div>`).join("");
  const line = $("health-warning");
  if (line && ui.warning !== h.warning) {
    ui.warning = h.warning;
    line.textContent = h.warning ?? "";
    line.hidden = h.warning === null;
  }
}

// ---- Alert Center ----

export function renderAlerts(snap) {
  const { warning, critical } = alertCounts(snap);
  setText($("alerts-critical"), String(critical));
  setText($("alerts-warning"), String(warning));
  const button = $("alerts-button");
  if (button) button.setAttribute("aria-label", alertsButtonName(snap));
  const menu = $("alerts-menu");
  menu?.classList.toggle("has-critical", critical > 0);
  menu?.classList.toggle("has-warning", warning > 0);
  setText($("alerts-summary"), alertSummary(snap));
  const incidents = Array.isArray(snap.incidents) ? snap.incidents : [];
  if (ui.selectedIncidentId !== null && !incidents.some((i) => i?.id === ui.selectedIncidentId)) ui.selectedIncidentId = null;
  const listEl = $("alerts-list");
  if (listEl) listEl.innerHTML = alertsHtml(snap);
}

function closeAlerts() {
  const panel = $("alerts-panel");
  if (panel) panel.hidden = true;
  $("alerts-button")?.setAttribute("aria-expanded", "false");
}

export function selectIncident(id) {
  const snap = state.lastSnap;
  const inc = (Array.isArray(snap?.incidents) ? snap.incidents : []).find((i) => i?.id === id);
  if (!inc) return;
  ui.selectedIncidentId = id;
  ui.transcriptPath = null;
  ui.transcriptIncidentId = null;
  if (inc.game != null) selectLiveGame(Number(inc.game));
  closeAlerts();
  showPage("run");
  setInspectorTab("diagnostics");
  render(state.lastSnap);
  openInspector();
}

// ---- Tabs ----

function tabButtons() {
  return INSPECTOR_TABS.map((t) => $(`itab-${t}`)).filter(Boolean);
}

export function setInspectorTab(name, moveFocus = false) {
  if (!INSPECTOR_TABS.includes(name)) name = "overview";
  ui.tab = name;
  setItem(storage, TAB_KEY, name);
  for (const t of INSPECTOR_TABS) {
    const tab = $(`itab-${t}`);
    if (tab) {
      tab.setAttribute("aria-selected", t === name ? "true" : "false");
      tab.tabIndex = t === name ? 0 : -1;
    }
    setHidden($(`ipanel-${t}`), t !== name);
  }
  if (moveFocus) $(`itab-${name}`)?.focus();
}

// ---- Inspector panels ----

function currentIncident(snap) {
  const game = selectedLiveGame(snap);
  return diagnosticIncident(snap, ui.selectedIncidentId, game ? game.game : null);
}

function renderDiagnostics(snap) {
  const game = selectedLiveGame(snap);
  const inc = currentIncident(snap);
  const placeholder = $("diag-placeholder");
  const area = $("diag-area");
  if (!inc) {
    setText(placeholder, diagnosticPlaceholder(game ? game.game : null));
    setHidden(placeholder, false);
    setHidden(area, true);
    return;
  }
  ui.selectedIncidentId = inc.id;
  setHidden(placeholder, true);
  setHidden(area, false);
  const badge = $("diag-severity");
  if (badge) {
    badge.className = `badge ${inc.severity === "critical" ? "critical" : "warning"}`;
    badge.textContent = String(inc.severity ?? "");
  }
  setText($("diag-title"), String(inc.summary ?? ""));
  $("diag-facts").innerHTML = pairsHtml(diagnosticFacts(inc, snap));
  setText($("diag-detail"), String(inc.detail ?? ""));
  $("diag-events").innerHTML = recentEventsHtml(inc);
  setHidden($("diag-load"), !inc.engine);
  setHidden($("diag-reveal"), !(ui.transcriptPath && ui.transcriptIncidentId === inc.id));
  if (ui.transcriptIncidentId !== inc.id) setHidden($("diag-transcript"), true);
}

export function renderInspector(snap) {
  const game = selectedLiveGame(snap);
  const search = $("search-body");
  if (search) {
    if (game) {
      search.replaceChildren(el("h3", {}, gameTitle(game)), duelEl(game, snap));
    } else {
      search.replaceChildren(el("p", { class: "muted" }, "Select a live game to compare its engines."));
    }
  }
  const meta = $("metadata-body");
  if (meta) {
    if (game) {
      const dl = el("dl", { class: "stats" });
      dl.innerHTML = pairsHtml(metadataRows(game));
      meta.replaceChildren(dl);
    } else {
      meta.replaceChildren(el("p", { class: "muted" }, "Select a live game to inspect its metadata."));
    }
  }
  setText($("actions-context"), game ? gameTitle(game) : "Select a game to use contextual actions.");
  for (const id of ["act-review", "act-fen", "act-pgn"]) {
    const b = $(id);
    if (b) b.disabled = !game;
  }
  const pause = $("act-pause");
  if (pause) pause.disabled = !canPause(snap);
  renderDiagnostics(snap);
}

// ---- Diagnostics actions ----

async function loadTranscript() {
  const snap = state.lastSnap;
  const inc = snap ? currentIncident(snap) : null;
  if (!inc?.engine) return;
  const box = $("diag-transcript");
  box.hidden = false;
  box.textContent = "Loading bounded transcript excerpt…";
  try {
    const answer = await invoke("transcript_excerpt", { engine: String(inc.engine), maxBytes: TRANSCRIPT_MAX_BYTES });
    ui.transcriptIncidentId = inc.id;
    ui.transcriptPath = answer?.path ?? null;
    box.textContent = transcriptText(answer);
    setHidden($("diag-reveal"), !ui.transcriptPath);
  } catch (e) {
    box.textContent = errorText(e);
  }
}

function revealTranscript() {
  if (!ui.transcriptPath) return;
  invoke("reveal_path", { path: String(ui.transcriptPath) }).catch((e) => toast(errorText(e)));
}

// ---- Actions tab ----

async function copyText(text, done) {
  try {
    await navigator.clipboard.writeText(text);
    toast(done, true);
  } catch (e) {
    toast(errorText(e));
  }
}

// The clipboard is written within the click, with the text to come: the
// webview refuses a write made after the command's answer arrives.
async function copyPgn() {
  const game = state.lastSnap ? selectedLiveGame(state.lastSnap) : null;
  if (!game) return;
  const text = invoke("game_review", { game: game.game }).then((review) => pgnText(review));
  try {
    if (typeof ClipboardItem === "function" && navigator.clipboard?.write) {
      const blob = text.then((t) => new Blob([t], { type: "text/plain" }));
      await Promise.all([navigator.clipboard.write([new ClipboardItem({ "text/plain": blob })]), text]);
    } else {
      await navigator.clipboard.writeText(await text);
    }
    toast(`PGN for game #${game.game} copied.`, true);
  } catch (e) {
    toast(errorText(e));
  }
}

async function pauseAfterBatch() {
  const snap = state.lastSnap;
  if (!canPause(snap)) return;
  if (!window.confirm(pauseQuestion(snap))) return;
  try {
    await invoke("pause");
    toast("Pause requested; no new games will start.", true);
  } catch (e) {
    toast(errorText(e));
  }
  poll();
}

// ---- Drawer ----

function isDrawer() {
  return window.matchMedia(DRAWER_QUERY).matches;
}

const FOCUSABLE = 'button, a[href], input, select, textarea, summary, [tabindex]:not([tabindex="-1"])';

function focusables(root) {
  return [...root.querySelectorAll(FOCUSABLE)].filter(
    (n) => !n.disabled && n.getClientRects().length > 0 && !n.closest("[hidden]"),
  );
}

function drawerOpen() {
  return document.body.classList.contains("inspector-open");
}

export function openInspector() {
  if (!isDrawer() || drawerOpen()) return;
  ui.returnFocus = document.activeElement;
  document.body.classList.add("inspector-open");
  $("inspector")?.classList.add("open");
  $("inspector-toggle")?.setAttribute("aria-expanded", "true");
  setHidden($("inspector-backdrop"), false);
  requestAnimationFrame(() => focusClose(5));
}

// The drawer may still be sliding in (hidden to focus) after one frame.
function focusClose(tries) {
  const close = $("inspector-close");
  if (!close || !drawerOpen()) return;
  close.focus();
  if (document.activeElement !== close && tries > 0) setTimeout(() => focusClose(tries - 1), 60);
}

export function closeInspector(restore = true) {
  if (!drawerOpen()) return;
  document.body.classList.remove("inspector-open");
  $("inspector")?.classList.remove("open");
  $("inspector-toggle")?.setAttribute("aria-expanded", "false");
  setHidden($("inspector-backdrop"), true);
  const back = ui.returnFocus;
  ui.returnFocus = null;
  if (restore && back && typeof back.focus === "function") back.focus();
}

function installDrawer() {
  const inspector = $("inspector");
  if (!inspector) return;
  $("inspector-toggle")?.addEventListener("click", () => (drawerOpen() ? closeInspector() : openInspector()));
  $("inspector-close")?.addEventListener("click", () => closeInspector());
  $("inspector-backdrop")?.addEventListener("click", () => closeInspector());
  inspector.addEventListener("keydown", (e) => {
    if (!drawerOpen()) return;
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      closeInspector();
      return;
    }
    if (e.key !== "Tab") return;
    const items = focusables(inspector);
    if (items.length === 0) return;
    const i = items.indexOf(document.activeElement);
    const next = e.shiftKey ? (i <= 0 ? items.length - 1 : i - 1) : (i === -1 || i === items.length - 1 ? 0 : i + 1);
    e.preventDefault();
    items[next].focus();
  });
  window.matchMedia(DRAWER_QUERY).addEventListener("change", (m) => {
    if (!m.matches) closeInspector(false);
  });
}

// ---- Markup ----

function buildInspector() {
  const inspector = $("inspector");
  const body = $("inspector-body");
  const runPanel = $("run-panel");
  if (!inspector || !body || $("inspector-tabs")) return;

  const head = el("div", { class: "inspector-head" }, el("h2", {}, "Inspector"), el("button", { type: "button", id: "inspector-close" }, "Close"));
  const tabs = el("div", { class: "inspector-tabs", id: "inspector-tabs", role: "tablist", "aria-label": "Inspector" });
  for (const t of INSPECTOR_TABS) {
    tabs.append(el("button", { type: "button", role: "tab", id: `itab-${t}`, "aria-controls": `ipanel-${t}`, "aria-selected": "false", tabindex: "-1" }, TAB_LABELS[t]));
  }
  const panel = (t, ...children) => el("section", { class: "inspector-panel", id: `ipanel-${t}`, role: "tabpanel", "aria-labelledby": `itab-${t}`, hidden: true }, ...children);

  const overview = panel("overview");
  if (runPanel) overview.append(runPanel);
  overview.append(el("h3", {}, "Standings"), el("div", { class: "table-scroll" }, el("table", { class: "standings compact", id: "standings-live" })));

  const diag = panel(
    "diagnostics",
    el("p", { class: "muted", id: "diag-placeholder" }, "Select an alert or game to inspect diagnostics."),
    el(
      "div",
      { id: "diag-area", hidden: true },
      el("div", { class: "diag-head" }, el("span", { class: "badge", id: "diag-severity" }), el("h3", { id: "diag-title" })),
      el("dl", { class: "stats", id: "diag-facts" }),
      el("p", { class: "diag-detail", id: "diag-detail" }),
      el("h4", {}, "Recent events"),
      el("ul", { class: "diag-events", id: "diag-events" }),
      el(
        "div",
        { class: "results-actions" },
        el("button", { type: "button", id: "diag-load" }, "Load transcript excerpt"),
        el("button", { type: "button", id: "diag-reveal", hidden: true }, "Reveal transcript"),
        el("button", { type: "button", id: "diag-actions" }, "Operator actions"),
      ),
      el("pre", { class: "diag-transcript", id: "diag-transcript", hidden: true }),
    ),
  );
  const actions = panel(
    "actions",
    el("p", { id: "actions-context" }, "Select a game to use contextual actions."),
    el(
      "div",
      { class: "results-actions" },
      el("button", { type: "button", id: "act-review", disabled: true }, "Review"),
      el("button", { type: "button", id: "act-fen", disabled: true }, "Copy FEN"),
      el("button", { type: "button", id: "act-pgn", disabled: true }, "Copy PGN"),
      el("button", { type: "button", id: "act-pause", disabled: true }, "Pause after current batch"),
    ),
  );
  body.prepend(overview, panel("search", el("div", { id: "search-body" })), diag, panel("metadata", el("div", { id: "metadata-body" })), actions);
  inspector.prepend(head, tabs);

  const strip = $("health-strip");
  if (strip && !$("health-warning")) {
    strip.after(el("p", { class: "health-warning", id: "health-warning", role: "status", "aria-live": "polite", hidden: true }));
  }
  const alertsPanel = $("alerts-panel");
  if (alertsPanel && !$("alerts-list")) {
    alertsPanel.setAttribute("role", "dialog");
    alertsPanel.setAttribute("aria-label", "Alert Center");
    alertsPanel.append(el("h2", { class: "alerts-summary", id: "alerts-summary" }, "No incidents"), el("div", { class: "alerts-list", id: "alerts-list" }));
    $("alerts-button")?.append(
      " ",
      el("span", { class: "badge critical", id: "alerts-critical", "aria-hidden": "true" }, "0"),
      el("span", { class: "badge warning", id: "alerts-warning", "aria-hidden": "true" }, "0"),
    );
  }
}

export function installHealth() {
  buildInspector();
  for (const tab of tabButtons()) {
    tab.addEventListener("click", () => setInspectorTab(tab.id.slice(5)));
    tab.addEventListener("keydown", (e) => {
      const all = tabButtons();
      const target = tabTarget(e.key, all.indexOf(tab), all.length);
      if (target === null) return;
      e.preventDefault();
      setInspectorTab(INSPECTOR_TABS[target], true);
    });
  }
  const stored = getItem(storage, TAB_KEY);
  setInspectorTab(INSPECTOR_TABS.includes(stored) ? stored : "overview");

  $("alerts-list")?.addEventListener("click", (e) => {
    const b = e.target.closest?.("button[data-incident]");
    if (b) selectIncident(b.dataset.incident);
  });
  $("diag-load")?.addEventListener("click", loadTranscript);
  $("diag-reveal")?.addEventListener("click", revealTranscript);
  $("diag-actions")?.addEventListener("click", () => setInspectorTab("actions", true));
  $("act-review")?.addEventListener("click", () => {
    const game = state.lastSnap ? selectedLiveGame(state.lastSnap) : null;
    if (game) hooks.openReview?.(game.game);
  });
  $("act-fen")?.addEventListener("click", () => {
    const game = state.lastSnap ? selectedLiveGame(state.lastSnap) : null;
    if (game) copyText(String(game.fen ?? ""), `FEN for game #${game.game} copied.`);
  });
  $("act-pgn")?.addEventListener("click", copyPgn);
  $("act-pause")?.addEventListener("click", pauseAfterBatch);
  installDrawer();
  registerHooks({ renderHealth, renderAlerts, renderInspector });
}
