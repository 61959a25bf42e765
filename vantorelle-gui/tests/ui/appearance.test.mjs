// The style sheet and the appearance preferences in the real window over a
// real run (stockfish against fairymax, -r), first with the system asking for
// a dark scheme and nothing stored, then restarted with animations switched
// off in GTK's settings: theme tokens in the pixels, text contrast, text
// sizes, breakpoints, the Live split and card grips by keyboard and pointer,
// the Settings menu, and what survives the restart.

import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { Keys, uiTest, useApp, waitFor } from "./harness.mjs";
import { enginesInstalled, onboardingDone, writeMatch } from "./shell_support.mjs";

const skip = enginesInstalled ? false : "stockfish or fairymax is not installed";
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "vt-ui-appearance-"));
const args = ["-r", writeMatch(scratch, { event: "Appearance window test", games: 80, tc: "1+0.02" })];
const app = useApp({ args, env: { GTK_THEME: "Adwaita:dark" }, prepare: onboardingDone });

const TOKENS = {
  light: { bg: "#ffffff", panel: "#f7f8fa", accent: "#2563eb" },
  dark: { bg: "#0f1115", panel: "#161a21", accent: "#6ea8fe" },
  amoled: { bg: "#000000", panel: "#070707", accent: "#8ab4ff" },
};
const FACTORS = { small: 0.9, default: 1, large: 1.12, xlarge: 1.25 };

const js = (script, ...a) => app.driver.execute(script, ...a);

async function press(...keys) {
  await app.driver.actions([{
    type: "key",
    id: "keyboard",
    actions: keys.flatMap((k) => (Array.isArray(k)
      ? [...k.map((value) => ({ type: "keyDown", value })), ...[...k].reverse().map((value) => ({ type: "keyUp", value }))]
      : [{ type: "keyDown", value: k }, { type: "keyUp", value: k }])),
  }]);
}

// A Settings choice as the operator makes it: the select's value and its
// change event.
function choose(id, value) {
  return js(`const s = document.getElementById(arguments[0]); s.value = arguments[1];
             s.dispatchEvent(new Event("change", { bubbles: true }));`, id, value);
}

async function resize(width, height = 900) {
  await app.driver.setWindowRect({ width, height });
  await waitFor(() => js(`return new Promise((r) => requestAnimationFrame(() => r(innerWidth)));`)
    .then((w) => w === Math.max(width, 1024)), { what: `a ${width} px wide viewport` });
  await js(`return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));`);
}

async function showPage(page) {
  await js(`document.getElementById(arguments[0]).click();`, `tab-${page}`);
}

const hex = (rgb) => `#${rgb.slice(0, 3).map((c) => Math.round(c).toString(16).padStart(2, "0")).join("")}`;
function near(actual, expected, what) {
  const want = [1, 3, 5].map((i) => parseInt(expected.slice(i, i + 2), 16));
  const far = actual.slice(0, 3).some((c, i) => Math.abs(c - want[i]) > 3);
  assert.ok(!far, `${what}: ${hex(actual)} is not ${expected}`);
}

// Contrast of body and muted text against the background, from computed styles.
const CONTRAST = `
  const rgb = (text) => text.match(/[\\d.]+/g).slice(0, 3).map(Number);
  const lum = ([r, g, b]) => [r, g, b].map((c) => { c /= 255; return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4; })
    .reduce((s, c, i) => s + c * [0.2126, 0.7152, 0.0722][i], 0);
  const ratio = (a, b) => { const [h, l] = [lum(rgb(a)), lum(rgb(b))].sort((x, y) => y - x); return (h + 0.05) / (l + 0.05); };
  const body = getComputedStyle(document.body);
  const muted = document.createElement("span");
  muted.className = "muted";
  document.body.append(muted);
  const mutedColour = getComputedStyle(muted).color;
  muted.remove();
  return { body: ratio(body.color, body.backgroundColor), muted: ratio(mutedColour, body.backgroundColor) };`;

uiTest("with a dark system scheme and nothing stored the theme is dark; the badge pulses while running", { skip }, async () => {
  const state = await waitFor(async () => {
    const s = await js(`return { theme: document.documentElement.dataset.theme, stored: localStorage.getItem("arb-theme"),
      run: document.body.dataset.run, select: document.getElementById("pref-theme").value,
      pulses: document.getElementById("live-badge").getAnimations().length };`);
    return s.run === "running" && s;
  }, { timeoutMs: 20_000, what: "the running state" });
  assert.deepEqual(state, { theme: "dark", stored: null, run: "running", select: "dark", pulses: 1 });
});

uiTest("every theme on Setup and on the running Live page: token pixels and text contrast", { skip }, async () => {
  await resize(1440);
  for (const theme of Object.keys(TOKENS)) {
    await choose("pref-theme", theme);
    assert.equal(await js(`return [document.documentElement.dataset.theme, localStorage.getItem("arb-theme")].join();`), `${theme},${theme}`);
    for (const page of ["setup", "run"]) {
      await showPage(page);
      const spots = await js(`
        const main = document.getElementById("main").getBoundingClientRect();
        const header = document.getElementById("app-header").getBoundingClientRect();
        const spacer = document.querySelector(".app-header > .spacer").getBoundingClientRect();
        return { bg: [main.left + 6, main.top + 6], panel: [spacer.left + spacer.width / 2, header.top + header.height / 2],
                 strip: [spacer.left + spacer.width / 2, header.bottom - 1] };`);
      const png = await app.screenshot(`appearance-${theme}-${page}`);
      near(png.pixel(...spots.bg), TOKENS[theme].bg, `${theme} ${page} background`);
      near(png.pixel(...spots.panel), TOKENS[theme].panel, `${theme} ${page} header panel`);
      near(png.pixel(...spots.strip), TOKENS[theme].accent, `${theme} ${page} running strip`);
      const contrast = await js(CONTRAST);
      assert.ok(contrast.body >= 4.5, `${theme}: body text ${contrast.body.toFixed(2)}:1`);
      assert.ok(contrast.muted >= 4.5, `${theme}: muted text ${contrast.muted.toFixed(2)}:1`);
    }
  }
});

