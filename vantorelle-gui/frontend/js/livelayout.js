// The Live page's column split and card heights: applied only while the
// window is wider than the one-column breakpoint, stored on release and on
// every key, and left untouched in storage while narrow.

import { $, el, toast } from "./dom.js";
import {
  clampHeight,
  DEFAULT_SPLIT,
  heightAfterKey,
  heightBounds,
  layoutApplies,
  leftColumnPx,
  parseLiveLayout,
  serializeLiveLayout,
  splitAfterKey,
  splitAria,
  splitBounds,
} from "./appearance.js";
import { getItem, LIVE_LAYOUT_KEY, removeItem, setItem } from "./storage.js";

let layout = { split: DEFAULT_SPLIT, heights: {} };
let storageRef = null;
let resetFocus = null;

function store() {
  setItem(storageRef, LIVE_LAYOUT_KEY, serializeLiveLayout(layout));
}

function container() {
  return $("live-layout");
}

function width() {
  return Math.max(1, container()?.getBoundingClientRect().width || 1);
}

function cards() {
  return [...document.querySelectorAll("#live-layout .live-card[data-card]")];
}

function cardTitle(card) {
  return card.querySelector("h2, h3")?.textContent.trim() || card.dataset.card;
}

export function refreshLiveLayout() {
  const root = container();
  if (!root) return;
  const applies = layoutApplies(window.innerWidth);
  root.classList.toggle("split", applies);
  const divider = $("live-divider");
  const w = width();
  if (applies) {
    root.style.setProperty("--live-left", `${leftColumnPx(layout.split, w)}px`);
  } else {
    root.style.removeProperty("--live-left");
  }
  if (divider) {
    const aria = splitAria(layout.split, w);
    divider.setAttribute("aria-valuemin", String(aria.min));
    divider.setAttribute("aria-valuemax", String(aria.max));
    divider.setAttribute("aria-valuenow", String(aria.now));
  }
  for (const card of cards()) {
    const key = card.dataset.card;
    const stored = layout.heights[key];
    if (applies && stored !== undefined) {
      card.style.height = `${clampHeight(key, stored, window.innerHeight)}px`;
    } else {
      card.style.removeProperty("height");
    }
    const grip = card.querySelector(":scope > .card-grip");
    if (grip) {
      const { min, max } = heightBounds(key, window.innerHeight);
      grip.setAttribute("aria-valuemin", String(min));
      grip.setAttribute("aria-valuemax", String(max));
      grip.setAttribute("aria-valuenow", String(Math.round(card.getBoundingClientRect().height)));
    }
  }
}

function setSplit(split) {
  const { min, max } = splitBounds(width());
  layout.split = Math.min(max, Math.max(min, split));
  refreshLiveLayout();
}

function installDivider() {
  const divider = $("live-divider");
  if (!divider) return;
  let dragging = null;
  const finish = (e) => {
    if (dragging === null || e.pointerId !== dragging) return;
    dragging = null;
    document.body.classList.remove("resizing-columns");
    store();
  };
  divider.addEventListener("pointerdown", (e) => {
    if (e.button !== 0) return;
    dragging = e.pointerId;
    divider.setPointerCapture?.(e.pointerId);
    document.body.classList.add("resizing-columns");
    e.preventDefault();
  });
  divider.addEventListener("pointermove", (e) => {
    if (dragging === null || e.pointerId !== dragging) return;
    const box = container().getBoundingClientRect();
    setSplit((e.clientX - box.left) / Math.max(1, box.width));
  });
  divider.addEventListener("pointerup", finish);
  divider.addEventListener("pointercancel", finish);
  divider.addEventListener("lostpointercapture", finish);
  divider.addEventListener("keydown", (e) => {
    const next = splitAfterKey(layout.split, e.key, e.shiftKey, width());
    if (next === null) return;
    e.preventDefault();
    setSplit(next);
    store();
  });
}

function installGrip(card) {
  const key = card.dataset.card;
  const grip = el("div", {
    class: "card-grip",
    role: "separator",
    "aria-orientation": "horizontal",
    "aria-label": `Resize ${cardTitle(card)}`,
    tabindex: "0",
  });
  card.append(grip);
  let drag = null;
  const setHeight = (h) => {
    layout.heights[key] = clampHeight(key, h, window.innerHeight);
    refreshLiveLayout();
  };
  const finish = (e) => {
    if (drag === null || e.pointerId !== drag.pointer) return;
    drag = null;
    store();
  };
  grip.addEventListener("pointerdown", (e) => {
    if (e.button !== 0) return;
    drag = { pointer: e.pointerId, startY: e.clientY, startH: card.getBoundingClientRect().height };
    grip.setPointerCapture?.(e.pointerId);
    e.preventDefault();
  });
  grip.addEventListener("pointermove", (e) => {
    if (drag === null || e.pointerId !== drag.pointer) return;
    setHeight(drag.startH + (e.clientY - drag.startY));
  });
  grip.addEventListener("pointerup", finish);
  grip.addEventListener("pointercancel", finish);
  grip.addEventListener("lostpointercapture", finish);
  grip.addEventListener("keydown", (e) => {
    const current = layout.heights[key] ?? card.getBoundingClientRect().height;
    const next = heightAfterKey(key, current, e.key, e.shiftKey, window.innerHeight);
    if (next === null) return;
    e.preventDefault();
    setHeight(next);
    store();
  });
}

// The Live toolbar's View menu, which holds "Reset layout".
function installViewMenu() {
  const menu = $("live-view-menu");
  const button = $("live-view-button");
  const list = $("live-view-list");
  if (!menu || !button || !list) return;
  const set = (open, refocus = false) => {
    list.hidden = !open;
    button.setAttribute("aria-expanded", open ? "true" : "false");
    if (refocus) button.focus();
  };
  button.addEventListener("click", () => set(list.hidden));
  list.addEventListener("click", (e) => {
    if (e.target.closest?.('[role="menuitem"]')) set(false);
  });
  menu.addEventListener("keydown", (e) => {
    if (e.key === "Escape" && !list.hidden) {
      e.stopPropagation();
      set(false, true);
    }
  });
  document.addEventListener("pointerdown", (e) => {
    if (!list.hidden && !menu.contains(e.target)) set(false);
  });
}

export function resetLiveLayout() {
  layout = { split: DEFAULT_SPLIT, heights: {} };
  removeItem(storageRef, LIVE_LAYOUT_KEY);
  resetFocus?.();
  refreshLiveLayout();
  toast("Live layout reset.", true);
}

// resetFocusLayout: the Focus view's own reset, called by "Reset layout".
export function installLiveLayout(storage, { resetFocusLayout = null } = {}) {
  storageRef = storage;
  resetFocus = resetFocusLayout;
  layout = parseLiveLayout(getItem(storage, LIVE_LAYOUT_KEY));
  installDivider();
  for (const card of cards()) installGrip(card);
  $("live-reset-layout")?.addEventListener("click", resetLiveLayout);
  installViewMenu();
  window.addEventListener("resize", refreshLiveLayout);
  refreshLiveLayout();
}

export function liveLayout() {
  return { split: layout.split, heights: { ...layout.heights } };
}
