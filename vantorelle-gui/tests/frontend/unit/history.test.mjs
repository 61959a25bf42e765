// Recorded runs as rows and run choices, and comparison reports as the
// result area's lines.

import assert from "node:assert/strict";
import { test } from "node:test";

import {
  CHOOSE_RUN,
  compareOptions,
  compareRequest,
  comparisonModel,
  historyProgress,
  historyRows,
  runChoiceLabel,
} from "../../../frontend/js/history.js";

const finished = {
  run_dir: "/t/20260101-a",
  event_name: "Gauntlet",
  format: "round_robin",
  participants: ["stockfish", "fairymax"],
  updated_ms: 1767225600000,
  completed_games: 40,
  planned_games: 40,
  status: "finished",
};
const unfinished = { ...finished, run_dir: "/t/20260102-b", event_name: "", completed_games: 12, status: "unfinished" };
const empty = { run_dir: "/t/c", event_name: "x", participants: [], completed_games: 0, planned_games: null, status: "empty" };

test("progress is the completed count alone without a planned count, else both", () => {
  const cases = [
    [{ completed_games: 12, planned_games: null }, "12 games"],
    [{ completed_games: 12 }, "12 games"],
    [{ completed_games: 12, planned_games: 40 }, "12 / 40"],
    [{ completed_games: 0, planned_games: 0 }, "0 / 0"],
    [{}, "0 games"],
  ];
  for (const [entry, want] of cases) assert.equal(historyProgress(entry), want, JSON.stringify(entry));
});

test("run choices are labelled by event name, or Tournament, and progress", () => {
  assert.equal(runChoiceLabel(finished), "Gauntlet · 40 / 40");
  assert.equal(runChoiceLabel(unfinished), "Tournament · 12 / 40");
  assert.equal(runChoiceLabel({ completed_games: 3, planned_games: null }), "Tournament · 3 games");
  assert.equal(runChoiceLabel({ ...finished, event_name: "<img src=x onerror=alert(1)>" }),
    "<img src=x onerror=alert(1)> · 40 / 40", "outside text stays literal");
});

test("rows keep the store's order with fallbacks, pills and Resume only for unfinished runs", () => {
  const rows = historyRows([finished, unfinished, empty, null]);
  assert.deepEqual(rows.map((r) => r.dir), ["/t/20260101-a", "/t/20260102-b", "/t/c"]);
  assert.deepEqual(rows.map((r) => r.name), ["Gauntlet", "Tournament", "x"]);
  assert.deepEqual(rows.map((r) => r.participants), ["stockfish vs fairymax", "stockfish vs fairymax", "—"]);
  assert.deepEqual(rows.map((r) => r.status), ["Finished", "Unfinished", "Empty"]);
  assert.deepEqual(rows.map((r) => r.statusClass), ["pill good", "pill warn", "pill"]);
  assert.deepEqual(rows.map((r) => r.resumable), [false, true, false]);
  assert.equal(rows[0].activity, new Date(1767225600000).toLocaleString());
  assert.deepEqual(historyRows(undefined), []);
});

test("choices list every run after the empty choice and keep a still listed selection", () => {
  const all = [finished, unfinished];
  const cases = [
    ["/t/20260102-b", "/t/20260102-b"],
    ["/t/gone", ""],
    ["", ""],
    [undefined, ""],
  ];
  for (const [selected, want] of cases) {
    const { options, value } = compareOptions(all, selected);
    assert.equal(value, want, String(selected));
    assert.deepEqual(options.map((o) => o.value), ["", "/t/20260101-a", "/t/20260102-b"]);
    assert.equal(options[0].label, CHOOSE_RUN);
  }
  assert.deepEqual(compareOptions([], "/t/x"), { options: [{ value: "", label: CHOOSE_RUN }], value: "" });
});

test("a comparison needs both runs; the anchor is trimmed or null; the same run twice is sent as asked", () => {
  const cases = [
    [["", "/b", ""], null],
    [["/a", "", "x"], null],
    [[undefined, undefined, undefined], null],
    [["/a", "/b", ""], { baseline: "/a", current: "/b", anchor: null }],
    [["/a", "/b", "   "], { baseline: "/a", current: "/b", anchor: null }],
    [["/a", "/b", "  stockfish "], { baseline: "/a", current: "/b", anchor: "stockfish" }],
    [["/a", "/a", null], { baseline: "/a", current: "/a", anchor: null }],
  ];
  for (const [args, want] of cases) assert.deepEqual(compareRequest(...args), want, JSON.stringify(args));
});

const report = {
  verdict: "pass",
  anchor: "stockfish",
  baseline: { score: 0.5, games: 8 },
  current: { score: 0.4375, games: 8 },
  signals: [
    { metric: "score", status: "stable", detail: "-6.25 points, within noise" },
    { metric: "nps", status: "inconclusive", detail: "hardware differs" },
  ],
  config_differences: [{ performance_relevant: true }, { performance_relevant: false }, {}],
  warnings: ["baseline <b>log</b> truncated"],
};

test("the result shows scores with two decimals, one line per signal, the change count and warnings", () => {
  const m = comparisonModel(report);
  assert.equal(m.score, "Baseline 50.00% (8 games); current 43.75% (8 games).");
  assert.deepEqual(m.signals, ["stable: score — -6.25 points, within noise", "inconclusive: nps — hardware differs"]);
  assert.equal(m.config, "3 configuration change(s), 1 performance-relevant.");
  assert.deepEqual(m.warnings, ["Warning: baseline <b>log</b> truncated"]);
  const bare = comparisonModel({ verdict: "pass", anchor: "a", baseline: { score: 1, games: 2 }, current: { score: 0, games: 2 } });
  assert.equal(bare.score, "Baseline 100.00% (2 games); current 0.00% (2 games).");
  assert.deepEqual([bare.signals, bare.warnings, bare.config], [[], [], "0 configuration change(s), 0 performance-relevant."]);
});

test("each verdict has its heading, and only a regression marks the result as an error", () => {
  const cases = [
    ["pass", "No regression detected for stockfish", false],
    ["regression", "Regression detected for stockfish", true],
    ["inconclusive", "Comparison inconclusive for stockfish", false],
  ];
  for (const [verdict, heading, error] of cases) {
    const m = comparisonModel({ ...report, verdict });
    assert.equal(m.heading, heading);
    assert.equal(m.error, error, verdict);
  }
});
