// The Live page's column split and card grips in the real window over a
// real run (stockfish against fairymax, -r): keyboard and pointer, a pass
// through a narrow window, and a restart with animations switched off in
// GTK's settings, after which the chosen theme, the heights and a clamped
// split come back and nothing moves.

import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { Keys, uiTest, useApp, waitFor } from "./harness.mjs";
import { enginesInstalled, onboardingDone, pageTools, writeMatch } from "./shell_support.mjs";

const skip = enginesInstalled ? false : "stockfish or fairymax is not installed";
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "vt-ui-livelayout-"));
const args = ["-r", writeMatch(scratch, { event: "Live layout window test", games: 80, tc: "1+0.02" })];
const app = useApp({ args, composited: true, env: { GTK_THEME: "Adwaita:dark" }, prepare: onboardingDone });
const { js, press, choose, resize, showPage } = pageTools(app);

uiTest("the Live page of a running tournament", { skip }, async () => {
  await waitFor(() => js(`return document.body.dataset.run === "running";`), { timeoutMs: 20_000, what: "the running state" });
  assert.equal(await js(`return document.documentElement.dataset.theme;`), "dark");
});

const LIVE = `
  const d = document.getElementById("live-divider");
  const grip = document.querySelector('[data-card="games"] .card-grip');
  const stored = localStorage.getItem("arb-live-layout");
  return { now: Number(d.getAttribute("aria-valuenow")), min: Number(d.getAttribute("aria-valuemin")),
           max: Number(d.getAttribute("aria-valuemax")), stored: stored && JSON.parse(stored),
           width: document.getElementById("live-layout").getBoundingClientRect().width,
           left: document.getElementById("live-left").getBoundingClientRect().width,
           grip: Number(grip.getAttribute("aria-valuenow")), gripLabel: grip.getAttribute("aria-label"),
           cardHeight: document.querySelector('[data-card="games"]').style.height,
           focused: document.activeElement.id || document.activeElement.className, innerHeight };`;

uiTest("keyboard only: Tab reaches the divider and every grip; arrows, Shift, Home and End step them", { skip }, async () => {
  await resize(1440);
  await showPage("run");
  // Where each Tab lands, gathered in the page so the presses go in batches.
  await js(`window.__tabPath = [];
    document.addEventListener("focusin", (e) => {
      const a = e.target;
      window.__tabPath.push(a.id === "live-divider" ? "divider" : a.classList.contains("card-grip") ? a.closest("[data-card]").dataset.card
        : "-" + (a.id || a.className || a.tagName));
    });
    document.getElementById("live-view-button").focus();`);
  const WANTED = ["broadcast", "divider", "files", "finished", "games"];
  let tabPath = [];
  let reached = new Set();
  for (let batch = 0; batch < 8 && reached.size < WANTED.length; batch++) {
    await app.driver.actions([{
      type: "key",
      id: "keyboard",
      actions: Array.from({ length: 20 }, () => [{ type: "keyDown", value: Keys.TAB }, { type: "keyUp", value: Keys.TAB }]).flat(),
    }]);
    tabPath = await js(`return window.__tabPath;`);
    reached = new Set(tabPath.filter((f) => !f.startsWith("-")));
  }
  assert.deepEqual([...reached].sort(), WANTED, tabPath.join(" "));

  await js(`document.getElementById("live-divider").focus();`);
  let s = await js(LIVE);
  const steps = [
    [Keys.HOME, () => s.min],
    [Keys.ARROW_RIGHT, () => s.min + 2],
    [[Keys.SHIFT, Keys.ARROW_RIGHT], () => s.min + 10],
    [Keys.ARROW_LEFT, () => s.min + 8],
    [Keys.END, () => s.max],
    [Keys.ARROW_RIGHT, () => s.max],
    [Keys.HOME, () => s.min],
    [[Keys.SHIFT, Keys.ARROW_RIGHT], () => s.min + 8],
  ];
  for (const [key, expected] of steps) {
    const want = expected();
    await press(key);
    s = await js(LIVE);
    assert.ok(Math.abs(s.now - want) <= 1, `divider after ${JSON.stringify(key)}: ${s.now}, expected ${want}`);
    assert.equal(Math.round(s.stored.split * 100), s.now, "stored at once");
  }
  assert.ok(Math.abs(s.left - Math.round(s.stored.split * s.width)) <= 1, "the left column takes the split of the layout's width");

  await js(`document.querySelector('[data-card="games"] .card-grip').focus();`);
  const top = Math.round(0.85 * s.innerHeight);
  const gripSteps = [
    [Keys.HOME, 220],
    [Keys.ARROW_DOWN, 244],
    [[Keys.SHIFT, Keys.ARROW_DOWN], 324],
    [Keys.ARROW_UP, 300],
    [[Keys.SHIFT, Keys.ARROW_UP], 220],
    [Keys.ARROW_UP, 220],
    [Keys.END, top],
    [Keys.HOME, 220],
    [[Keys.SHIFT, Keys.ARROW_DOWN], 300],
  ];
  for (const [key, want] of gripSteps) {
    await press(key);
    s = await js(LIVE);
    assert.deepEqual([s.grip, s.cardHeight, s.stored.heights.games], [want, `${want}px`, want], `grip after ${JSON.stringify(key)}`);
  }
  assert.equal(s.gripLabel, "Resize Games");
});

