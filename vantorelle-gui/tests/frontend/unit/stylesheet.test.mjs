// The style sheet's theme tokens and the page skeleton the shell relies on.

import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";

const frontend = new URL("../../../frontend/", import.meta.url);
const css = readFileSync(new URL("styles.css", frontend), "utf8");
const html = readFileSync(new URL("index.html", frontend), "utf8");

// The declarations of the first rule whose selector is exactly `selector`.
function tokens(selector) {
  const start = css.indexOf(`${selector} {`);
  assert.notEqual(start, -1, `no rule for ${selector}`);
  const body = css.slice(css.indexOf("{", start) + 1, css.indexOf("}", start));
  return Object.fromEntries([...body.matchAll(/([\w-]+):\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]));
}

const THEMES = {
  light: tokens(":root"),
  dark: { ...tokens(":root"), ...tokens(':root[data-theme="dark"]') },
  amoled: { ...tokens(":root"), ...tokens(':root[data-theme="amoled"]') },
};

function luminance(hex) {
  const [r, g, b] = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255)
    .map((c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4));
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}
function contrast(a, b) {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

test("each theme sets the table's colours", () => {
  const expected = {
    light: { "--bg": "#ffffff", "--panel": "#f7f8fa", "--panel-2": "#eef0f4", "--text": "#16181d", "--muted": "#626b7a", "--line": "#d9dde4", "--accent": "#2563eb", "--on-accent": "#ffffff", "--good": "#197f4e", "--warn": "#a55b00", "--bad": "#b3261e", "--chart-bg": "#ffffff" },
    dark: { "--bg": "#0f1115", "--panel": "#161a21", "--panel-2": "#1d222b", "--text": "#e6e8ec", "--muted": "#9aa4b2", "--line": "#262c36", "--accent": "#6ea8fe", "--on-accent": "#0f1115", "--good": "#59c98b", "--warn": "#e0a84a", "--bad": "#f0736a", "--chart-bg": "#252c3a" },
    amoled: { "--bg": "#000000", "--panel": "#070707", "--panel-2": "#121212", "--text": "#f4f4f4", "--muted": "#a9a9a9", "--line": "#292929", "--accent": "#8ab4ff", "--on-accent": "#000000", "--good": "#6ad49a", "--warn": "#f0b45a", "--bad": "#ff8178", "--chart-bg": "#080808" },
  };
  for (const [theme, colours] of Object.entries(expected)) {
    for (const [token, value] of Object.entries(colours)) assert.equal(THEMES[theme][token], value, `${theme} ${token}`);
  }
  const schemes = Object.fromEntries(Object.entries(THEMES).map(([theme, t]) => [theme, t["color-scheme"]]));
  assert.deepEqual(schemes, { light: "light", dark: "dark", amoled: "dark" }, "the webview's own controls match");
});

test("body and muted text read at 4.5:1 on every surface; toasts and accent buttons too", () => {
  for (const [theme, t] of Object.entries(THEMES)) {
    for (const surface of ["--bg", "--panel", "--panel-2"]) {
      for (const ink of ["--text", "--muted"]) {
        const ratio = contrast(t[ink], t[surface]);
        assert.ok(ratio >= 4.5, `${theme}: ${ink} on ${surface} is ${ratio.toFixed(2)}:1`);
      }
    }
    for (const fill of ["--accent", "--good", "--bad"]) {
      const ratio = contrast(t["--on-accent"], t[fill]);
      assert.ok(ratio >= 4.5, `${theme}: text on ${fill} is ${ratio.toFixed(2)}:1`);
    }
  }
});

test("every element the shell looks up by id is in the page", () => {
  const ids = new Set([...html.matchAll(/\sid="([^"]+)"/g)].map((m) => m[1]));
  const scripts = ["shell.js", "settings.js", "livelayout.js", "boardsview.js", "reviewview.js", "liveview.js", "focusview.js"];
  const missing = [];
  for (const file of scripts) {
    const text = readFileSync(new URL(`js/${file}`, frontend), "utf8");
    for (const m of text.matchAll(/\$\("([^"]+)"\)/g)) if (!ids.has(m[1])) missing.push(`${file}: ${m[1]}`);
  }
  assert.deepEqual(missing, []);
  const duplicates = [...html.matchAll(/\sid="([^"]+)"/g)].map((m) => m[1]).filter((id, i, all) => all.indexOf(id) !== i);
  assert.deepEqual(duplicates, [], "ids are unique");
});

test("the page carries no script of its own and no inline handler", () => {
  assert.deepEqual([...html.matchAll(/<script\b[^>]*>/g)].map((m) => m[0]), ['<script type="module" src="app.js">']);
  assert.doesNotMatch(html, /\son[a-z]+\s*=/i);
});
