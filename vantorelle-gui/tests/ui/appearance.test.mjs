// The style sheet and the appearance preferences in the real window over a
// real run (two fake engines that answer slowly and idle, -r, so the run is
// still going at the end and the machine stays free), with the system asking for a
// dark scheme and nothing stored: theme tokens in the pixels, text contrast,
// text sizes, breakpoints and the Settings menu.

import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { Keys, uiTest, useApp, waitFor } from "./harness.mjs";
import { onboardingDone, pageTools, writeSlowMatch } from "./shell_support.mjs";

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "vt-ui-appearance-"));
const args = ["-r", writeSlowMatch(scratch, { event: "Appearance window test" })];
const app = useApp({ args, env: { GTK_THEME: "Adwaita:dark" }, prepare: onboardingDone });
const { js, press, choose, resize, showPage } = pageTools(app);

const TOKENS = {
  light: { bg: "#ffffff", panel: "#f7f8fa", accent: "#2563eb" },
  dark: { bg: "#0f1115", panel: "#161a21", accent: "#6ea8fe" },
  amoled: { bg: "#000000", panel: "#070707", accent: "#8ab4ff" },
};
const FACTORS = { small: 0.9, default: 1, large: 1.12, xlarge: 1.25 };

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

uiTest("with a dark system scheme and nothing stored the theme is dark; the badge pulses while running", async () => {
  const state = await waitFor(async () => {
    const s = await js(`return { theme: document.documentElement.dataset.theme, stored: localStorage.getItem("arb-theme"),
      run: document.body.dataset.run, select: document.getElementById("pref-theme").value,
      pulses: document.getElementById("live-badge").getAnimations().length };`);
    return s.run === "running" && s;
  }, { what: "the running state" });
  assert.deepEqual(state, { theme: "dark", stored: null, run: "running", select: "dark", pulses: 1 });
});

uiTest("every theme on Setup and on the running Live page: token pixels and text contrast", async () => {
  await resize(1440);
  // One page switch per page: the themes change under it.
  for (const page of ["setup", "run"]) {
    await showPage(page);
    for (const theme of Object.keys(TOKENS)) {
      await choose("pref-theme", theme);
      assert.equal(await js(`return [document.documentElement.dataset.theme, localStorage.getItem("arb-theme")].join();`), `${theme},${theme}`);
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

uiTest("text sizes scale the body's 14 px; at Extra large and 1024 px nothing leaves the header", async () => {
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

uiTest("breakpoints: event name, one column, drawer button, wrapped header, health cells, menu sheet", async () => {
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

uiTest("Settings menu: Escape and an outside press close it with focus back; the Alert Center closes it", async () => {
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