uiTest("split and heights wait out a narrow window unchanged; a pointer drag stores the split on release", { skip }, async () => {
  const wide = await js(LIVE);
  await resize(1000);
  const narrow = await js(LIVE);
  assert.deepEqual(narrow.stored, wide.stored, "nothing stored while narrow");
  assert.equal(narrow.cardHeight, "", "stored heights are not applied");
  await resize(1440);
  const back = await js(LIVE);
  assert.deepEqual([back.left, back.cardHeight, back.stored], [wide.left, wide.cardHeight, wide.stored]);

  const spot = await js(`const r = document.getElementById("live-divider").getBoundingClientRect();
    const l = document.getElementById("live-layout").getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + 40), left: l.left, width: l.width };`);
  const pointer = (actions) => app.driver.actions([{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions }]);
  await pointer([
    { type: "pointerMove", x: spot.x, y: spot.y, duration: 0 },
    { type: "pointerDown", button: 0 },
    { type: "pointerMove", x: spot.x - 60, y: spot.y, duration: 50 },
    { type: "pointerMove", x: spot.x - 120, y: spot.y, duration: 50 },
  ]);
  const during = await js(`return [localStorage.getItem("arb-live-layout"), document.body.classList.contains("resizing-columns")];`);
  assert.deepEqual([JSON.parse(during[0]), during[1]], [back.stored, true], "not stored before the release; resize cursor shown");
  await pointer([{ type: "pointerUp", button: 0 }]);
  const after = await js(LIVE);
  const expected = (spot.x - 120 - spot.left) / spot.width;
  assert.ok(Math.abs(after.stored.split - expected) < 0.01, `stored ${after.stored.split}, expected ${expected}`);
  assert.equal(await js(`return document.body.classList.contains("resizing-columns");`), false);
});

uiTest("after a restart with animations off: Light and the heights kept, 0.95 clamped, nothing moves", { skip }, async () => {
  await choose("pref-theme", "light");
  const before = await js(LIVE);
  await js(`localStorage.setItem("arb-live-layout", JSON.stringify({ split: 0.95, heights: JSON.parse(localStorage.getItem("arb-live-layout")).heights }));`);
  fs.mkdirSync(path.join(app.configHome, "gtk-3.0"), { recursive: true });
  fs.writeFileSync(path.join(app.configHome, "gtk-3.0", "settings.ini"), "[Settings]\ngtk-enable-animations=0\n");

  await app.restart(args);
  await waitFor(() => js(`return document.body.dataset.run === "running";`), { timeoutMs: 20_000, what: "the running state" });
  assert.equal(await js(`return document.documentElement.dataset.theme;`), "light", "the stored choice beats the system's dark");
  await resize(1400);
  await showPage("run");
  const s = await js(LIVE);
  assert.equal(s.stored.split, 0.95, "the stored value is kept as stored");
  assert.ok(Math.abs(s.left - (s.width - 312)) <= 1, `left column ${s.left} of ${s.width}`);
  assert.equal(s.now, Math.round((100 * (s.width - 312)) / s.width));
  assert.deepEqual([s.grip, s.stored.heights.games], [before.grip, before.stored.heights.games]);

  const motion = await js(`
    const durations = [...document.querySelectorAll("*")].flatMap((e) => {
      const c = getComputedStyle(e);
      return [...c.transitionDuration.split(","), ...c.animationDuration.split(",")].map(parseFloat);
    });
    return { reduce: matchMedia("(prefers-reduced-motion: reduce)").matches, animations: document.getAnimations().length,
             longest: Math.max(...durations) };`);
  assert.deepEqual(motion, { reduce: true, animations: 0, longest: 0 });
  await app.screenshot("appearance-light-restarted");
});