uiTest("text sizes scale the body's 14 px; at Extra large and 1024 px nothing leaves the header", { skip }, async () => {
  for (const [size, factor] of Object.entries(FACTORS)) {
    await choose("pref-font-size", size);
    const px = await js(`return parseFloat(getComputedStyle(document.body).fontSize);`);
    assert.ok(Math.abs(px - 14 * factor) < 0.05, `${size}: ${px}px`);
  }
  await resize(1024, 640);
  const overflow = await js(`
    const header = document.getElementById("app-header");
    const out = [...header.querySelectorAll("*")].filter((e) => {
      const r = e.getBoundingClientRect();
      return r.width > 0 && (r.right > innerWidth + 0.5 || r.left < -0.5);
    }).map((e) => e.id || e.className);
    return { out, scroll: header.scrollWidth - header.clientWidth };`);
  assert.deepEqual(overflow, { out: [], scroll: 0 });
  await app.screenshot("appearance-1024-xlarge");
  await choose("pref-font-size", "default");
});

uiTest("breakpoints: event name, one column, drawer button, wrapped header, health cells, menu sheet", { skip }, async () => {
  await showPage("run");
  const LAYOUT = `
    const $ = (id) => document.getElementById(id);
    const shown = (e) => !!e && getComputedStyle(e).display !== "none";
    const left = $("live-left").getBoundingClientRect();
    const right = $("live-right").getBoundingClientRect();
    const live = { event: shown($("header-event")), split: right.left >= left.right - 1 && Math.abs(right.top - left.top) < 1,
                   divider: shown($("live-divider")), drawer: shown($("inspector-toggle")) };
    $("tab-setup").click();
    const main = $("setup-main").getBoundingClientRect();
    const side = $("setup-side").getBoundingClientRect();
    $("tab-run").click();
    return { ...live, setupColumns: side.left >= main.right - 1 ? 2 : 1 };`;
  const cases = [
    [1440, 900, { event: true, split: true, divider: true, drawer: false, setupColumns: 2 }],
    [1180, 900, { event: false, split: true, divider: true, drawer: false, setupColumns: 2 }],
    [1100, 900, { event: false, split: false, divider: false, drawer: true, setupColumns: 1 }],
    [1024, 640, { event: false, split: false, divider: false, drawer: true, setupColumns: 1 }],
  ];
  for (const [width, height, expected] of cases) {
    await resize(width, height);
    assert.deepEqual(await js(LAYOUT), expected, `${width} × ${height}`);
  }
  await app.screenshot("appearance-1024");

  // Below the window's minimum the rules are read in a frame of that width.
  const NARROW = `
    const [width, done] = arguments;
    const frame = document.createElement("iframe");
    frame.style.cssText = "position:fixed;left:0;top:0;height:600px;border:0;width:" + width + "px";
    frame.src = "index.html";
    frame.onload = () => setTimeout(() => {
      const d = frame.contentDocument;
      d.getElementById("tab-run").click();
      const strip = d.getElementById("health-strip");
      for (let i = 0; i < 6; i++) strip.append(Object.assign(d.createElement("div"), { textContent: "cell" }));
      const tops = [...strip.children].map((c) => Math.round(c.getBoundingClientRect().top));
      const tabs = d.querySelector(".tabs").getBoundingClientRect();
      const alerts = d.getElementById("alerts-button").getBoundingClientRect();
      d.getElementById("tournament-menu-button").click();
      const menu = d.getElementById("tournament-menu-list").getBoundingClientRect();
      const result = { cellsInFirstRow: tops.filter((t) => t === tops[0]).length, wrapped: alerts.top >= tabs.bottom - 1,
                       sheet: Math.round(menu.width) === frame.contentWindow.innerWidth && Math.round(menu.left) === 0 };
      frame.remove();
      done(result);
    }, 100);
    document.body.append(frame);`;
  const narrow = [
    [900, { cellsInFirstRow: 3, wrapped: true, sheet: false }],
    [720, { cellsInFirstRow: 3, wrapped: true, sheet: true }],
    [700, { cellsInFirstRow: 2, wrapped: true, sheet: true }],
  ];
  for (const [width, expected] of narrow) {
    assert.deepEqual(await app.driver.executeAsync(NARROW, width), expected, `${width} px`);
  }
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

uiTest("Settings menu: Escape and an outside press close it with focus back; the Alert Center closes it", { skip }, async () => {
  const MENU = `return { settings: !document.getElementById("settings-panel").hidden,
    alerts: !document.getElementById("alerts-panel").hidden, focused: document.activeElement.id };`;
  const click = async (selector) => app.driver.click(await app.driver.find(selector));
  await click("#settings-button");
  assert.equal((await js(MENU)).settings, true);
  await js(`document.getElementById("pref-theme").focus();`);
  await press(Keys.ESCAPE);
  assert.deepEqual(await js(MENU), { settings: false, alerts: false, focused: "settings-button" });

  await click("#settings-button");
  await click(".brand");
  assert.equal((await js(MENU)).settings, false, "a press outside closes it");

  await click("#settings-button");
  await click("#alerts-button");
  assert.deepEqual(await js(MENU), { settings: false, alerts: true, focused: "alerts-button" });
  await click("#settings-button");
  assert.deepEqual(await js(MENU), { settings: true, alerts: false, focused: "settings-button" });
  await press(Keys.ESCAPE);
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
