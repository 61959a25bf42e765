// The analytics panel's logic: cursors, panel choice, cache key,
// descriptions and the face-off card.

import assert from "node:assert/strict";
import { test } from "node:test";

import {
  cacheKey,
  cursorIndex,
  duelData,
  moveCursor,
  panelSummary,
  pvMeta,
  pvPanel,
  readPanel,
  storePanel,
} from "../../../frontend/js/analytics.js";
import { removeObsoleteKeys } from "../../../frontend/js/storage.js";

function memoryStorage(entries = {}) {
  const map = new Map(Object.entries(entries));
  return {
    map,
    getItem: (k) => (map.has(k) ? map.get(k) : null),
    setItem: (k, v) => map.set(k, String(v)),
    removeItem: (k) => map.delete(k),
  };
}

test("principal-variation cursors: open at the leaf, step and jump within the line", () => {
  const count = 8;
  let c = null;
  assert.equal(cursorIndex(c, count), 7, "8/8 at first");
  c = moveCursor(c, count, { step: -1 });
  c = moveCursor(c, count, { step: -1 });
  assert.equal(cursorIndex(c, count) + 1, 6, "back twice shows 6/8");
  c = moveCursor(c, count, { to: 0 });
  c = moveCursor(c, count, { step: -1 });
  assert.equal(cursorIndex(c, count) + 1, 1, "back at 1/8 stays there");
  c = moveCursor(c, count, { to: 99 });
  assert.equal(c, 7);
  c = moveCursor(null, count, { step: 1 });
  assert.equal(c, 7, "forward at the leaf stays there");
  assert.equal(cursorIndex(12, 3), 2, "a cursor past a shorter new line is clamped");
  assert.equal(cursorIndex(null, 0), -1);
});

test("a new ply, another game or the game's end changes the cache key; nothing else does", () => {
  const g = { game: 3, series: [{}, {}], finished: false, fen: "x", white_pv: { tokens: ["1. e4"] } };
  assert.equal(cacheKey(g), "3:2:false");
  assert.equal(cacheKey({ ...g, fen: "y", white_pv: null }), cacheKey(g));
  for (const other of [{ ...g, series: [{}, {}, {}] }, { ...g, game: 4 }, { ...g, finished: true }]) {
    assert.notEqual(cacheKey(other), cacheKey(g));
  }
});

test("the chosen panel is stored, reloaded, and an unknown stored panel opens the evaluation chart", () => {
  const storage = memoryStorage({ "arb-panels": "[\"eval\"]" });
  assert.equal(readPanel(storage), "eval");
  storePanel(storage, "pv");
  assert.equal(readPanel(storage), "pv", "choosing the principal variations survives a reload");
  storePanel(storage, "bogus");
  assert.equal(storage.getItem("arb-panel"), "pv", "an unknown panel is not stored");
  storage.setItem("arb-panel", "charts");
  assert.equal(readPanel(storage), "eval");
  removeObsoleteKeys(storage);
  assert.equal(storage.getItem("arb-panels"), null, "the obsolete key goes at start");
});

const LINE = {
  tokens: ["21. Nf3", "Nc6", "22. Bb5", "a6"],
  fens: ["f1", "f2", "f3", "f4"],
  ucis: ["g1f3", "b8c6", "f1b5", "a7a6"],
};

test("the principal-variation panel: header, position, mini board of the token looked at", () => {
  const game = {
    game: 9, white: 'A <"b">', black: "B",
    white_eval: { score_cp: 35, depth: 24, nodes: 1200000, time_ms: 1411 },
    black_eval: null,
    white_pv: { ...LINE, fens: ["8/8/8/8/8/8/8/K7 w - - 0 1", "8/8/8/8/8/8/8/1K6 w - - 0 1", "x", "8/8/8/8/8/8/8/3K4 b - - 0 1"] },
    black_pv: { tokens: [] },
  };
  const html = pvPanel(game, { white: 1, black: null });
  assert.match(html, /<span class="pv-name">A &lt;&quot;b&quot;&gt;<\/span><span class="pv-meta">d24 \+0\.35\/24 · 1\.2Mn · 850\.5kn\/s<\/span>/);
  assert.match(html, /<span class="pv-pos">2\/4<\/span>/);
  assert.match(html, /data-sq="b1" data-pc="K"/, "the board after the second token");
  assert.match(html, /class="sq [ld] lm" data-sq="b8"/, "its move marked");
  assert.match(html, /<span class="pv-tok cur" data-side="white" data-idx="1" aria-current="true">Nc6<\/span>/);
  assert.match(html, /data-side="black"><div class="pv-head"><span class="pv-name">B<\/span><span class="pv-meta">no report yet<\/span><\/div><p class="pv-none">No line yet\.<\/p>/);
  assert.match(html, /title="Back along the line">◀<\/button>/);
  assert.match(html, /title="Forward along the line">▶<\/button>/);
  const leaf = pvPanel(game, { white: null, black: null });
  assert.match(leaf, /<span class="pv-pos">4\/4<\/span>/);
  assert.match(leaf, /data-sq="d1" data-pc="K"/);
});

