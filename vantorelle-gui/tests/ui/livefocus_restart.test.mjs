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
import { focusHelpers, KEY } from "./focus_support.mjs";
import { FOCUS_PRESETS, moveFocusPane } from "../../frontend/js/focuslayout.js";

const skip = enginesInstalled ? false : "stockfish or fairymax is not installed";

// The crashing engine loses every game, so the test heads for its lower
// bound; it thinks three seconds a move, so the match is still running
// while the layout is checked and the page does not turn to Results then.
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
args = ["--crash-at", "2", "--move-ms", "3000"]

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

const { js, key, layout, showFocus } = focusHelpers(app);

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
