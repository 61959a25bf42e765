// The Live workspace's model: filters, sorts, the navigable games with a
// finished game held for ten seconds, the selection rule and the texts.

import assert from "node:assert/strict";
import { test } from "node:test";

import {
  activeFilterCount,
  boardLabel,
  clearedFilters,
  countText,
  createLiveSelection,
  emptyStateText,
  engineProblems,
  filterLiveGames,
  filtersMenuLabel,
  listCells,
  liveGameEvalMagnitude,
  passesFilters,
  readFilters,
  runFacts,
  sortLiveGames,
  sprtView,
} from "../../../frontend/js/live.js";

function memoryStorage(init = {}) {
  const map = new Map(Object.entries(init));
  return {
    map,
    getItem: (k) => (map.has(k) ? map.get(k) : null),
    setItem: (k, v) => map.set(k, String(v)),
    removeItem: (k) => map.delete(k),
  };
}

const game = (over = {}) => ({
  game: 1, round: 1, white: "Alpha", black: "Beta", fen: "8/8/8/8/8/8/8/8 w - - 0 1", ply: 10, turn: "white",
  white_clock_ms: 60000, black_clock_ms: 60000, white_eval: null, black_eval: null, finished: false,
  result: null, reason: null, last_move: null, ...over,
});

const NO_FILTERS = {};

test("each filter keeps or drops a game", () => {
  const trouble = game({
    game: 12, round: 3, opening: "Sicilian Najdorf",
    white_clock_ms: 9999, black_clock_ms: 200000,
    white_eval: { score_cp: 300 }, black_eval: { score_cp: -250 },
  });
  const snap = {
    incidents: [
      { game: 12, severity: "warning", code: "slow" },
      { game: 7, severity: "critical", code: "stall" },
    ],
  };
  const cases = [
    [{ "live-time-filter": true }, trouble, true],
    [{ "live-decisive-filter": true }, trouble, true],
    [{ "live-time-filter": true }, game({ white_clock_ms: 10001, black_clock_ms: null }), false],
    [{ "live-time-filter": true }, game({ white_clock_ms: 10000 }), true],
    [{ "live-time-filter": true }, game({ white_clock_ms: null, black_clock_ms: null }), false],
    [{ "live-decisive-filter": true }, game({ white_eval: { mate: 3 } }), true],
    [{ "live-decisive-filter": true }, game({ white_eval: { score_cp: 299 }, black_eval: { score_cp: -120 } }), false],
    [{ "live-search": "  ALP " }, game(), true],
    [{ "live-search": "12" }, trouble, true],
    [{ "live-search": "gamma" }, game(), false],
    [{ "live-engine-filter": "Beta" }, game(), true],
    [{ "live-engine-filter": "beta" }, game(), false],
    [{ "live-round-filter": "3" }, trouble, true],
    [{ "live-round-filter": "2" }, trouble, false],
    [{ "live-round-filter": "0" }, trouble, true],
    [{ "live-status-filter": "finished" }, game(), false],
    [{ "live-status-filter": "finished" }, game({ finished: true }), true],
    [{ "live-status-filter": "active" }, game({ finished: true }), false],
    [{ "live-opening-filter": "najdorf" }, trouble, true],
    [{ "live-opening-filter": "najdorf" }, game(), false],
    [{ "live-warning-filter": true }, trouble, true],
    [{ "live-stalled-filter": true }, trouble, false],
    [{ "live-stalled-filter": true, "live-warning-filter": true }, game({ game: 7 }), true],
    [{ "live-warning-filter": true }, game({ game: 8 }), false],
  ];
  for (const [filters, g, keep] of cases) {
    assert.equal(passesFilters(g, snap, filters), keep, JSON.stringify(filters) + ` game ${g.game}`);
  }
});