test("the report's meta text", () => {
  const cases = [
    [{ score_cp: 35, depth: 24, nodes: 1200000, time_ms: 1412 }, "d24 +0.35/24 · 1.2Mn · 849.9kn/s"],
    [{ mate: -2, nodes: 500 }, "d? #-2 · 500n"],
    [{ score_cp: 0, depth: 3, nodes: 0, time_ms: 10 }, "d3 0.00/3"],
    [null, "no report yet"],
  ];
  for (const [e, want] of cases) assert.equal(pvMeta(e), want, JSON.stringify(e));
});

test("panel descriptions; a mate against the reporting side reads as mated", () => {
  const game = (last) => ({ game: 12, series: [{ side: "white", cp: 10, ms: 5 }, last] });
  const cases = [
    ["pv", game({}), "Principal variations for game 12."],
    ["eval", { game: 12, series: [] }, "Eval chart for game 12; no move data yet."],
    ["speed", { game: 12 }, "NPS chart for game 12; no move data yet."],
    ["eval", game({ side: "black", mate: -4 }), "Eval chart for game 12, 2 plies; latest evaluation mated in 4 reported by black."],
    ["eval", game({ side: "black", mate: 3 }), "Eval chart for game 12, 2 plies; latest evaluation mate in 3 reported by black."],
    ["eval", game({ side: "black", cp: -35 }), "Eval chart for game 12, 2 plies; latest evaluation -0.35 pawns reported by black."],
    ["eval", game({ side: "black", book: true, ms: 0 }), "Eval chart for game 12, 2 plies; latest evaluation unavailable."],
    ["depth", game({ side: "black", depth: 21 }), "Depth chart for game 12, 2 plies; latest depth 21."],
    ["depth", game({ side: "black" }), "Depth chart for game 12, 2 plies; latest depth unavailable."],
    ["time", game({ side: "black", ms: 61500 }), "Time chart for game 12, 2 plies; latest move time 1:01."],
    ["speed", game({ side: "black", nodes: 2000000, ms: 1000 }), "NPS chart for game 12, 2 plies; latest speed 2.0M nodes per second."],
    ["speed", game({ side: "black", nodes: 0, ms: 1000 }), "NPS chart for game 12, 2 plies; latest speed unavailable nodes per second."],
  ];
  for (const [kind, g, want] of cases) assert.equal(panelSummary(kind, g), want, want);
});

test("the face-off card turns both engines to White's point of view and reads the standings", () => {
  const game = {
    game: 2, ply: 41, white: "Alpha", black: "Beta",
    white_eval: { score_cp: 35, depth: 20, seldepth: 31, nodes: 2500000, time_ms: 1000 },
    black_eval: { score_cp: 40, depth: 18 },
    white_clock_ms: 61000, black_clock_ms: null,
    series: [{ side: "white", ms: 900 }, { side: "black", ms: 1234 }, { side: "white", ms: 2010 }],
  };
  const snap = { standings: [{ name: "Alpha", points: 3.5, elo: 41.6 }, { name: "Beta", points: 2, elo: null }] };
  const d = duelData(game, snap);
  assert.equal(d.moveLabel, "G20.5");
  assert.deepEqual(d.white, {
    name: "Alpha", eval: "+0.35", depth: "20/31", speed: "2.5Mnps", nodes: "2.5M", time: "2.01s", clock: "1:01", score: "3.5 (42)",
  });
  assert.deepEqual(d.black, {
    name: "Beta", eval: "-0.40", depth: "18/–", speed: "—", nodes: "—", time: "1.23s", clock: "—", score: "2.0 (—)",
  });
  const cases = [
    [{ mate: 3 }, "white", "+#3"],
    [{ mate: 3 }, "black", "−#3"],
    [{ mate: -2 }, "black", "+#2"],
    [{ score_cp: 0 }, "black", "+0.00"],
    [{ score_cp: -10 }, "black", "+0.10"],
    [null, "white", "—"],
  ];
  for (const [e, side, want] of cases) {
    assert.equal(duelData({ ...game, [`${side}_eval`]: e }, snap)[side].eval, want, `${side} ${JSON.stringify(e)}`);
  }
  const bare = duelData({ game: 1, white: "A", black: "B" }, {});
  assert.deepEqual(Object.values(bare.white).slice(1), ["—", "—", "—", "—", "—", "—", "—"]);
  assert.equal(bare.moveLabel, "G0.0");
});
