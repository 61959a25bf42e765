// The Focus view over a real running match (Stockfish against Fairy-Max,
// started with -r): presets from the View menu, a pane dragged by its
// handle with pointer actions (the "Place right" overlay while over the
// target, no redraw while a snapshot arrives mid-drag, the move on release,
// card clicks ignored just after the drop), click-to-move, the keyboard
// (handles and splitters), a scrolled pane kept across a snapshot, the
// analytics panels. livefocus_restart.test.mjs has the restart.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

import { Keys, uiTest, useApp, waitFor } from "./harness.mjs";
import { enginesInstalled, onboardingDone } from "./shell_support.mjs";
import { focusHelpers, KEY } from "./focus_support.mjs";
import { FOCUS_PRESETS, moveFocusPane } from "../../frontend/js/focuslayout.js";

const skip = enginesInstalled ? false : "stockfish or fairymax is not installed";

// Fixed-depth searches and a move cap: games of a few seconds whatever the
// load, more of them than the file needs (the teardown stops the run).
const MATCH = `schema-version = 2
event = "Focus window test"
format = "match"
games = 400
concurrency = 2
maxmoves = 30

[each]
tc = "60+1"
depth = 5

[[engine]]
name = "Stockfish"
cmd = "/usr/games/stockfish"
[engine.option]
Threads = 1
Hash = 16

[[engine]]
name = "Fairymax"
cmd = "/usr/games/fairymax"
proto = "cecp"
`;

const app = useApp({
  composited: true,
  prepare: (a) => {
    onboardingDone(a);
    a.matchFile = path.join(a.scratch, "focus.toml");
    fs.writeFileSync(a.matchFile, MATCH);
    a.options.args = [a.matchFile, "-r"];
  },
});

const { js, key, pointer, releaseInput, layout, stored, choosePreset, paneBox, centre, showFocus } = focusHelpers(app);

uiTest("presets from the View menu; the analytics panels", { skip }, async () => {
  await showFocus();
  assert.equal((await layout()).state, "Balanced preset");
  assert.ok(await js(`return !!document.querySelector('.focus-pane[data-pane="engine"] .duel') && !!document.querySelector('.focus-pane[data-pane="analysis"] .alytx');`));
  for (const [preset, text] of [["board-first", "Board first preset"], ["analysis-first", "Analysis first preset"], ["compact", "Compact preset"], ["balanced", "Balanced preset"]]) {
    await choosePreset(preset);
    const v = await layout();
    assert.deepEqual([v.state, JSON.parse(v.stored)], [text, FOCUS_PRESETS[preset]]);
    await app.screenshot(`live-focus-preset-${preset}`);
  }
  for (const panel of ["eval", "depth", "time", "speed", "pv"]) {
    await js(`document.querySelector('.focus-pane[data-pane="analysis"] .alytx-sel button[data-panel="${panel}"]').click();`);
    await app.screenshot(`live-focus-${panel}`);
  }
  await js(`document.querySelector('.focus-pane[data-pane="analysis"] .alytx-sel button[data-panel="eval"]').click();`);
});