test("evaluation magnitude takes the larger report, mates counting 1000 less their distance", () => {
  const cases = [
    [{ white_eval: { mate: 3 } }, 997],
    [{ white_eval: { mate: -3 }, black_eval: { score_cp: 50 } }, 997],
    [{ white_eval: { mate: 5000 } }, 1],
    [{ white_eval: { score_cp: 300 }, black_eval: { score_cp: -250 } }, 300],
    [{ white_eval: { depth: 12 } }, 0],
    [{}, 0],
  ];
  for (const [over, want] of cases) assert.equal(liveGameEvalMagnitude(game(over)), want, JSON.stringify(over));
});

test("each sort ends on the game number; games without clocks or evaluations go last", () => {
  const games = [
    game({ game: 4, round: 2, white: "Zed", black: "Yak", ply: 30, white_clock_ms: null, black_clock_ms: null }),
    game({ game: 2, round: 1, white: "Mid", black: "Beta", ply: 30, white_clock_ms: 5000, white_eval: { score_cp: 40 } }),
    game({ game: 3, round: 2, white: "alpha", black: "Omega", ply: 12, white_clock_ms: null, black_clock_ms: null, black_eval: { mate: 2 } }),
    game({ game: 1, round: 1, white: "Beta", black: "Delta", ply: 5, white_clock_ms: 5000, black_eval: { score_cp: -40 } }),
  ];
  const cases = [
    ["game", [1, 2, 3, 4]],
    ["clock", [1, 2, 3, 4]],
    ["eval", [3, 1, 2, 4]],
    ["recent", [2, 4, 3, 1]],
    ["engine", [3, 1, 2, 4]],
    ["round", [1, 2, 3, 4]],
    ["nonsense", [1, 2, 3, 4]],
  ];
  for (const [sort, want] of cases) {
    assert.deepEqual(sortLiveGames(games, sort).map((g) => g.game), want, sort);
  }
});

test("the count text and the active-filter count", () => {
  assert.equal(countText("grid", 8, 12, 12), "12 games · first 8 boards shown");
  assert.equal(countText("list", 12, 12, 12), "12 games");
  assert.equal(countText("grid", 1, 1, 1), "1 game");
  assert.equal(countText("list", 3, 3, 5), "3 of 5 games");
  assert.equal(countText("grid", 0, 0, 0), "0 games");

  const filters = {
    "live-search": "alpha", "live-engine-filter": "Beta", "live-round-filter": "", "live-status-filter": "active",
    "live-opening-filter": "  ", "live-warning-filter": true, "live-stalled-filter": false, "live-time-filter": true,
    "live-decisive-filter": false,
  };
  assert.equal(activeFilterCount(filters), 4);
  assert.equal(filtersMenuLabel(4), "4 active filters");
  assert.equal(activeFilterCount({ "live-search": "x" }), 0);
  assert.equal(filtersMenuLabel(0), "No active filters");
});

test("stored filters load, unknown values fall back, clearing keeps the search", () => {
  const storage = memoryStorage({
    "arb-live-search": "alp", "arb-live-round-filter": "abc", "arb-live-status-filter": "bogus",
    "arb-live-time-filter": "true", "arb-live-warning-filter": "yes", "arb-live-engine-filter": "<b>x",
  });
  const filters = readFilters(storage);
  assert.equal(filters["live-search"], "alp");
  assert.equal(filters["live-round-filter"], "");
  assert.equal(filters["live-status-filter"], "");
  assert.equal(filters["live-time-filter"], true);
  assert.equal(filters["live-warning-filter"], false);
  assert.equal(filters["live-engine-filter"], "<b>x");
  const cleared = clearedFilters(storage, filters);
  assert.equal(cleared["live-search"], "alp");
  assert.equal(cleared["live-time-filter"], false);
  assert.equal(cleared["live-engine-filter"], "");
  assert.deepEqual([...storage.map.keys()], ["arb-live-search"]);
});

