// The Focus layout across a restart, over a sequential-test match with an
// engine that crashes on its second search (started with -r): a layout made
// by keys is back after the restart, the run panel shows the test's bar and
// bounds and the crash among "Engine problems"; "Reset layout" and a
// damaged stored layout give the balanced preset.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

import { Keys, uiTest, useApp, waitFor } from "./harness.mjs";
import { fakeEngine } from "./setup_page.mjs";
import { enginesInstalled, onboardingDone } from "./shell_support.mjs";
import { FOCUS_PRESETS, moveFocusPane } from "../../frontend/js/focuslayout.js";

const skip = enginesInstalled ? false : "stockfish or fairymax is not installed";
const KEY = "arb-live-focus-layout-v2";

// The crashing engine loses every game, so the test heads for its lower
// bound.
const SPRT = `schema-version = 2
event = "Focus sequential test"
format = "match"
games = 2
concurrency = 1

[each]
tc = "10+0.1"

[sprt]
elo0 = 0
elo1 = 5
alpha = 0.05
beta = 0.05
max-games = 200

[[engine]]
name = "Crasher"
cmd = "${fakeEngine}"
args = ["--crash-at", "2"]

[[engine]]
name = "Stockfish"
cmd = "/usr/games/stockfish"
depth = 2
`;

const app = useApp({
  composited: true,
  prepare: (a) => {
    onboardingDone(a);
    a.sprtFile = path.join(a.scratch, "sprt.toml");
    fs.writeFileSync(a.sprtFile, SPRT);
    a.options.args = [a.sprtFile, "-r"];
  },
});

const js = (script, ...args) => app.driver.execute(script, ...args);
const key = async (...keys) => {
  await app.driver.actions([{ type: "key", id: "keyboard", actions: keys.flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]) }]);
  await app.driver.request("DELETE", app.driver.sessionPath("/actions"));
};
const pointer = (actions) => app.driver.actions([{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions }]);
const releaseInput = () => app.driver.request("DELETE", app.driver.sessionPath("/actions"));

const LAYOUT = `return {
  stored: localStorage.getItem("${KEY}"),
  state: document.getElementById("live-focus-preset-state").textContent,
  custom: document.getElementById("live-focus-preset-state").classList.contains("is-custom"),
  panes: [...document.querySelectorAll("#live-boards .focus-pane")].map((p) => p.dataset.pane),
  drop: document.querySelector(".focus-drop")?.textContent ?? null,
  splitters: [...document.querySelectorAll("#live-boards .focus-splitter")].map((s) => s.getAttribute("aria-valuenow")),
};`;
const layout = () => js(LAYOUT);
const stored = async () => JSON.parse((await layout()).stored);
const choosePreset = (name) => js(`const s = document.getElementById("live-focus-preset"); s.value = arguments[0]; s.dispatchEvent(new Event("change"));`, name);

// Viewport rectangles of a pane and of its handle.
const paneBox = (pane) => app.driver.executeAsync(`const [key, done] = arguments;
  requestAnimationFrame(() => requestAnimationFrame(() => {
    const p = document.querySelector('#live-boards .focus-pane[data-pane="' + key + '"]');
    const box = (n) => { const r = n.getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height }; };
    done(p && { pane: box(p), handle: box(p.querySelector(".focus-handle")) });
  }));`, pane);
const centre = (r) => ({ x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) });

async function showFocus() {
  await app.driver.setWindowRect({ width: 1440, height: 900 });
  await js(`document.getElementById("tab-run").click(); document.querySelector('#live-view-buttons [data-view="focus"]').click();`);
  await waitFor(async () => (await layout()).panes.length === 3, { timeoutMs: 30_000, what: "the Focus workspace" });
}

