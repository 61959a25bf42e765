// Movetext numbered by the side that really moved: a game may start from
// any position, Black to move included.

import { esc } from "./dom.js";

// The FEN's sixth field as a number, or null.
export function fullmoveOf(fen) {
  const field = typeof fen === "string" ? fen.trim().split(/\s+/)[5] : undefined;
  if (field === undefined || !/^[0-9]+$/.test(field)) return null;
  return Number(field);
}

// The numbered tokens of a list of moves: {number: "12."} or {number: "12…"}
// before a move, {ply: i} for the move at index i. sides[i] is "white" or
// "black"; a white move carries its number, a first move by Black its number
// and an ellipsis, and a black move ends the move pair.
export function numberTokens(sides, first) {
  const tokens = [];
  let n = first;
  sides.forEach((side, i) => {
    if (side === "black") {
      if (i === 0) tokens.push({ number: `${n}…` });
      tokens.push({ ply: i });
      n += 1;
    } else {
      tokens.push({ number: `${n}.` });
      tokens.push({ ply: i });
    }
  });
  return tokens;
}

// Who made each of a live game's moves, and the number of its first move
// worked back from the current position's fullmove number.
export function liveNumbering(game) {
  const sans = Array.isArray(game?.sans) ? game.sans : [];
  const series = Array.isArray(game?.series) ? game.series : [];
  const bySeries = series.length === sans.length;
  const sides = sans.map((_, i) => (bySeries ? series[i]?.side : i % 2 === 0 ? "white" : "black"));
  const blacks = bySeries ? sides.filter((s) => s === "black").length : Math.floor(sans.length / 2);
  const cur = fullmoveOf(game?.fen);
  const first = cur === null ? 1 : Math.max(1, cur - blacks);
  return { sans, sides, first, book: (i) => bySeries && !!series[i]?.book };
}

export function movetext(game) {
  const { sans, sides, first, book } = liveNumbering(game);
  return numberTokens(sides, first)
    .map((t) => {
      if (t.number !== undefined) return `<span class="mn">${t.number}</span>`;
      const san = esc(sans[t.ply]);
      return book(t.ply) ? `<span class="bk">${san}</span>` : san;
    })
    .join(" ");
}