test("a finished selected game stays navigable for ten seconds with its result from recent", () => {
  let now = 1000;
  const storage = memoryStorage({ "arb-live-selected-game": "5" });
  const sel = createLiveSelection({ storage, poll: () => {}, now: () => now });
  const live = [game({ game: 4 }), game({ game: 5, result: null })];
  assert.deepEqual(sel.navigable({ live }).map((g) => g.game), [4, 5]);
  assert.equal(sel.holdEndsAt(), null, "a live game is not held");

  const after = { live: [game({ game: 4 })], recent: [{ game: 5, result: "1-0", reason: "checkmate" }] };
  now += 9999;
  const held = sel.navigable(after);
  assert.deepEqual(held.map((g) => g.game), [4, 5]);
  assert.equal(held[1].finished, true);
  assert.equal(held[1].result, "1-0");
  assert.equal(held[1].reason, "checkmate");
  assert.equal(sel.selectedOf(held).game, 5);
  // the page's timer for a run that sends nothing new
  assert.equal(sel.holdEndsAt(), 1000 + 10_000);

  // Not in recent: not held.
  assert.deepEqual(sel.navigable({ live: after.live, recent: [] }).map((g) => g.game), [4]);

  now += 2;
  assert.deepEqual(sel.navigable(after).map((g) => g.game), [4]);
  assert.equal(sel.holdEndsAt(), null);
  assert.equal(sel.reconcile(sel.navigable(after)), 4);
});

test("the selection rule asks for a fresh snapshot only when a selection existed", () => {
  const cases = [
    // stored, games, polls, selected after
    ["9", [3, 4], 1, 3],
    [null, [3, 4], 0, 3],
    ["4", [3, 4], 0, 4],
    ["9", [], 0, 9],
    ["abc", [3], 0, 3],
    ["0", [3], 0, 3],
  ];
  for (const [stored, numbers, polls, want] of cases) {
    const storage = memoryStorage(stored === null ? {} : { "arb-live-selected-game": stored });
    let calls = 0;
    const sel = createLiveSelection({ storage, poll: () => calls++ });
    const nav = sel.navigable({ live: numbers.map((n) => game({ game: n })) });
    assert.equal(sel.reconcile(nav), want, `stored ${stored}`);
    assert.equal(calls, polls, `stored ${stored}`);
    assert.equal(storage.getItem("arb-live-selected-game"), String(want));
  }
});

test("selecting refuses what is not a game number and polls only on a change", () => {
  const storage = memoryStorage();
  let calls = 0;
  const sel = createLiveSelection({ storage, poll: () => calls++ });
  assert.equal(sel.select("x"), false);
  assert.equal(sel.select(null), false);
  assert.equal(sel.select(2.5), false);
  assert.equal(sel.selected, null);
  assert.equal(sel.select("7"), true);
  assert.equal(calls, 1);
  assert.equal(sel.select(7), false);
  assert.equal(calls, 1);
  assert.equal(sel.select(8, false), true);
  assert.equal(calls, 1);
  assert.equal(storage.getItem("arb-live-selected-game"), "8");
});

test("filtered games of a snapshot, and the texts of rows and cards shown literally", () => {
  const hostile = `<img src=x onerror=alert(1)>`;
  const g = game({
    game: 3, white: hostile, black: `"'><b>x`, white_eval: { score_cp: 35, depth: 20 }, black_eval: { mate: -4, depth: 22 },
    white_clock_ms: 8000, last_move: "e2e4",
  });
  const snap = { live: [g], incidents: [] };
  assert.deepEqual(filterLiveGames(snap.live, snap, NO_FILTERS, "game"), [g]);
  assert.deepEqual(listCells(g, snap), [
    "#3", "1", hostile, "8.0s", `"'><b>x`, "1:00", "10", "+0.35/20 / #-4", "22", "e2e4", "Time trouble",
  ]);
  assert.equal(boardLabel(g), `Game 3: ${hostile} versus "'><b>x. white to move. Last move e2e4.`);
  const done = game({ finished: true, result: "0-1", reason: "resignation" });
  assert.equal(boardLabel(done), "Game 1: Alpha versus Beta. 0-1 resignation.");
  assert.equal(listCells(done, snap)[10], "0-1 resignation");
  const bare = game({ white_clock_ms: null, black_clock_ms: null });
  assert.deepEqual(listCells(bare, snap).slice(7), ["—", "—", "—", "white to move"]);
  const statuses = [
    [[{ game: 1, severity: "info", code: "stall" }, { game: 1, severity: "warning", code: "x" }], "Stalled"],
    [[{ game: 1, severity: "critical", code: "x" }], "Warning"],
  ];
  for (const [incidents, want] of statuses) assert.equal(listCells(game(), { incidents })[10], want);
});

