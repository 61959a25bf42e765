// Real games for the page's tests: the back end's own records of two engine
// runs (an events.jsonl cut to its game records, and the games.pgn written
// beside it), turned into the shapes the page receives, and an outside move
// generator that replays the PGN as the oracle.

import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

export const FIXTURES = join(dirname(fileURLToPath(import.meta.url)), "..", "fixtures");
export const RUNS = ["engine-run", "black-to-move"];
export const START_FEN = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// chess.js from the build tree's npm tools (VT_NPM_TOOLS), or null when it
// is not installed; the caller skips and says why.
export function loadChess() {
  const dir = process.env.VT_NPM_TOOLS;
  if (!dir) return null;
  try {
    return createRequire(join(dir, "package.json"))("chess.js").Chess;
  } catch {
    return null;
  }
}

export const NO_ORACLE = "chess.js is not installed in the build tree (VT_NPM_TOOLS): the oracle tests are skipped";

// Every game of a run as `game_review` answers it: the moves as the back
// end recorded them, with the score of the engine that moved.
export function readReviews(run) {
  const games = new Map();
  const lines = readFileSync(join(FIXTURES, run, "events.jsonl"), "utf8").split("\n");
  for (const line of lines) {
    if (line.trim() === "") continue;
    const ev = JSON.parse(line);
    if (ev.type === "game_started") {
      games.set(ev.game, {
        game: ev.game, round: ev.round, white: ev.white, black: ev.black,
        start_fen: ev.start_fen ?? START_FEN, plies: [], clocks: [], evals: [],
      });
    } else if (ev.type === "move_played") {
      const g = games.get(ev.game);
      const e = ev.eval ?? {};
      const ply = { san: ev.san, uci: ev.uci, fen: ev.fen, side: ev.side, book: !!ev.book, ms: ev.ms_used ?? 0 };
      if (e.score_cp !== undefined) ply.cp = e.score_cp;
      if (e.mate !== undefined) ply.mate = e.mate;
      if (e.depth !== undefined) ply.depth = e.depth;
      g.plies.push(ply);
      g.clocks.push(ev.clock_ms ?? null);
      g.evals.push(ev.eval ?? null);
    } else if (ev.type === "game_ended") {
      const g = games.get(ev.game);
      g.result = { white_wins: "1-0", black_wins: "0-1", draw: "1/2-1/2" }[ev.result.outcome] ?? "*";
      g.reason = ev.result.reason;
    }
  }
  return [...games.values()].sort((a, b) => a.game - b.game);
}

// The `game_review` answer itself (without the test's extra lists).
export function reviewAnswer(g) {
  const { clocks, evals, ...answer } = g;
  return answer;
}

// The live game of the snapshot after `upto` plies, with full detail.
export function liveGame(g, upto = g.plies.length) {
  const plies = g.plies.slice(0, upto);
  const last = plies[plies.length - 1];
  const series = plies.map((p, i) => {
    const e = g.evals[i] ?? {};
    const pt = { side: p.side, ms: p.ms, book: p.book };
    for (const [from, to] of [["score_cp", "cp"], ["mate", "mate"], ["depth", "depth"], ["seldepth", "seldepth"], ["nodes", "nodes"]]) {
      if (e[from] !== undefined) pt[to] = e[from];
    }
    return pt;
  });
  const lastOf = (side) => {
    for (let i = plies.length - 1; i >= 0; i--) if (plies[i].side === side) return i;
    return -1;
  };
  const w = lastOf("white");
  const b = lastOf("black");
  const evalOf = (i) => {
    if (i < 0 || !g.evals[i]) return null;
    const { pv, ...rest } = g.evals[i];
    return rest;
  };
  return {
    game: g.game, round: g.round, white: g.white, black: g.black,
    fen: last ? last.fen : g.start_fen, ply: plies.length,
    sans: plies.map((p) => p.san), series,
    last_move: last ? last.uci : null,
    white_clock_ms: w >= 0 ? g.clocks[w] : null, black_clock_ms: b >= 0 ? g.clocks[b] : null,
    white_eval: evalOf(w), black_eval: evalOf(b),
    white_pv: null, black_pv: null,
    finished: upto === g.plies.length && g.result !== undefined,
  };
}

// The games of a games.pgn: tags and SAN moves (comments, numbers, NAGs
// and the result dropped).
export function readPgn(run) {
  const text = readFileSync(join(FIXTURES, run, "games.pgn"), "utf8");
  const games = [];
  for (const chunk of text.split(/\n(?=\[Event )/)) {
    const tags = {};
    for (const m of chunk.matchAll(/^\[(\w+) "((?:[^"\\]|\\.)*)"\]$/gm)) tags[m[1]] = m[2];
    const body = chunk.replace(/^\[.*\]$/gm, "").replace(/\{[^}]*\}/g, " ");
    const sans = body.split(/\s+/).filter((t) => t !== "" && !/^(\d+\.+|\.\.\.|\$\d+|1-0|0-1|1\/2-1\/2|\*)$/.test(t));
    games.push({ tags, sans });
  }
  return games;
}

// The oracle's replay of a PGN game: its own movetext numbering (as tokens,
// "10. ..." joined to "10…") and the placement after every ply.
export function oracleReplay(Chess, pgnGame) {
  const chess = pgnGame.tags.FEN ? new Chess(pgnGame.tags.FEN) : new Chess();
  const placements = [chess.fen().split(" ")[0]];
  const boards = [chess.board()];
  for (const san of pgnGame.sans) {
    chess.move(san);
    placements.push(chess.fen().split(" ")[0]);
    boards.push(chess.board());
  }
  const movetext = chess.pgn().split("\n\n").pop().replace(/(\d+)\. \.\.\./g, "$1…");
  const tokens = movetext.split(/\s+/).filter((t) => t !== "" && t !== "*");
  return { tokens, placements, boards };
}

// 64 squares as {name: letter} from the oracle's board (a8 first).
export function oracleSquares(board) {
  const out = {};
  for (const row of board) {
    for (const sq of row) {
      if (sq) out[sq.square] = sq.color === "w" ? sq.type.toUpperCase() : sq.type;
    }
  }
  return out;
}

// The tokens of our movetext markup, as text.
export function markupTokens(html) {
  const text = html.replace(/<[^>]*>/g, "").replace(/&quot;/g, '"').replace(/&#39;/g, "'")
    .replace(/&lt;/g, "<").replace(/&gt;/g, ">").replace(/&amp;/g, "&");
  return text.split(/\s+/).filter((t) => t !== "");
}

// The squares of our board markup in drawing order: [name, piece letter or null].
export function markupSquares(html) {
  return [...html.matchAll(/<div class="sq [^"]*" data-sq="([a-h][1-8])"(?: data-pc="([^"]*)")?>/g)].map((m) => [m[1], m[2] ?? null]);
}
