// DOM side of the Focus layout: draws the pane tree, its splitters and drag
// handles, and turns pointer and key input into tree changes made by
// focuslayout.js. While a pane drag or a splitter resize runs the Live view
// must not redraw (the pointer capture would be lost with the element).

import { $, el } from "./dom.js";
import {
  arrowMove,
  CLICK_GUARD_MS,
  copyTree,
  defaultFocusLayout,
  dragRatio,
  FOCUS_PANE_TITLES,
  FOCUS_PRESETS,
  focusDropDirection,
  fittedBoardWidth,
  fittedChartHeight,
  loadFocusLayout,
  matchingFocusPreset,
  moveFocusPane,
  paneDensity,
  presetStateText,
  removeStoredFocusLayout,
  splitGeometry,
  splitterKeyRatio,
  storeFocusLayout,
} from "./focuslayout.js";

export const focus = {
  tree: defaultFocusLayout(),
  drag: null, // { key, target, direction }
  resize: null, // { el, node }
  pendingMove: null,
  clickGuardUntil: 0,
  scroll: {},
};

let storageRef = null;
let rerender = () => {};
const nodes = new WeakMap();

export function focusBusy() {
  return focus.drag !== null || focus.resize !== null;
}

export function clicksGuarded() {
  return performance.now() < focus.clickGuardUntil;
}

function commit(tree) {
  focus.tree = tree;
  focus.pendingMove = null;
  storeFocusLayout(storageRef, tree);
  showPresetState();
  rerender();
}

export function showPresetState() {
  const name = matchingFocusPreset(focus.tree);
  const select = $("live-focus-preset");
  if (select) select.value = name;
  const text = $("live-focus-preset-state");
  if (text) {
    text.textContent = presetStateText(name);
    text.classList.toggle("is-custom", name === "custom");
  }
}

function cancelInteractions() {
  focus.pendingMove = null;
  focus.drag = null;
  focus.resize = null;
  document.body.classList.remove("focus-dragging", "focus-resizing-x", "focus-resizing-y");
}

export function applyFocusPreset(name) {
  if (!Object.hasOwn(FOCUS_PRESETS, name)) return;
  cancelInteractions();
  commit(copyTree(FOCUS_PRESETS[name]));
}

export function resetLiveFocusLayout() {
  cancelInteractions();
  focus.tree = defaultFocusLayout();
  removeStoredFocusLayout(storageRef);
  showPresetState();
  rerender();
}

export function installFocusLayout(storage, render) {
  storageRef = storage;
  rerender = render;
  focus.tree = loadFocusLayout(storage);
  showPresetState();
  $("live-focus-preset")?.addEventListener("change", (e) => applyFocusPreset(e.target.value));
}

// ---- Drawing ----

export function focusPane(key, title, content) {
  const handle = el("button", {
    type: "button",
    class: "focus-handle",
    "aria-label": `Move ${title} pane`,
    title: `Move ${title} pane. Drag onto the left, right, top, or bottom of another pane.`,
    "aria-pressed": focus.pendingMove === key ? "true" : "false",
  }, "⠿");
  handle.addEventListener("pointerdown", (e) => startPaneDrag(e, key, handle));
  handle.addEventListener("keydown", (e) => onHandleKey(e, key));
  const head = el("div", { class: "focus-pane-head" }, handle, el("span", { class: "focus-pane-title" }, title));
  const body = el("div", { class: "focus-pane-content" }, content);
  const pane = el("section", { class: "focus-pane", "data-pane": key, "aria-label": title }, head, body);
  if (focus.pendingMove === key) pane.classList.add("is-move-source");
  return pane;
}

export function renderFocusLayoutNode(node, panes) {
  if (node.type === "pane") return panes[node.key];
  const x = node.axis === "x";
  const splitter = el("div", {
    class: "focus-splitter",
    tabindex: "0",
    role: "separator",
    "aria-orientation": x ? "vertical" : "horizontal",
    "aria-label": x ? "Resize side-by-side Focus panes" : "Resize stacked Focus panes",
    title: x ? "Drag this edge left or right." : "Drag this edge up or down.",
  });
  const box = el("div", { class: `focus-split focus-split-${node.axis}`, "data-axis": node.axis },
    el("div", { class: "focus-cell" }, renderFocusLayoutNode(node.a, panes)),
    splitter,
    el("div", { class: "focus-cell" }, renderFocusLayoutNode(node.b, panes)));
  nodes.set(box, node);
  splitter.addEventListener("pointerdown", (e) => startResize(e, box, splitter));
  splitter.addEventListener("keydown", (e) => onSplitterKey(e, box));
  return box;
}

// The workspace of one game: its three panes in the tree's arrangement.
export function focusWorkspace(panes) {
  const root = renderFocusLayoutNode(focus.tree, panes);
  const ws = el("div", { class: "focus-workspace" }, root);
  ws.addEventListener("click", (e) => onWorkspaceClick(e, ws), true);
  return ws;
}

