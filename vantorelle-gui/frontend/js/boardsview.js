// DOM side of the boards kit: board elements, the analytics element with
// its panel choice, cursors and cache, and the face-off card.

import { boardHtml, boardPrefs, loadBoardPrefs, pieceSymbolsSvg } from "./board.js";
import {
  cacheKey,
  duelData,
  DUEL_ROWS,
  freshCursors,
  moveCursor,
  PANEL_LABELS,
  PANELS,
  panelSummary,
  pvPanel,
  pvTokens,
  readPanel,
  storePanel,
} from "./analytics.js";
import { CHARTS } from "./charts.js";
import { $, el } from "./dom.js";

let store = null;
export const alytx = {
  panelSel: "eval",
  pvIdx: freshCursors(),
  cache: { key: null, el: null, g: null },
};

export function applyBoardPrefs() {
  document.body.setAttribute("data-board", boardPrefs.theme);
}

// Board look changed: the next render rebuilds the mini boards.
export function resetAnalyticsCache() {
  alytx.cache = { key: null, el: null, g: null };
}

// Stored board look and panel; the drawn pieces' symbols once per page.
export function installBoards(storage) {
  store = storage;
  loadBoardPrefs(storage);
  alytx.panelSel = readPanel(storage);
  applyBoardPrefs();
  // The page's placeholder is replaced by the drawn block (shown at no size:
  // symbols inside a hidden drawing are not drawn everywhere).
  const block = $("piece-symbols");
  if (!block) document.body.insertAdjacentHTML("beforeend", pieceSymbolsSvg());
  else if (!block.querySelector("symbol")) block.outerHTML = pieceSymbolsSvg();
}

export function boardEl(fen, lastMove, label = "Chess position", opts = {}) {
  const node = el("div", { class: "board-wrap", role: "img", "aria-label": label });
  node.innerHTML = boardHtml(fen, lastMove, opts);
  return node;
}

function fillPanel(root, game) {
  for (const button of root.querySelectorAll(".alytx-sel button")) {
    button.setAttribute("aria-pressed", button.dataset.panel === alytx.panelSel ? "true" : "false");
  }
  for (const box of root.querySelectorAll(".alytx-panel")) {
    const kind = box.dataset.panel;
    if (kind !== alytx.panelSel) {
      box.replaceChildren();
      box.hidden = true;
      box.removeAttribute("role");
      box.removeAttribute("aria-label");
      continue;
    }
    box.innerHTML = kind === "pv" ? pvPanel(game, alytx.pvIdx) : CHARTS[kind](game);
    box.hidden = false;
    box.setAttribute("role", kind === "pv" ? "region" : "img");
    box.setAttribute("aria-label", panelSummary(kind, game));
  }
}

function onAnalyticsClick(root, e) {
  e.stopPropagation();
  const game = alytx.cache.el === root ? alytx.cache.g : null;
  const target = e.target;
  const choice = target.closest?.(".alytx-sel button");
  if (choice) {
    alytx.panelSel = choice.dataset.panel;
    storePanel(store, alytx.panelSel);
    fillPanel(root, game);
    return;
  }
  const mover = target.closest?.("[data-side]");
  if (!mover || !game) return;
  const side = mover.dataset.side;
  const count = pvTokens(game[`${side}_pv`]).length;
  if (mover.dataset.step !== undefined) {
    alytx.pvIdx[side] = moveCursor(alytx.pvIdx[side], count, { step: Number(mover.dataset.step) });
  } else if (mover.dataset.idx !== undefined) {
    alytx.pvIdx[side] = moveCursor(alytx.pvIdx[side], count, { to: Number(mover.dataset.idx) });
  } else {
    return;
  }
  fillPanel(root, game);
}

// The same element while the game has no new ply; a new one (cursors back
// at the leaves) otherwise.
export function analyticsEl(game) {
  const key = cacheKey(game);
  if (alytx.cache.el && alytx.cache.key === key) return alytx.cache.el;
  alytx.pvIdx = freshCursors();
  const bar = el("div", { class: "alytx-sel", role: "group", "aria-label": "Analytics panel" },
    ...PANELS.map((kind) => el("button", { type: "button", "data-panel": kind, "aria-pressed": "false" }, PANEL_LABELS[kind])));
  const root = el("div", { class: "alytx" }, bar,
    ...PANELS.map((kind) => el("div", { class: `alytx-panel alytx-${kind}`, "data-panel": kind, hidden: true })));
  root.addEventListener("click", (e) => onAnalyticsClick(root, e));
  alytx.cache = { key, el: root, g: game };
  fillPanel(root, game);
  return root;
}

export function duelEl(game, snap) {
  const d = duelData(game, snap);
  const cell = (cls, text) => el("div", { class: cls }, text);
  const head = el("div", { class: "duel-row duel-head" },
    cell("duel-w duel-name", `♔ ${d.white.name}`), cell("duel-label", ""), cell("duel-b duel-name", `♚ ${d.black.name}`));
  head.children[0].title = d.white.name;
  head.children[2].title = d.black.name;
  const evalLabel = el("div", { class: "duel-label" }, "Eval", el("small", {}, d.moveLabel));
  const evalRow = el("div", { class: "duel-row duel-eval" },
    cell("duel-w", d.white.eval), evalLabel, cell("duel-b", d.black.eval));
  const rows = DUEL_ROWS.map(([field, label]) =>
    el("div", { class: "duel-row" }, cell("duel-w", d.white[field]), cell("duel-label", label), cell("duel-b", d.black[field])));
  return el("div", { class: "duel" }, head, evalRow, ...rows);
}
