// Replays principal-variation lines with two independent move generators and
// checks every SAN token, its move number and the FEN after each move.
// Input: one JSON object per line {fen, chess960, pv, tokens, fens, ucis}.
// Prints "ok N" and exits 0, or prints each mismatch and exits 1.
import { readFileSync } from 'node:fs';
import { Chess as ChessJs } from 'chess.js';
import { Chess, normalizeMove } from 'chessops/chess';
import { parseFen, makeFen } from 'chessops/fen';
import { parseUci } from 'chessops/util';
import { makeSan } from 'chessops/san';

const ELLIPSIS = '\u2026';

// The en-passant field only when a capture there is legal, and the castling
// field in the generator's own spelling (ours writes rook files in Chess960),
// so FENs compare by content.
function normalise(fen) {
  const setup = parseFen(fen).unwrap();
  const pos = Chess.fromSetup(setup, { ignoreImpossibleCheck: true }).unwrap();
  if (pos.epSquare !== undefined) {
    const dests = pos.allDests();
    let legal = false;
    for (const [from, to] of dests) {
      if (to.has(pos.epSquare) && pos.board.get(from)?.role === 'pawn') legal = true;
    }
    if (!legal) setup.epSquare = undefined;
  }
  return makeFen(setup);
}

function token(turn, fullmove, san, first) {
  if (turn === 'white') return `${fullmove}. ${san}`;
  return first ? `${fullmove}${ELLIPSIS} ${san}` : san;
}

const failures = [];
const lines = readFileSync(process.argv[2], 'utf8').split('\n').filter((l) => l.trim() !== '');
for (const [n, text] of lines.entries()) {
  const c = JSON.parse(text);
  const fail = (why) => failures.push(`line ${n + 1} (${c.fen} | ${c.pv}): ${why}`);
  const ops = Chess.fromSetup(parseFen(c.fen).unwrap()).unwrap();
  const js = c.chess960 ? null : new ChessJs(c.fen);
  const moves = c.pv.trim().split(/\s+/).filter((m) => m !== '').slice(0, 20);
  // The line stops before the first move the generators refuse.
  let played = 0;
  for (const uci of moves) {
    const parsed = parseUci(uci);
    if (!parsed) break;
    // Standard UCI castles king to g1/c1; the generator wants king takes rook.
    const move = c.chess960 ? parsed : normalizeMove(ops, parsed);
    if (!ops.isLegal(move)) break;
    const turn = ops.turn;
    const fullmove = ops.fullmoves;
    const san = makeSan(ops, move);
    ops.play(move);
    if (js) {
      const jsMove = js.move({ from: uci.slice(0, 2), to: uci.slice(2, 4), promotion: uci[4] });
      if (jsMove.san !== san) fail(`generators disagree on ${uci}: ${jsMove.san} / ${san}`);
      if (normalise(js.fen()) !== normalise(makeFen(ops.toSetup()))) fail(`generators disagree after ${uci}`);
    }
    const expected = token(turn, fullmove, san, played === 0);
    if (c.tokens[played] !== expected) fail(`token ${played}: got ${c.tokens[played]}, want ${expected}`);
    if (c.ucis[played] !== uci) fail(`uci ${played}: got ${c.ucis[played]}, want ${uci}`);
    const want = normalise(makeFen(ops.toSetup()));
    const got = c.fens[played] === undefined ? undefined : normalise(c.fens[played]);
    // Outside Chess960 the text itself must match, castling letters included.
    if (got !== want || (!c.chess960 && c.fens[played] !== want)) {
      fail(`fen ${played}: got ${c.fens[played]}, want ${want}`);
    }
    played++;
  }
  if (c.tokens.length !== played || c.fens.length !== played || c.ucis.length !== played) {
    fail(`line has ${c.tokens.length} moves, the oracle played ${played}`);
  }
}
if (failures.length > 0) {
  for (const f of failures) console.log(f);
  process.exit(1);
}
console.log(`ok ${lines.length}`);