export function applyFocusSplit(box, node, store) {
  if (!box?.isConnected || !node) return;
  const x = node.axis === "x";
  const rect = box.getBoundingClientRect();
  const g = splitGeometry(node.axis, x ? rect.width : rect.height, node.ratio);
  node.ratio = g.ratio;
  if (x) {
    box.style.gridTemplateColumns = g.tracks;
    box.style.gridTemplateRows = "minmax(0, 1fr)";
  } else {
    box.style.gridTemplateRows = g.tracks;
    box.style.gridTemplateColumns = "minmax(0, 1fr)";
  }
  const splitter = box.querySelector(":scope > .focus-splitter");
  splitter?.setAttribute("aria-valuemin", String(g.min));
  splitter?.setAttribute("aria-valuemax", String(g.max));
  splitter?.setAttribute("aria-valuenow", String(g.now));
  fitFocusContents(box.closest(".focus-workspace"));
  if (store) {
    storeFocusLayout(storageRef, focus.tree);
    showPresetState();
  }
}

export function applyAllSplits(ws) {
  for (const box of ws.querySelectorAll(".focus-split")) applyFocusSplit(box, nodes.get(box), false);
  fitFocusContents(ws);
}

// ---- Fitting and scroll positions ----

function scrolling(content) {
  const overflow = getComputedStyle(content).overflowY;
  return (overflow === "auto" || overflow === "scroll") && content.clientHeight > 0;
}

export function fitFocusContents(ws) {
  if (!ws) return;
  for (const pane of ws.querySelectorAll(".focus-pane")) {
    const content = pane.querySelector(":scope > .focus-pane-content");
    if (!content) continue;
    const scrolls = scrolling(content);
    const h = content.clientHeight;
    const d = paneDensity(scrolls, pane.clientHeight);
    pane.classList.toggle("focus-compact", d.compact);
    pane.classList.toggle("focus-tight", d.tight);
    const board = content.querySelector(".board-wrap");
    if (board && pane.dataset.pane === "board") {
      const other = content.scrollHeight - board.offsetHeight;
      board.style.width = `${fittedBoardWidth(content.clientWidth, scrolls, h, other)}px`;
    }
    const chart = content.querySelector(".alytx-panel:not([hidden]) svg.chart");
    if (chart) {
      const own = Number(chart.getAttribute("height")) || chart.viewBox?.baseVal?.height || 0;
      const other = content.scrollHeight - chart.getBoundingClientRect().height;
      chart.style.height = `${fittedChartHeight(own, scrolls, h, other)}px`;
      chart.style.width = "100%";
    }
  }
}

// Positions wait here until the next frame puts them back; a redraw before
// that frame must not overwrite them with the new, unscrolled contents.
let restorePending = false;

// A scroll by hand is noted at once, so a redraw's pending restore puts
// back the operator's latest position and not the one before it.
export function trackFocusScroll(container) {
  container?.addEventListener("scroll", (e) => {
    const content = e.target;
    const key = content.classList?.contains("focus-pane-content") ? content.parentElement?.dataset.pane : null;
    if (key && content.isConnected) focus.scroll[key] = [content.scrollTop, content.scrollLeft];
  }, true);
}

export function saveFocusScroll(container) {
  if (restorePending) return;
  for (const content of container?.querySelectorAll(".focus-pane-content") ?? []) {
    const key = content.parentElement?.dataset.pane;
    if (key) focus.scroll[key] = [content.scrollTop, content.scrollLeft];
  }
}

// After the next frame: splits applied, contents fitted, scrolls restored.
export function settleFocusWorkspace(ws) {
  restorePending = true;
  requestAnimationFrame(() => {
    restorePending = false;
    if (!ws.isConnected) return;
    applyAllSplits(ws);
    restoreFocusScroll(ws, true);
  });
}

// Put back at once when the workspace is drawn, and again after the frame
// that fits the contents, unless the pane was scrolled in between.
const restored = new WeakMap();

export function restoreFocusScroll(ws, untouchedOnly = false) {
  for (const content of ws.querySelectorAll(".focus-pane-content")) {
    const saved = focus.scroll[content.parentElement?.dataset.pane];
    if (!saved) continue;
    const was = restored.get(content);
    if (untouchedOnly && was && (was[0] !== content.scrollTop || was[1] !== content.scrollLeft)) continue;
    [content.scrollTop, content.scrollLeft] = saved;
    restored.set(content, [content.scrollTop, content.scrollLeft]);
  }
}

// ---- Splitters ----