uiTest("a layout moved by keys", { skip }, async () => {
  await showFocus();
  assert.equal((await layout()).state, "Balanced preset");
  await js(`document.querySelector('.focus-pane[data-pane="engine"] .focus-handle').focus();`);
  await key(Keys.ARROW_LEFT);
  const v = await waitFor(async () => { const l = await layout(); return l.state === "Custom layout" && l; }, { what: "the pane moved by a key" });
  assert.deepEqual(JSON.parse(v.stored), moveFocusPane(FOCUS_PRESETS.balanced, "engine", "board", "left"));
});

uiTest("after a restart: the layout is back; the sequential test and the crash in the run panel; reset and a damaged value give the default", { skip }, async () => {
  const before = await layout();
  assert.equal(before.state, "Custom layout");
  await app.restart();
  await showFocus();
  const after = await layout();
  assert.deepEqual([after.stored, after.state], [before.stored, "Custom layout"]);

  const panel = () => js(`return import("./js/shell.js").then(({ state }) => ({
    sprt: state.lastSnap?.sprt ?? null,
    hidden: document.getElementById("run-sprt").hidden,
    llr: document.getElementById("run-sprt-llr").textContent,
    fill: document.getElementById("run-sprt-fill").style.width,
    h0: document.getElementById("run-sprt-fill").classList.contains("near-h0"),
    lower: document.getElementById("run-sprt-lower").textContent,
    upper: document.getElementById("run-sprt-upper").textContent,
    games: document.getElementById("run-sprt-games").textContent,
    problemsHidden: document.getElementById("run-problems").hidden,
    problems: [...document.querySelectorAll("#run-problems-list li")].map((l) => l.textContent),
  }));`);
  const p = await waitFor(async () => { const v = await panel(); return v.sprt && !v.problemsHidden && v.sprt.games > 0 && v; },
    { timeoutMs: 30_000, what: "the sequential test and an engine problem" });
  const { llr, lower, upper, games } = p.sprt;
  const fill = Math.min(100, Math.max(0, ((llr - lower) / (upper - lower)) * 100));
  assert.equal(p.hidden, false);
  assert.deepEqual([p.llr, p.lower, p.upper, p.games, p.h0], [llr.toFixed(2), `H0 ${lower.toFixed(2)}`, `H1 ${upper.toFixed(2)}`, String(games), llr <= lower]);
  assert.deepEqual([p.lower, p.upper], ["H0 -2.94", "H1 2.94"]);
  assert.ok(Math.abs(parseFloat(p.fill) - fill) < 0.01, `bar ${p.fill}, LLR at ${fill} %`);
  assert.ok(p.problems.some((t) => t.includes("Crasher")), p.problems.join(" | "));
  await js(`document.getElementById("tab-run").click(); document.querySelector('[data-tab="overview"]')?.click();`);
  await app.screenshot("live-run-panel-sprt");

  // Reset layout: balanced, the stored keys gone.
  for (const k of ["arb-live-focus-panes", "arb-live-focus-grid", "arb-live-focus-pane-sizes"]) await js(`localStorage.setItem(arguments[0], "[]");`, k);
  await js(`document.getElementById("live-view-button").click(); document.getElementById("live-reset-layout").click();`);
  const reset = await layout();
  assert.equal(reset.state, "Balanced preset");
  assert.deepEqual(await js(`return ["${KEY}", "arb-live-focus-panes", "arb-live-focus-grid", "arb-live-focus-pane-sizes"].map((k) => localStorage.getItem(k));`), [null, null, null, null]);

  // A damaged stored value: the page loaded afresh uses the default.
  await js(`localStorage.setItem("${KEY}", '{"type":"split","axis":"x","ratio":0.5,"a":{"type":"pane","key":"board"},"b":{"type":"pane","key":"<b>"}');`);
  await app.driver.refresh();
  await waitFor(() => js(`return document.readyState === "complete";`), { what: "the reloaded page" });
  await showFocus();
  const damaged = await layout();
  assert.deepEqual([damaged.state, damaged.panes.sort()], ["Balanced preset", ["analysis", "board", "engine"]]);
});
