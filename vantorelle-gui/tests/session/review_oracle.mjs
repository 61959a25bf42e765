// Replays reviewed games with an outside move generator: every ply's UCI
// move must be legal where it is played, and its SAN and the FEN after it
// must match. Input: one game review (its JSON answer) per line.
// Prints "ok N" and exits 0, or prints each mismatch and exits 1.
import { readFileSync } from 'node:fs';
import { Chess, normalizeMove } from 'chessops/chess';
import { parseFen, makeFen } from 'chessops/fen';
import { parseUci } from 'chessops/util';
import { makeSan } from 'chessops/san';

// The en-passant field only when a capture there is legal, and the castling
// field in the generator's own spelling, so FENs compare by content.
function normalise(fen) {
  const setup = parseFen(fen).unwrap();
  const pos = Chess.fromSetup(setup, { ignoreImpossibleCheck: true }).unwrap();
  if (pos.epSquare !== undefined) {
    let legal = false;
    for (const [from, to] of pos.allDests()) {
      if (to.has(pos.epSquare) && pos.board.get(from)?.role === 'pawn') legal = true;
    }
    if (!legal) setup.epSquare = undefined;
  }
  return makeFen(setup);
}

const failures = [];
let plies = 0;
const lines = readFileSync(process.argv[2], 'utf8').split('\n').filter((l) => l.trim() !== '');
for (const text of lines) {
  const r = JSON.parse(text);
  const fail = (why) => failures.push(`game ${r.game}: ${why}`);
  const pos = Chess.fromSetup(parseFen(r.start_fen).unwrap()).unwrap();
  for (const [i, ply] of r.plies.entries()) {
    const parsed = parseUci(ply.uci ?? '');
    // Standard UCI castles king to g1/c1; the generator wants king takes rook.
    const move = parsed && (r.chess960 ? parsed : normalizeMove(pos, parsed));
    if (!move || !pos.isLegal(move)) {
      fail(`ply ${i + 1} ${ply.uci} is not legal in ${makeFen(pos.toSetup())}`);
      break;
    }
    const side = pos.turn;
    const san = makeSan(pos, move);
    pos.play(move);
    plies++;
    if (ply.side !== side) fail(`ply ${i + 1}: side ${ply.side}, want ${side}`);
    if (ply.san !== san) fail(`ply ${i + 1}: san ${ply.san}, want ${san}`);
    const want = normalise(makeFen(pos.toSetup()));
    if (normalise(ply.fen) !== want || (!r.chess960 && ply.fen !== want)) {
      fail(`ply ${i + 1}: fen ${ply.fen}, want ${want}`);
    }
  }
}
if (failures.length > 0) {
  for (const f of failures) console.log(f);
  process.exit(1);
}
console.log(`ok ${lines.length}`);