function startResize(e, box, splitter) {
  if (e.button !== 0 || focus.resize || splitter.offsetParent === null) return;
  const node = nodes.get(box);
  if (!node) return;
  e.preventDefault();
  splitter.setPointerCapture(e.pointerId);
  focus.resize = { box, node };
  document.body.classList.add(`focus-resizing-${node.axis}`);
  const move = (ev) => {
    const rect = box.getBoundingClientRect();
    node.ratio = node.axis === "x" ? dragRatio(ev.clientX, rect.left, rect.width) : dragRatio(ev.clientY, rect.top, rect.height);
    applyFocusSplit(box, node, false);
  };
  const end = (ev) => {
    if (focus.resize?.box !== box) return;
    if (ev.type === "pointerup") move(ev);
    focus.resize = null;
    document.body.classList.remove("focus-resizing-x", "focus-resizing-y");
    splitter.removeEventListener("pointermove", move);
    for (const t of ["pointerup", "pointercancel", "lostpointercapture"]) splitter.removeEventListener(t, end);
    applyFocusSplit(box, node, true);
  };
  splitter.addEventListener("pointermove", move);
  for (const t of ["pointerup", "pointercancel", "lostpointercapture"]) splitter.addEventListener(t, end);
}

function onSplitterKey(e, box) {
  const node = nodes.get(box);
  if (!node) return;
  const ratio = splitterKeyRatio(node.axis, node.ratio, e.key, e.shiftKey);
  if (ratio === null) return;
  e.preventDefault();
  node.ratio = ratio;
  applyFocusSplit(box, node, true);
}

// ---- Pane moves ----

function paneAt(ws, x, y, except) {
  const hit = document.elementFromPoint(x, y)?.closest?.(".focus-pane");
  return hit && ws.contains(hit) && hit.dataset.pane !== except ? hit : null;
}

function showDropOverlay(target, direction) {
  for (const old of document.querySelectorAll(".focus-drop")) old.remove();
  if (!target) return;
  target.append(el("div", { class: `focus-drop focus-drop-${direction}`, "aria-hidden": "true" }, `Place ${direction}`));
}

function startPaneDrag(e, key, handle) {
  if (e.button !== 0 || focusBusy()) return;
  const ws = handle.closest(".focus-workspace");
  const pane = handle.closest(".focus-pane");
  if (!ws || !pane) return;
  e.preventDefault();
  handle.setPointerCapture(e.pointerId);
  focus.drag = { key, target: null, direction: null };
  pane.classList.add("is-dragged");
  document.body.classList.add("focus-dragging");
  const move = (ev) => {
    const target = paneAt(ws, ev.clientX, ev.clientY, key);
    const direction = target ? focusDropDirection(target.getBoundingClientRect(), { x: ev.clientX, y: ev.clientY }) : null;
    if (focus.drag) Object.assign(focus.drag, { target: target?.dataset.pane ?? null, direction });
    showDropOverlay(target, direction);
  };
  const end = (ev) => {
    if (!focus.drag || focus.drag.key !== key) return;
    const drop = ev.type === "pointerup" ? { ...focus.drag } : null;
    focus.drag = null;
    focus.clickGuardUntil = performance.now() + CLICK_GUARD_MS;
    pane.classList.remove("is-dragged");
    document.body.classList.remove("focus-dragging");
    showDropOverlay(null);
    handle.removeEventListener("pointermove", move);
    for (const t of ["pointerup", "pointercancel", "lostpointercapture"]) handle.removeEventListener(t, end);
    if (drop) {
      if (drop.target && drop.direction) {
        const next = moveFocusPane(focus.tree, key, drop.target, drop.direction);
        if (next) commit(next);
        else rerender();
      } else {
        // Released over nothing: a click, or a drop outside; the pane waits
        // for a click on its new place.
        focus.pendingMove = focus.pendingMove === key ? null : key;
        rerender();
      }
    }
    // Counted again from the end of the redraw: on a busy page the redraw
    // alone can outlast the guard, and the release's own click comes after.
    focus.clickGuardUntil = performance.now() + CLICK_GUARD_MS;
  };
  handle.addEventListener("pointermove", move);
  for (const t of ["pointerup", "pointercancel", "lostpointercapture"]) handle.addEventListener(t, end);
}

function onWorkspaceClick(e, ws) {
  const source = focus.pendingMove;
  if (!source) return;
  const pane = e.target.closest?.(".focus-pane");
  if (!pane || !ws.contains(pane)) return;
  e.stopPropagation();
  e.preventDefault();
  if (pane.dataset.pane === source) {
    if (e.target.closest(".focus-handle")) return; // the release already toggled it
    focus.pendingMove = null;
    rerender();
    return;
  }
  const direction = focusDropDirection(pane.getBoundingClientRect(), { x: e.clientX, y: e.clientY });
  const next = moveFocusPane(focus.tree, source, pane.dataset.pane, direction);
  if (next) commit(next);
}

function onHandleKey(e, key) {
  if (e.key === "Enter" || e.key === " ") {
    e.preventDefault();
    focus.pendingMove = focus.pendingMove === key ? null : key;
    rerender();
    document.querySelector(`.focus-pane[data-pane="${key}"] .focus-handle`)?.focus();
    return;
  }
  const next = arrowMove(focus.tree, key, e.key);
  if (next === null) return;
  e.preventDefault();
  commit(next);
  document.querySelector(`.focus-pane[data-pane="${key}"] .focus-handle`)?.focus();
}

export { FOCUS_PANE_TITLES };
