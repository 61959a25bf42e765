// DOM side of the Live workspace: the toolbar, the game picker, the Boards,
// List and Focus views and the run panel. Every outside text (engine names,
// openings, reasons, errors) goes in as text, never as markup.

import { analyticsEl, alytx, applyBoardPrefs, boardEl, duelEl, resetAnalyticsCache } from "./boardsview.js";
import { boardPrefs, BOARD_THEMES, PIECE_STYLES } from "./board.js";
import { $, el, setHidden, setText } from "./dom.js";
import { FOCUS_PANE_TITLES, focusLayoutMinimumHeight, focusWorkspaceHeight } from "./focuslayout.js";
import {
  applyAllSplits,
  clicksGuarded,
  focus,
  focusBusy,
  focusPane,
  focusWorkspace,
  installFocusLayout,
  restoreFocusScroll,
  saveFocusScroll,
  settleFocusWorkspace,
  trackFocusScroll,
} from "./focusview.js";
import {
  activeFilterCount,
  boardLabel,
  cardHeadTexts,
  clearedFilters,
  countText,
  createLiveSelection,
  emptyStateText,
  engineProblems,
  filterLiveGames,
  filtersMenuLabel,
  LIST_COLUMNS,
  LIVE_FILTER_CONTROLS,
  listCells,
  MAX_BOARDS,
  NO_MATCH_TEXT,
  pickerKey,
  pickerLabel,
  progressPercent,
  readFilters,
  runFacts,
  sprtView,
  storeFilter,
} from "./live.js";
import { movetext } from "./movetext.js";
import { hooks, poll, state, storage } from "./shell.js";
import { readChoice, setItem } from "./storage.js";
import { clock, evalText } from "./texts.js";

const VIEWS = ["grid", "list", "focus"];

export const live = {
  view: "grid",
  sort: "game",
  density: "comfortable",
  filters: {},
  pickerKey: null,
  rows: new Map(),
  rowOrder: "",
  renderMs: 0,
};

const selection = createLiveSelection({
  storage,
  poll: () => poll(),
  get: () => state.selectedGame,
  set: (v) => {
    state.selectedGame = v;
  },
});

export function selectLiveGame(game, refreshDetail = true) {
  return selection.select(game, refreshDetail);
}

export function navigableLiveGames(snap) {
  return selection.navigable(snap);
}

export function filteredLiveGames(snap) {
  return filterLiveGames(navigableLiveGames(snap), snap, live.filters, live.sort);
}

export function selectedLiveGame(snap) {
  return selection.selectedOf(navigableLiveGames(snap));
}

function redraw() {
  const snap = state.lastSnap;
  if (!snap) return;
  renderBoards(snap);
  hooks.renderInspector?.(snap);
}

// ---- Toolbar ----

function renderFilterMenu() {
  const n = activeFilterCount(live.filters);
  const button = $("live-filter-button");
  if (button) {
    button.classList.toggle("active", n > 0);
    button.setAttribute("aria-label", filtersMenuLabel(n));
  }
  const count = $("live-filter-count");
  setText(count, n > 0 ? String(n) : "");
  setHidden(count, n === 0);
}

function renderPicker(games) {
  const picker = $("live-game-picker");
  if (!picker) return;
  setHidden(picker, games.length === 0);
  const key = pickerKey(games);
  if (key !== live.pickerKey) {
    live.pickerKey = key;
    picker.replaceChildren(...games.map((g) => el("option", { value: String(g.game) }, pickerLabel(g))));
  }
  if (state.selectedGame !== null) picker.value = String(state.selectedGame);
}

export function setView(view) {
  live.view = VIEWS.includes(view) ? view : "grid";
  setItem(storage, "arb-live-view", live.view);
  for (const button of document.querySelectorAll("#live-view-buttons [data-view]")) {
    button.setAttribute("aria-pressed", button.dataset.view === live.view ? "true" : "false");
  }
  const box = $("focus-mode");
  if (box) box.checked = live.view === "focus";
  if (state.lastSnap) renderBoards(state.lastSnap);
}

// ---- Cards ----

function playerRow(g, side) {
  const name = String(g[side] ?? "");
  return el("div", { class: `gc-player gc-${side}` },
    el("span", { class: "gc-name", title: name }, name),
    el("span", { class: "gc-eval" }, evalText(g[`${side}_eval`])),
    el("span", { class: "gc-clock" }, clock(g[`${side}_clock_ms`])));
}

