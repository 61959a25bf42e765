// Boards from FENs and the short texts beside them.

import assert from "node:assert/strict";
import { test } from "node:test";

import { boardHtml, GLYPH, lastMoveSquares, loadBoardPrefs, parsePlacement, pieceSymbolsSvg } from "../../../frontend/js/board.js";
import { clock, eloText, evalText, fmtN, signed } from "../../../frontend/js/texts.js";
import { markupSquares } from "../support/games.mjs";

const START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
const pieces = (squares) => Object.fromEntries(squares.filter((s) => s.piece).map((s) => [s.name, s.piece]));

test("placement fields read into 64 squares, damaged ones as far as they go", () => {
  const cases = [
    { name: "eight empty ranks", fen: "8/8/8/8/8/8/8/8 w - - 0 1", want: {} },
    { name: "seven ranks leave the first rank empty", fen: "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP", want: {
      a8: "r", b8: "n", c8: "b", d8: "q", e8: "k", f8: "b", g8: "n", h8: "r",
      a7: "p", b7: "p", c7: "p", d7: "p", e7: "p", f7: "p", g7: "p", h7: "p",
      a2: "P", b2: "P", c2: "P", d2: "P", e2: "P", f2: "P", g2: "P", h2: "P" } },
    { name: "4P: a pawn on the fifth square, three empty after it", fen: "8/8/8/4P/8/8/8/8 b - - 0 1", want: { e5: "P" } },
    { name: "too long a rank is cut at eight squares", fen: "ppppppppp/8/8/8/8/8/8/8", want: {
      a8: "p", b8: "p", c8: "p", d8: "p", e8: "p", f8: "p", g8: "p", h8: "p" } },
    { name: "a digit past the rank's end is cut", fen: "7p9/8/8/8/8/8/8/8", want: { h8: "p" } },
    { name: "no FEN at all", fen: null, want: {} },
    { name: "empty text", fen: "", want: {} },
  ];
  for (const c of cases) {
    const squares = parsePlacement(c.fen);
    assert.equal(squares.length, 64, c.name);
    assert.deepEqual(pieces(squares), c.want, c.name);
  }
  const sq = parsePlacement(START);
  assert.deepEqual([sq[0].name, sq[0].dark, sq[7].name, sq[7].dark, sq[56].name, sq[56].dark, sq[63].name, sq[63].dark],
    ["a8", false, "h8", true, "a1", true, "h1", false], "a1 is dark, h1 light");
});

