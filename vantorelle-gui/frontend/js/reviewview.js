// DOM side of the game review overlay: fetched once per opening, walked in
// the page, never polled. While it is shown it owns the keyboard.

import { invoke } from "./bridge.js";
import { $, errorText, setText, toast } from "./dom.js";
import {
  boardLabel,
  createReview,
  cycleIndex,
  reviewBoard,
  reviewInfo,
  reviewKeyAction,
  reviewMovetext,
  reviewResult,
  reviewTitle,
  transportState,
} from "./review.js";

export const review = createReview({ onChange: () => renderReview() });
let opener = null;

const overlay = () => $("review-overlay");

export function reviewShown() {
  const node = overlay();
  return !!node && !node.hidden;
}

export function renderReview() {
  const data = review.data;
  if (!data || !reviewShown()) return;
  const n = review.plyCount();
  const idx = review.idx;
  setText($("rv-title"), reviewTitle(data));
  setText($("rv-result"), reviewResult(data));
  const board = $("rv-board");
  if (board) {
    board.innerHTML = reviewBoard(data, idx, review.flip);
    board.setAttribute("aria-label", boardLabel(data, idx));
  }
  const slider = $("rv-slider");
  if (slider) {
    slider.max = String(n);
    slider.value = String(idx);
  }
  const t = transportState(n, idx);
  for (const [id, off] of [["rv-first", t.first], ["rv-prev", t.prev], ["rv-next", t.next], ["rv-last", t.last]]) {
    const button = $(id);
    if (button) button.disabled = off;
  }
  const play = $("rv-play");
  if (play) {
    play.textContent = review.timer !== null ? "Stop" : "Auto";
    play.setAttribute("aria-pressed", review.timer !== null ? "true" : "false");
  }
  const info = $("rv-info");
  if (info) info.innerHTML = reviewInfo(data, idx);
  const moves = $("rv-moves");
  if (moves) {
    moves.innerHTML = reviewMovetext(data, idx);
    moves.querySelector(".mvi.cur")?.scrollIntoView({ block: "nearest", inline: "nearest" });
  }
}

export async function openReview(game) {
  if (game === null || game === undefined) return;
  const focused = document.activeElement;
  let data;
  try {
    data = await invoke("game_review", { game });
  } catch (e) {
    toast(errorText(e));
    return;
  }
  opener = focused;
  const node = overlay();
  if (!node) return;
  node.hidden = false;
  review.open(data);
  requestAnimationFrame(() => $("rv-close")?.focus());
}

export function closeReview() {
  review.close();
  const node = overlay();
  if (node) node.hidden = true;
  const back = opener;
  opener = null;
  if (back && back.isConnected && typeof back.focus === "function") back.focus();
}

function inField(target) {
  const tag = target?.tagName?.toLowerCase();
  return tag === "input" || tag === "select" || tag === "textarea";
}

function focusables() {
  const box = overlay();
  if (!box) return [];
  return [...box.querySelectorAll("button, input, select, textarea, [tabindex]")].filter(
    (node) => !node.disabled && node.getAttribute("tabindex") !== "-1" && node.getClientRects().length > 0,
  );
}

// Called by the shell for every key while the overlay is shown.
export function reviewKey(e) {
  const action = reviewKeyAction(e, inField(e.target));
  if (action === null) return;
  e.preventDefault();
  if (action === "close") return closeReview();
  if (action === "focus-next" || action === "focus-prev") {
    const list = focusables();
    const next = cycleIndex(list.indexOf(document.activeElement), list.length, action === "focus-prev");
    if (next >= 0) list[next].focus();
    return;
  }
  review.act(action);
}

export function installReview() {
  const node = overlay();
  if (!node) return;
  const on = (id, fn) => $(id)?.addEventListener("click", fn);
  on("rv-first", () => review.act("first"));
  on("rv-prev", () => review.act("prev"));
  on("rv-next", () => review.act("next"));
  on("rv-last", () => review.act("last"));
  on("rv-play", () => review.toggleAutoplay());
  on("rv-flip", () => review.toggleFlip());
  on("rv-close", () => closeReview());
  $("rv-slider")?.addEventListener("input", (e) => {
    review.stopAutoplay();
    review.seek(e.target.value);
  });
  $("rv-moves")?.addEventListener("click", (e) => {
    const token = e.target.closest?.(".mvi");
    if (!token) return;
    review.stopAutoplay();
    review.seek(token.dataset.i);
  });
  // The dimmed area around the dialog closes it.
  node.addEventListener("click", (e) => {
    if (e.target === node) closeReview();
  });
}