function cardHead(g, inFocus) {
  const t = cardHeadTexts(g);
  const head = el("div", { class: "gc-head" },
    el("span", { class: "gc-title" }, t.title),
    el("span", { class: "gc-state" }, t.state));
  if (inFocus) {
    const review = el("button", { type: "button", class: "gc-review", title: "Walk this game move by move" }, "Review");
    review.addEventListener("click", (e) => {
      e.stopPropagation();
      hooks.openReview?.(Number(g.game));
    });
    head.append(review);
  }
  return head;
}

function gameBoard(g) {
  return boardEl(g.fen, g.last_move ?? null, boardLabel(g));
}

function onCardClick(g) {
  if (clicksGuarded()) return;
  selectLiveGame(g.game);
  if (live.view === "grid") setView("focus");
  else redraw();
}

function boardCard(g) {
  const card = el("div", { class: "game-card", "data-game": String(g.game) },
    cardHead(g, false), playerRow(g, "black"), gameBoard(g), playerRow(g, "white"));
  if (Number(g.game) === state.selectedGame) card.classList.add("sel");
  if (g.finished) card.classList.add("finished");
  card.addEventListener("click", () => onCardClick(g));
  return card;
}

function focusCard(g, snap) {
  const boardContent = el("div", { class: "focus-board" },
    cardHead(g, true), playerRow(g, "black"), gameBoard(g), playerRow(g, "white"));
  if (Array.isArray(g.sans) && g.sans.length > 0) {
    const moves = el("div", { class: "focus-moves" });
    moves.innerHTML = movetext(g);
    boardContent.append(moves);
  }
  const panes = {
    board: focusPane("board", FOCUS_PANE_TITLES.board, boardContent),
    engine: focusPane("engine", FOCUS_PANE_TITLES.engine, duelEl(g, snap)),
    analysis: focusPane("analysis", FOCUS_PANE_TITLES.analysis, analyticsEl(g)),
  };
  const ws = focusWorkspace(panes);
  ws.classList.add("game-card", "sel");
  ws.dataset.game = String(g.game);
  if (g.finished) ws.classList.add("finished");
  const compact = live.density === "compact";
  const min = focusLayoutMinimumHeight(focus.tree, compact, alytx.panelSel);
  ws.style.minHeight = `${min}px`;
  ws.style.height = `${focusWorkspaceHeight(min, window.innerHeight, compact)}px`;
  return ws;
}

// The redraw replaces the workspace; keyboard focus inside it is carried to
// the element at the same place in the new one.
function focusPath(root) {
  const path = [];
  for (let node = document.activeElement; node && node !== root; node = node.parentElement) {
    if (!node.parentElement) return null;
    path.unshift([...node.parentElement.children].indexOf(node));
  }
  return document.activeElement && root.contains(document.activeElement) && document.activeElement !== root ? path : null;
}

function refocus(root, path, tag) {
  let node = root;
  for (const i of path) node = node?.children[i];
  if (node && node.tagName === tag) node.focus({ preventScroll: true });
}

// A held game is dropped by the first render after its ten seconds; when
// no snapshot brings one (the run has ended), a timer does.
let holdTimer = null;

function scheduleHoldEnd() {
  if (holdTimer !== null) clearTimeout(holdTimer);
  holdTimer = null;
  const until = selection.holdEndsAt();
  if (until === null) return;
  holdTimer = setTimeout(() => {
    holdTimer = null;
    if (focusBusy()) scheduleHoldEnd();
    else redraw();
  }, Math.max(0, until - Date.now()) + 50);
}

function emptyState(text) {
  return el("p", { class: "live-empty muted" }, text);
}

// ---- The render pass ----