uiTest("a pane dragged by its handle: the overlay, no redraw mid-drag, the move on release, clicks guarded after the drop", { skip }, async () => {
  const expected = moveFocusPane(FOCUS_PRESETS.balanced, "board", "analysis", "right");
  let result;
  // The card click must come within the guard: on a machine too busy for
  // that the drag is made again.
  for (let attempt = 0; attempt < 4; attempt++) {
    await choosePreset("balanced");
    await js(`return import("./js/focusview.js").then(({ focus }) => import("./js/shell.js").then(({ state }) => {
      window.__focus = focus;
      window.__shell = state;
      window.__guard = null;
      document.addEventListener("pointerdown", (e) => { window.__pointer = e.pointerId; }, { capture: true, once: true });
      // Straight after the drop: the Boards view and a click on a card.
      document.addEventListener("pointerup", () => {
        document.querySelector('#live-view-buttons [data-view="grid"]').click();
        const card = document.querySelector("#live-boards .game-card .gc-head");
        card?.click();
        window.__guard = { within: performance.now() < focus.clickGuardUntil, card: !!card,
          view: localStorage.getItem("arb-live-view") };
      }, { once: true });
      return true;
    }));`);
    const from = await paneBox("board");
    const onto = await paneBox("analysis");
    const start = centre(from.handle);
    const edge = { x: Math.round(onto.pane.x + onto.pane.width - 12), y: Math.round(onto.pane.y + onto.pane.height / 2) };
    await pointer([
      { type: "pointerMove", x: start.x, y: start.y, duration: 0 },
      { type: "pointerDown", button: 0 },
      { type: "pointerMove", x: Math.round((start.x + edge.x) / 2), y: Math.round((start.y + edge.y) / 2), duration: 60 },
      { type: "pointerMove", x: edge.x, y: edge.y, duration: 60 },
    ]);
    const during = await js(`const h = document.querySelector('.focus-pane[data-pane="board"] .focus-handle');
      window.__ws = document.querySelector("#live-boards .focus-workspace");
      window.__snap = window.__shell.lastSnap;
      return { drag: { ...window.__focus.drag }, dragging: document.body.classList.contains("focus-dragging"),
        overlay: document.querySelector('.focus-pane[data-pane="analysis"] .focus-drop')?.textContent ?? null,
        captured: h.hasPointerCapture(window.__pointer) };`);
    assert.deepEqual(during, { drag: { key: "board", target: "analysis", direction: "right" }, dragging: true, overlay: "Place right", captured: true });
    await app.screenshot("live-focus-drag");
    // A snapshot arrives while the drag runs: nothing is redrawn.
    await waitFor(() => js(`return window.__shell.lastSnap !== window.__snap;`), { what: "a snapshot during the drag" });
    const kept = await js(`const h = document.querySelector('.focus-pane[data-pane="board"] .focus-handle');
      return { same: document.querySelector("#live-boards .focus-workspace") === window.__ws, captured: h.hasPointerCapture(window.__pointer),
        overlay: document.querySelector(".focus-drop")?.textContent ?? null, stored: localStorage.getItem("${KEY}") };`);
    assert.deepEqual(kept, { same: true, captured: true, overlay: "Place right", stored: JSON.stringify(FOCUS_PRESETS.balanced) });
    await pointer([{ type: "pointerUp", button: 0 }]);
    await releaseInput();
    result = await waitFor(() => js(`return window.__guard;`), { what: "the click after the drop" });
    if (result.within) break;
  }
  // The release moved the pane and the card click in the guard's 250 ms did
  // nothing: the view stayed Boards.
  assert.deepEqual(result, { within: true, card: true, view: "grid" });
  const moved = await layout();
  assert.deepEqual([JSON.parse(moved.stored), moved.state, moved.custom, moved.drop], [expected, "Custom layout", true, null]);
  assert.equal(await js(`return document.body.classList.contains("focus-dragging");`), false);
  // Once the guard is over, a click opens Focus again, in the new layout.
  await waitFor(() => js(`return performance.now() >= window.__focus.clickGuardUntil;`), { what: "the guard's end" });
  await js(`document.querySelector("#live-boards .game-card .gc-head").click();`);
  await waitFor(async () => (await layout()).panes.length === 3, { what: "Focus after the click" });
  assert.equal(await js(`return localStorage.getItem("arb-live-view");`), "focus");
  await app.screenshot("live-focus-custom");
});

uiTest("click-to-move: a clicked handle, then a click near the left edge of another pane", { skip }, async () => {
  const expected = moveFocusPane(FOCUS_PRESETS.balanced, "engine", "board", "left");
  // A redraw between measuring and clicking can put the click elsewhere:
  // then the layout is reset and the move made again.
  for (let attempt = 0; attempt < 3 && (await js(`return localStorage.getItem("${KEY}");`)) !== JSON.stringify(expected); attempt++) {
    await choosePreset("balanced");
    const handle = centre((await paneBox("engine")).handle);
    await pointer([{ type: "pointerMove", x: handle.x, y: handle.y, duration: 0 }, { type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }]);
    await waitFor(() => js(`return document.querySelector('.focus-pane[data-pane="engine"]')?.classList.contains("is-move-source");`), { what: "the picked pane" });
    const board = (await paneBox("board")).pane;
    const at = { x: Math.round(board.x + 8), y: Math.round(board.y + board.height / 2) };
    // a redraw between press and release can swallow the click: tried again
    await pointer([{ type: "pointerMove", x: at.x, y: at.y, duration: 0 }, { type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }]);
    await releaseInput();
    if ((await js(`return localStorage.getItem("${KEY}");`)) !== JSON.stringify(expected)) await js(`window.__focus.pendingMove = null;`);
  }
  const v = await layout();
  assert.deepEqual([JSON.parse(v.stored), v.state], [expected, "Custom layout"]);
  assert.equal(await js(`return document.querySelectorAll(".focus-pane.is-move-source").length;`), 0);
});

// The focused element in words: a handle by its pane, a splitter by its
// orientation.
const ACTIVE = `const a = document.activeElement;
  if (a.classList.contains("focus-handle")) return "handle-" + a.closest(".focus-pane").dataset.pane;
  if (a.classList.contains("focus-splitter")) return "splitter";
  return a.id || a.tagName.toLowerCase();`;