test("empty states in order", () => {
  const cases = [
    [{ live: [game()] }, "No live games match the current filters."],
    [{ live: [], running: true, paused: true, stopping: true }, "Tournament paused. Resume to start the next game."],
    [{ live: [], running: true, stopping: true }, "Stopping after active games finish. No new games will start."],
    [{ live: [], running: true }, "Preparing the next game. The tournament is still running."],
    [{ live: [], finished: true }, "Tournament finished. Review the final result in Results."],
    [{}, "No games in progress. Configure engines in Setup and press Start."],
  ];
  for (const [snap, want] of cases) assert.equal(emptyStateText(snap), want);
});

test("run panel facts, score and pentanomial rows, the test box and engine problems", () => {
  const snap = {
    event_name: "", format: "gauntlet", seed: 0, completed: 6, planned_games: 10, participants: ["A", "B"],
    wins: 3, losses: 1, draws: 2, pentanomial: [0, 1, 1, 1, 0], stop_cause: "operator",
  };
  assert.deepEqual(runFacts(snap), [
    ["Event", "—"], ["Format", "gauntlet"], ["Seed", "—"], ["Games", "6 / 10"],
    ["A score", "3 - 1 - 2  (66.7%)"], ["Ptnml(0-2)", "[0, 1, 1, 1, 0]"], ["Stop cause", "operator"],
  ]);
  const before = runFacts({ participants: ["A", "B"], seed: 42, completed: 0 });
  assert.deepEqual(before.slice(2), [["Seed", "42"], ["Games", "0"], ["A score", "0 - 0 - 0  (—)"], ["Ptnml(0-2)", "[0, 0, 0, 0, 0]"]]);
  assert.equal(runFacts({ participants: ["A", "B", "C"] }).length, 4);

  const cases = [
    [{ llr: 0, lower: -2.94, upper: 2.94, games: 40 }, 50, ""],
    [{ llr: 3.1, lower: -2.94, upper: 2.94, games: 90 }, 100, "near-h1"],
    [{ llr: -2.94, lower: -2.94, upper: 2.94, games: 90 }, 0, "near-h0"],
    [{ llr: 0.5, lower: 0, upper: 0, games: 1 }, 50, "near-h1"],
  ];
  for (const [sprt, fill, mark] of cases) {
    const v = sprtView(sprt);
    assert.equal(v.fill, fill, JSON.stringify(sprt));
    assert.equal(v.mark, mark, JSON.stringify(sprt));
  }
  const texts = sprtView({ llr: 1.234, lower: -2.94, upper: 2.94, games: 40 });
  assert.ok(Math.abs(texts.fill - 70.986) < 0.001);
  assert.deepEqual([texts.llr, texts.lower, texts.upper, texts.games], ["1.23", "H0 -2.94", "H1 2.94", "40"]);
  assert.equal(sprtView(null), null);

  const errors = Array.from({ length: 45 }, (_, i) => `e${i}`);
  const shown = engineProblems(errors);
  assert.equal(shown.length, 40);
  assert.equal(shown[0], "e44");
  assert.equal(shown[39], "e5");
});