export function renderBoards(snap) {
  if (!snap || focusBusy()) return;
  const started = performance.now();
  performance.mark?.("live-render-start");
  const navigable = navigableLiveGames(snap);
  if (navigable.length > 0) selection.reconcile(navigable);
  scheduleHoldEnd();
  renderPicker(navigable);
  renderFilterMenu();

  const filtered = filterLiveGames(navigable, snap, live.filters, live.sort);
  const shown = live.view === "grid" ? Math.min(MAX_BOARDS, filtered.length) : filtered.length;
  setText($("live-count"), countText(live.view, shown, filtered.length, navigable.length));

  const area = $("live-boards");
  const table = $("live-list");
  setHidden(area, live.view === "list");
  setHidden(table, live.view !== "list");
  for (const node of [area, table]) node?.setAttribute("data-density", live.density);
  area?.classList.toggle("focus", live.view === "focus");

  if (live.view === "list") {
    renderLiveList(filtered, snap);
  } else if (area) {
    saveFocusScroll(area);
    if (live.view === "grid") {
      const cards = filtered.slice(0, MAX_BOARDS).map(boardCard);
      area.replaceChildren(...(cards.length ? cards : [emptyState(emptyStateText(snap))]));
    } else {
      const g = selection.selectedOf(navigable);
      if (g) {
        const path = focusPath(area);
        const tag = document.activeElement?.tagName;
        const ws = focusCard(g, snap);
        area.replaceChildren(ws);
        // Split and scrolled at once: until the next frame the grid would
        // sit at even halves and the panes at their tops, and a click or a
        // scroll in between would land on the wrong place.
        applyAllSplits(ws);
        restoreFocusScroll(ws);
        if (path) refocus(area, path, tag);
        settleFocusWorkspace(ws);
      } else {
        area.replaceChildren(emptyState(emptyStateText(snap)));
      }
    }
  }
  performance.mark?.("live-render-end");
  try {
    performance.measure?.("live-render", "live-render-start", "live-render-end");
  } catch {
    // marks cleared by a reader in between
  }
  live.renderMs = performance.now() - started;
}

// ---- List ----

function listRow(g) {
  const tr = el("tr", { class: "live-row", tabindex: "0", "data-game": String(g.game), "aria-selected": "false" });
  const n = () => Number(tr.dataset.game);
  tr.addEventListener("click", () => {
    selectLiveGame(n());
    redraw();
  });
  tr.addEventListener("dblclick", () => {
    selectLiveGame(n());
    setView("focus");
  });
  tr.addEventListener("keydown", (e) => {
    if (e.key === " ") {
      e.preventDefault();
      selectLiveGame(n());
      redraw();
      tr.focus();
    } else if (e.key === "Enter") {
      e.preventDefault();
      selectLiveGame(n());
      setView("focus");
    }
  });
  return tr;
}

export function renderLiveList(games, snap) {
  const table = $("live-list");
  const body = table?.tBodies[0];
  if (!body) return;
  if (games.length === 0) {
    live.rows.clear();
    live.rowOrder = "";
    const td = el("td", { colspan: String(LIST_COLUMNS.length), class: "live-empty" }, NO_MATCH_TEXT);
    body.replaceChildren(el("tr", { class: "live-empty-row" }, td));
    return;
  }
  body.querySelector(".live-empty-row")?.remove();
  const seen = new Set();
  for (const g of games) {
    const key = Number(g.game);
    seen.add(key);
    let entry = live.rows.get(key);
    if (!entry) {
      entry = { tr: listRow(g), text: null };
      live.rows.set(key, entry);
    }
    const cells = listCells(g, snap);
    const text = cells.join("\u0000");
    if (text !== entry.text) {
      entry.text = text;
      const tds = entry.tr.cells;
      if (tds.length !== cells.length) entry.tr.replaceChildren(...cells.map((c) => el("td", {}, c)));
      else cells.forEach((c, i) => { if (tds[i].textContent !== c) tds[i].textContent = c; });
    }
    const selected = key === state.selectedGame;
    entry.tr.classList.toggle("selected", selected);
    entry.tr.setAttribute("aria-selected", selected ? "true" : "false");
    entry.tr.classList.toggle("finished", !!g.finished);
  }
  for (const [key, entry] of live.rows) {
    if (!seen.has(key)) {
      entry.tr.remove();
      live.rows.delete(key);
    }
  }
  const order = games.map((g) => g.game).join(",");
  if (order !== live.rowOrder || body.children.length !== games.length) {
    live.rowOrder = order;
    // Moving a row takes the keyboard focus off it: given back after.
    const focused = body.contains(document.activeElement) ? document.activeElement : null;
    body.append(...games.map((g) => live.rows.get(Number(g.game)).tr));
    if (focused?.isConnected && document.activeElement !== focused) focused.focus({ preventScroll: true });
  }
}

// ---- Run panel ----

