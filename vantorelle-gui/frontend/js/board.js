// Boards drawn from a FEN's placement field, as markup text. The page knows
// no chess rules: it draws what the back end sends, and a damaged placement
// draws as far as it can be read.

import { esc } from "./dom.js";
import { readChoice } from "./storage.js";

export const FILES = "abcdefgh";
export const BOARD_THEMES = ["brown", "green", "blue", "gray"];
export const PIECE_STYLES = ["svg", "text"];

// One glyph per piece for both colours; the style sheet colours them.
export const GLYPH = { K: "♔", Q: "♕", R: "♖", B: "♗", N: "♘", P: "♙" };

// The look read when a board is drawn; loadBoardPrefs fills it from storage.
export const boardPrefs = { theme: "brown", pieces: "svg" };

export function loadBoardPrefs(storage) {
  boardPrefs.theme = readChoice(storage, "arb-board");
  boardPrefs.pieces = readChoice(storage, "arb-pieces");
  return boardPrefs;
}

// The 64 squares from the eighth rank down, a8 first. A missing rank counts
// as empty, a short rank is filled up and anything past eight squares is
// dropped, so a damaged FEN still gives exactly 64 squares.
export function parsePlacement(fen) {
  const placement = typeof fen === "string" ? fen.trim().split(/\s+/)[0] ?? "" : "";
  const ranks = placement === "" ? [] : placement.split("/");
  const squares = [];
  for (let r = 0; r < 8; r++) {
    const row = [];
    for (const ch of ranks[r] ?? "8") {
      if (row.length >= 8) break;
      if (ch >= "0" && ch <= "9") {
        for (let k = Number(ch); k > 0 && row.length < 8; k--) row.push(null);
      } else {
        row.push(ch);
      }
    }
    while (row.length < 8) row.push(null);
    row.forEach((piece, f) => {
      squares.push({ name: FILES[f] + (8 - r), dark: (r + f) % 2 === 1, piece });
    });
  }
  return squares;
}

// The two squares of a UCI move ("e2e4", "e7e8q"), or none.
export function lastMoveSquares(uci) {
  const m = typeof uci === "string" ? /^([a-h][1-8])([a-h][1-8])/.exec(uci) : null;
  return m ? [m[1], m[2]] : [];
}

function pieceHtml(letter, style) {
  const kind = letter.toUpperCase();
  if (!(kind in GLYPH)) return "";
  const colour = letter === kind ? "w" : "b";
  if (style === "text") return `<span class="pc-t ${colour}" aria-hidden="true">${GLYPH[kind]}</span>`;
  return `<svg class="pc" viewBox="0 0 48 48" aria-hidden="true"><use href="#pc-${colour}${kind}"></use></svg>`;
}

// opts: flip (seen from Black's side), coords (file letters along the
// bottom row, rank digits down the left column), pieces ("svg" or "text",
// else the stored style).
export function boardHtml(fen, lastMove, opts = {}) {
  const squares = parsePlacement(fen);
  if (opts.flip) squares.reverse();
  const marked = lastMoveSquares(lastMove);
  const style = opts.pieces ?? boardPrefs.pieces;
  let out = '<div class="board">';
  squares.forEach((sq, i) => {
    let cls = sq.dark ? "sq d" : "sq l";
    if (marked.includes(sq.name)) cls += " lm";
    const known = sq.piece !== null && sq.piece.toUpperCase() in GLYPH;
    out += `<div class="${cls}" data-sq="${sq.name}"${known ? ` data-pc="${esc(sq.piece)}"` : ""}>`;
    if (opts.coords) {
      if (i % 8 === 0) out += `<span class="co co-r">${sq.name[1]}</span>`;
      if (i >= 56) out += `<span class="co co-f">${sq.name[0]}</span>`;
    }
    if (known) out += pieceHtml(sq.piece, style);
    out += "</div>";
  });
  return out + "</div>";
}

// The hidden block of drawn pieces the boards refer to: twelve symbols on
// a 48 × 48 canvas, white filled light and outlined dark, black the other
// way round, all on one plinth.
const PLINTH = "M14 36h20l3 5H11z";
const BODIES = {
  P: '<circle cx="24" cy="15" r="6"/><path d="M20 22h8l3 13H17z"/>',
  R: '<path d="M13 9h6v5h4V9h5v5h4V9h5v12l-5 4v10H18V25l-5-4z"/><path d="M18 21h14" fill="none"/>',
  N: '<path d="M16 35l4-10-8 2-3-5 9-10 1-6 6 5c9 1 12 11 10 24z"/><path d="M25 16l-4 2m3 7 5-4" fill="none"/>',
  B: '<path d="M24 7c-5 5-9 10-9 15 0 4 4 6 9 6s9-2 9-6c0-5-4-10-9-15z"/><path d="m27 14-6 9" fill="none"/>' +
    '<path d="M20 29h8l3 6H17z"/>',
  Q: '<path d="m12 14 7 5 5-10 5 10 7-5-4 16H16z"/><circle cx="12" cy="12" r="2"/><circle cx="24" cy="7" r="2"/>' +
    '<circle cx="36" cy="12" r="2"/><path d="M17 31h14v4H17z"/>',
  K: '<path d="M21 6h6v5h5v5h-5v5h-6v-5h-5v-5h5z"/><path d="M15 23h18l-4 12H19z"/>',
};
const INKS = { w: ["#fffaf0", "#26313c"], b: ["#26313c", "#fffaf0"] };

export function pieceSymbolsSvg() {
  let out = '<svg id="piece-symbols" class="piece-symbols" xmlns="http://www.w3.org/2000/svg" aria-hidden="true" width="0" height="0">';
  for (const colour of ["w", "b"]) {
    const [fill, stroke] = INKS[colour];
    for (const kind of "KQRBNP") {
      out += `<symbol id="pc-${colour}${kind}" viewBox="0 0 48 48"><g fill="${fill}" stroke="${stroke}" ` +
        `stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="${PLINTH}"/>${BODIES[kind]}</g></symbol>`;
    }
  }
  return out + "</svg>";
}