test("flip reverses the squares and the coordinates follow it", () => {
  const cases = [
    { flip: false, order: ["a8", "h8", "a1", "h1"], files: "abcdefgh", ranks: "87654321" },
    { flip: true, order: ["h1", "a1", "h8", "a8"], files: "hgfedcba", ranks: "12345678" },
  ];
  for (const c of cases) {
    const html = boardHtml(START, null, { flip: c.flip, coords: true });
    const names = markupSquares(html).map(([n]) => n);
    assert.deepEqual([names[0], names[7], names[56], names[63]], c.order);
    const files = [...html.matchAll(/<span class="co co-f">([a-h])<\/span>/g)].map((m) => m[1]).join("");
    const ranks = [...html.matchAll(/<span class="co co-r">([1-8])<\/span>/g)].map((m) => m[1]).join("");
    assert.equal(files, c.files, "file letters along the bottom");
    assert.equal(ranks, c.ranks, "rank digits down the left side");
  }
  assert.doesNotMatch(boardHtml(START, null, {}), /class="co/, "no coordinates unless asked");
});

test("the last move marks its two squares, promotions included; anything else marks none", () => {
  const marked = (uci) => [...boardHtml(START, uci).matchAll(/class="sq [ld] lm" data-sq="(..)"/g)].map((m) => m[1]).sort();
  assert.deepEqual(marked("e2e4"), ["e2", "e4"]);
  assert.deepEqual(marked("a7a8q"), ["a7", "a8"]);
  for (const bad of [null, "", "e2", "z9e4", "0000", 42]) assert.deepEqual(marked(bad), [], String(bad));
  assert.deepEqual(lastMoveSquares("g1f3"), ["g1", "f3"]);
});

test("pieces are drawn by the chosen style; unknown letters draw nothing and reach no markup", () => {
  const svg = boardHtml("4k3/8/8/8/8/8/8/4K2x w - - 0 1", null, { pieces: "svg" });
  assert.match(svg, /data-sq="e1" data-pc="K"><svg class="pc"[^>]*><use href="#pc-wK"><\/use><\/svg>/);
  assert.match(svg, /data-sq="e8" data-pc="k"><svg class="pc"[^>]*><use href="#pc-bK">/);
  assert.match(svg, /data-sq="h1"><\/div>/, "an unknown letter leaves its square empty");
  const text = boardHtml("4k3/8/8/8/8/8/8/4K3 w - - 0 1", null, { pieces: "text" });
  assert.match(text, /data-sq="e1" data-pc="K"><span class="pc-t w" aria-hidden="true">♔<\/span>/);
  assert.match(text, /data-sq="e8" data-pc="k"><span class="pc-t b" aria-hidden="true">♔<\/span>/);
  const hostile = boardHtml('<img"/8/8/8/8/8/8/8', null, {});
  assert.doesNotMatch(hostile, /<img|"\/|data-pc="</, "outside text never becomes markup");
  assert.equal(markupSquares(hostile).length, 64);
});

test("the stored piece style is read when a board is drawn", () => {
  const storage = new Map([["arb-pieces", "text"], ["arb-board", "green"]]);
  const api = { getItem: (k) => storage.get(k) ?? null };
  assert.deepEqual({ ...loadBoardPrefs(api) }, { theme: "green", pieces: "text" });
  assert.match(boardHtml("K7/8/8/8/8/8/8/8", null), /pc-t w/);
  storage.set("arb-pieces", "wooden");
  storage.set("arb-board", "purple");
  assert.deepEqual({ ...loadBoardPrefs(api) }, { theme: "brown", pieces: "svg" }, "unknown values give the defaults");
  assert.match(boardHtml("K7/8/8/8/8/8/8/8", null), /#pc-wK/);
});

test("the symbol block holds the twelve drawn pieces in both inks", () => {
  const svg = pieceSymbolsSvg();
  const ids = [...svg.matchAll(/<symbol id="(pc-[wb][KQRBNP])" viewBox="0 0 48 48">/g)].map((m) => m[1]);
  assert.equal(ids.length, 12);
  assert.equal(new Set(ids).size, 12);
  assert.match(svg, /id="pc-wP" viewBox="0 0 48 48"><g fill="#fffaf0" stroke="#26313c" stroke-width="1.8"/);
  assert.match(svg, /id="pc-bP" viewBox="0 0 48 48"><g fill="#26313c" stroke="#fffaf0"/);
  assert.equal(Object.keys(GLYPH).join(""), "KQRBNP");
});

test("clock texts", () => {
  const cases = [[59949, "59.9s"], [59999, "59.9s"], [60000, "1:00"], [4530000, "75:30"], [4503000, "75:03"],
    [9400, "9.4s"], [-5, "0.0s"], [0, "0.0s"], [null, "—"], [undefined, "—"], [NaN, "—"]];
  for (const [ms, want] of cases) assert.equal(clock(ms), want, String(ms));
});

test("evaluation texts keep the mover's point of view", () => {
  const cases = [
    [{ score_cp: 0, depth: 0 }, "0.00"],
    [{ mate: -3 }, "#-3"],
    [{ mate: 5, score_cp: 120, depth: 30 }, "#5"],
    [{ score_cp: 35, depth: 24 }, "+0.35/24"],
    [{ score_cp: -120 }, "-1.20"],
    [{ depth: 12 }, ""],
    [null, ""],
  ];
  for (const [e, want] of cases) assert.equal(evalText(e), want, JSON.stringify(e));
  assert.deepEqual([signed(0), signed(1.234), signed(-3)], ["+0.00", "+1.23", "-3.00"]);
});

test("Elo texts: stats only, no infinity before there is a score", () => {
  const cases = [
    [null, "—"],
    [{}, "—"],
    [{ score: null, elo: null, elo_error: null }, "—"],
    [{ score: 1, elo: null }, "+∞ Elo"],
    [{ score: 0, elo: null }, "−∞ Elo"],
    [{ score: 0.5, elo: 12.5, elo_error: null }, "+12.50 Elo"],
    [{ score: 0.5, elo: 12.5, elo_error: 5.5 }, "+12.50 ± 5.50 Elo"],
    [{ score: 0.49, elo: -3, elo_error: 8 }, "-3.00 ± 8.00 Elo"],
  ];
  for (const [stats, want] of cases) assert.equal(eloText(stats), want, JSON.stringify(stats));
});

test("compact counts", () => {
  const cases = [[0, "0"], [999.4, "999"], [1000, "1.0k"], [850000, "850.0k"], [1200000, "1.2M"], [null, "—"]];
  for (const [v, want] of cases) assert.equal(fmtN(v), want, String(v));
});