async function tabTo(test) {
  const path = [];
  for (let i = 0; i < 30; i++) {
    const now = await js(ACTIVE);
    if (test(now)) return now;
    path.push(now);
    await key(Keys.TAB);
  }
  assert.fail(`Tab reached nothing wanted: ${path.join(" ")}`);
}

uiTest("keyboard only: a handle picked with Enter and moved by an arrow; a splitter resized by arrows", { skip }, async () => {
  await choosePreset("balanced");
  await js(`document.querySelector('#live-view-buttons [data-view="focus"]').focus();`);
  const handle = await tabTo((a) => a.startsWith("handle-"));
  const pane = handle.slice("handle-".length);
  const pressed = () => js(`return document.querySelector('.focus-pane[data-pane="${pane}"] .focus-handle').getAttribute("aria-pressed");`);
  await key(Keys.ENTER);
  assert.equal(await pressed(), "true");
  assert.equal(await js(`return document.querySelector(".focus-pane.is-move-source")?.dataset.pane;`), pane);
  await key(Keys.ENTER);
  assert.equal(await pressed(), "false");
  await key(Keys.ARROW_RIGHT);
  const order = ["board", "engine", "analysis"];
  const next = order[(order.indexOf(pane) + 1) % 3];
  const expected = moveFocusPane(FOCUS_PRESETS.balanced, pane, next, "right");
  assert.deepEqual(await stored(), expected);
  assert.equal(await js(ACTIVE), handle, "the focus stays on the moved pane's handle");

  const splitter = await tabTo((a) => a === "splitter");
  assert.ok(splitter);
  const read = () => js(`const s = document.activeElement;
    return { now: Number(s.getAttribute("aria-valuenow")), min: Number(s.getAttribute("aria-valuemin")),
      max: Number(s.getAttribute("aria-valuemax")), x: s.getAttribute("aria-orientation") === "vertical",
      ratios: JSON.stringify(JSON.parse(localStorage.getItem("${KEY}"))) };`);
  let s = await read();
  const more = s.x ? Keys.ARROW_RIGHT : Keys.ARROW_DOWN;
  const less = s.x ? Keys.ARROW_LEFT : Keys.ARROW_UP;
  const ratios = (text) => [...text.matchAll(/"ratio":([0-9.]+)/g)].map((m) => Math.round(Number(m[1]) * 100));
  for (const [keys, check] of [
    [[Keys.HOME], (v) => v.now === v.min],
    [[more], (v, b) => v.now - b.now >= 2 && v.now - b.now <= 3],
    [[Keys.SHIFT, more], (v, b) => v.now - b.now >= 7 && v.now - b.now <= 9],
    [[less], (v, b) => b.now - v.now >= 2 && b.now - v.now <= 3],
    [[Keys.END], (v) => v.now === v.max],
  ]) {
    if (keys.length > 1) await app.driver.chord(...keys);
    else await key(...keys);
    const v = await read();
    assert.ok(check(v, s), `${JSON.stringify(keys)}: ${s.now} → ${v.now} (${v.min}–${v.max})`);
    assert.ok(ratios(v.ratios).includes(v.now), `stored ${v.ratios} holds ${v.now} %`);
    s = v;
  }
});

uiTest("a scrolled pane keeps its place across the next snapshot", { skip }, async () => {
  await js(`const style = document.createElement("style"); style.id = "test-scroll";
    style.textContent = '.focus-pane[data-pane="engine"] .focus-pane-content { max-height: 80px; }';
    document.head.append(style);`);
  // Scrolled in a frame, after the one that puts back the last redraw's
  // positions, as a scroll by hand would be.
  const scrolled = await waitFor(() => app.driver.executeAsync(`const done = arguments[0];
    requestAnimationFrame(() => {
      const c = document.querySelector('.focus-pane[data-pane="engine"] .focus-pane-content');
      c.scrollTop = 40;
      window.__ws = document.querySelector("#live-boards .focus-workspace");
      done(c.scrollTop > 0 && c.scrollTop);
    });`), { what: "a scrolled engine pane" });
  const kept = await waitFor(() => js(`const ws = document.querySelector("#live-boards .focus-workspace");
    if (ws === window.__ws) return null;
    return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() =>
      r({ top: document.querySelector('.focus-pane[data-pane="engine"] .focus-pane-content').scrollTop }))));`),
    { what: "the next redraw" });
  assert.equal(kept.top, scrolled, JSON.stringify(kept));
  await js(`document.getElementById("test-scroll").remove();`);
});
