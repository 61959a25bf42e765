// Movetext, the review's move list and its boards against an outside move
// generator: real games of two engine runs (one from the initial position
// with book moves, one from EPD starts with Black to move), taken as the back
// end recorded them, replayed by the oracle from the run's games.pgn.

import assert from "node:assert/strict";
import { test } from "node:test";

import { movetext } from "../../../frontend/js/movetext.js";
import { reviewBoard, reviewMovetext } from "../../../frontend/js/review.js";
import {
  liveGame,
  loadChess,
  markupSquares,
  markupTokens,
  NO_ORACLE,
  oracleReplay,
  oracleSquares,
  readPgn,
  readReviews,
  RUNS,
} from "../support/games.mjs";

const Chess = loadChess();

test("movetext numbers by the real mover and works the first number back from the FEN", () => {
  const series = (...sides) => sides.map((side) => ({ side, book: false }));
  const cases = [
    { name: "EPD start, Black to move at 10", game: { fen: "8/8/8/8/8/8/8/8 b - - 0 11", sans: ["Nf6", "h3"], series: series("black", "white") },
      want: "10… Nf6 11. h3" },
    { name: "one series point too many: alternate from White", game: { fen: "x x x x x 11", sans: ["Nf6", "h3"], series: series("black", "white", "black") },
      want: "10. Nf6 h3" },
    { name: "no series", game: { fen: "8/8/8/8/8/8/8/8 w - - 0 3", sans: ["e4", "e5", "Nf3", "Nc6"] }, want: "1. e4 e5 2. Nf3 Nc6" },
    { name: "no fullmove number", game: { fen: "8/8/8/8/8/8/8/8 w - -", sans: ["e4", "e5"], series: series("white", "black") }, want: "1. e4 e5" },
    { name: "fullmove too small for the moves", game: { fen: "8/8/8/8/8/8/8/8 w - - 0 1", sans: ["e4", "e5"], series: series("white", "black") }, want: "1. e4 e5" },
    { name: "nothing yet", game: { fen: "8/8/8/8/8/8/8/8 w - - 0 1", sans: [], series: [] }, want: "" },
    { name: "no game at all", game: null, want: "" },
  ];
  for (const c of cases) assert.equal(markupTokens(movetext(c.game)).join(" "), c.want, c.name);
  const marked = movetext({ fen: "x x x x x 2", sans: ["e4", "<b>"], series: [{ side: "white", book: true }, { side: "black" }] });
  assert.equal(marked, '<span class="mn">1.</span> <span class="bk">e4</span> &lt;b&gt;', "book plies muted, SANs escaped");
});

for (const run of RUNS) {
  test(`${run}: numbering and every drawn position equal the oracle's`, { skip: Chess ? false : NO_ORACLE }, () => {
    const pgn = new Map(readPgn(run).map((g) => [Number(g.tags.GameNumber), g]));
    const reviews = readReviews(run);
    assert.ok(reviews.length >= 3, "the fixture holds several games");
    for (const g of reviews) {
      const name = `${run} game ${g.game}`;
      const p = pgn.get(g.game);
      assert.ok(p, `${name} is in games.pgn`);
      assert.deepEqual(g.plies.map((x) => x.san), p.sans, `${name}: the log and the PGN hold the same moves`);
      const oracle = oracleReplay(Chess, p);

      assert.deepEqual(markupTokens(reviewMovetext(g, 0)), oracle.tokens, `${name}: review move list`);
      assert.deepEqual(markupTokens(movetext(liveGame(g))), oracle.tokens, `${name}: live movetext`);
      // Part-way through, the live FEN's fullmove number is all there is to go on.
      for (const k of [1, 2, 3, Math.floor(g.plies.length / 2)]) {
        const partial = oracleReplay(Chess, { tags: p.tags, sans: p.sans.slice(0, k) });
        assert.deepEqual(markupTokens(movetext(liveGame(g, k))), partial.tokens, `${name}: live movetext after ${k} plies`);
      }

      for (let idx = 0; idx <= g.plies.length; idx++) {
        const want = oracleSquares(oracle.boards[idx]);
        for (const flip of [false, true]) {
          const drawn = markupSquares(reviewBoard(g, idx, flip));
          assert.equal(drawn.length, 64);
          const got = Object.fromEntries(drawn.filter(([, pc]) => pc).map(([sq, pc]) => [sq, pc]));
          assert.deepEqual(got, want, `${name}: position ${idx}${flip ? " flipped" : ""}`);
        }
      }
    }
  });
}