export function renderRunInfo(snap) {
  const panel = $("run-panel");
  if (!panel || !snap) return;
  const pct = progressPercent(snap);
  const bar = $("run-progress");
  setHidden(bar, pct === null);
  if (pct !== null) {
    $("run-progress-fill")?.style.setProperty("width", `${pct}%`);
    bar?.setAttribute("aria-valuenow", String(Math.round(pct)));
  }
  const facts = $("run-facts");
  facts?.replaceChildren(...runFacts(snap).flatMap(([label, value]) => [el("dt", {}, label), el("dd", {}, value)]));

  const sprt = sprtView(snap.sprt);
  setHidden($("run-sprt"), sprt === null);
  if (sprt) {
    setText($("run-sprt-llr"), sprt.llr);
    const fill = $("run-sprt-fill");
    if (fill) {
      fill.style.width = `${sprt.fill}%`;
      fill.classList.toggle("near-h1", sprt.mark === "near-h1");
      fill.classList.toggle("near-h0", sprt.mark === "near-h0");
    }
    setText($("run-sprt-lower"), sprt.lower);
    setText($("run-sprt-upper"), sprt.upper);
    setText($("run-sprt-games"), sprt.games);
  }

  const problems = engineProblems(snap.errors);
  setHidden($("run-problems"), problems.length === 0);
  const list = $("run-problems-list");
  const problemsKey = problems.join("\u0000");
  if (list && list.dataset.key !== problemsKey) {
    list.dataset.key = problemsKey;
    list.replaceChildren(...problems.map((t) => el("li", {}, String(t))));
  }
  const notes = Array.isArray(snap.notes) ? snap.notes : [];
  setHidden($("run-notes"), notes.length === 0);
  $("run-notes-list")?.replaceChildren(...notes.map((t) => el("li", {}, String(t))));
}

// ---- Installation ----

function controlValue(node, kind) {
  return kind === "check" ? node.checked : node.value;
}

function installFilters() {
  for (const { id, kind } of LIVE_FILTER_CONTROLS) {
    const node = $(id);
    if (!node) continue;
    if (kind === "check") node.checked = live.filters[id] === true;
    else if (id !== "live-engine-filter") node.value = live.filters[id] ?? "";
    const on = kind === "search" || kind === "number" ? "input" : "change";
    node.addEventListener(on, () => {
      live.filters[id] = controlValue(node, kind);
      storeFilter(storage, id, live.filters[id]);
      if (state.lastSnap) renderBoards(state.lastSnap);
    });
  }
  $("live-clear-filters")?.addEventListener("click", () => {
    live.filters = clearedFilters(storage, live.filters);
    for (const { id, kind } of LIVE_FILTER_CONTROLS) {
      if (id === "live-search") continue;
      const node = $(id);
      if (!node) continue;
      if (kind === "check") node.checked = false;
      else node.value = "";
    }
    if (state.lastSnap) renderBoards(state.lastSnap);
  });
  const button = $("live-filter-button");
  const panel = $("live-filter-panel");
  if (button && panel) {
    const set = (open) => {
      panel.hidden = !open;
      button.setAttribute("aria-expanded", open ? "true" : "false");
    };
    button.addEventListener("click", () => set(panel.hidden));
    panel.addEventListener("keydown", (e) => {
      if (e.key === "Escape") {
        e.stopPropagation();
        set(false);
        button.focus();
      }
    });
    document.addEventListener("pointerdown", (e) => {
      if (!panel.hidden && !$("live-filter-menu")?.contains(e.target)) set(false);
    });
  }
}

function installChoice(id, key, apply) {
  const node = $(id);
  if (!node) return;
  node.value = readChoice(storage, key);
  node.addEventListener("change", () => {
    setItem(storage, key, node.value);
    apply(node.value);
    if (state.lastSnap) renderBoards(state.lastSnap);
  });
}

export function installLive() {
  live.filters = readFilters(storage);
  live.sort = readChoice(storage, "arb-live-sort");
  live.density = readChoice(storage, "arb-live-density");
  live.view = readChoice(storage, "arb-live-view");
  installFilters();
  installChoice("live-sort", "arb-live-sort", (v) => { live.sort = v; });
  installChoice("live-density", "arb-live-density", (v) => { live.density = v; });
  installChoice("live-board-colors", "arb-board", (v) => {
    if (BOARD_THEMES.includes(v)) boardPrefs.theme = v;
    applyBoardPrefs();
    resetAnalyticsCache();
  });
  installChoice("live-piece-style", "arb-pieces", (v) => {
    if (PIECE_STYLES.includes(v)) boardPrefs.pieces = v;
    applyBoardPrefs();
    resetAnalyticsCache();
  });
  for (const button of document.querySelectorAll("#live-view-buttons [data-view]")) {
    button.addEventListener("click", () => setView(button.dataset.view));
  }
  $("live-game-picker")?.addEventListener("change", (e) => {
    selectLiveGame(e.target.value);
    redraw();
  });
  trackFocusScroll($("live-boards"));
  installFocusLayout(storage, () => {
    if (state.lastSnap) renderBoards(state.lastSnap);
  });
  setView(live.view);
}
