// Cost of the page's chess views per render: eight boards (a grid of live
// games), the selected game's movetext, each of the four charts and the
// principal-variation panel, for a 500-ply game and for one of 2,500 plies
// (1,250 points per side). The games are real: the back end's records of
// engine games (the front-end test fixtures), laid end to end until they are
// long enough.
//
//   node bench/frontend/boards.bench.mjs
//
// Target: boards, movetext and the chosen chart of the selected game
// together within 2.5 % of the 400 ms poll period (10 ms); the slowest chart
// counts as the chosen one.

import { performance } from "node:perf_hooks";

const { boardHtml } = await import("../../vantorelle-gui/frontend/js/board.js");
const { movetext } = await import("../../vantorelle-gui/frontend/js/movetext.js");
const { CHARTS } = await import("../../vantorelle-gui/frontend/js/charts.js");
const { pvPanel } = await import("../../vantorelle-gui/frontend/js/analytics.js");
const { liveGame, readReviews, RUNS } = await import("../../vantorelle-gui/tests/frontend/support/games.mjs");

const POLL_MS = 400;
const SHARE = 0.025;

const games = RUNS.flatMap((run) => readReviews(run));

// A live game of `plies` plies made of the real games' plies in turn; its
// last position, scores and clocks are those of the real ply it ends on.
function longGame(plies) {
  const g = { ...games[0], game: 1, plies: [], clocks: [], evals: [] };
  for (let k = 0; g.plies.length < plies; k++) {
    const src = games[k % games.length];
    const need = plies - g.plies.length;
    g.plies.push(...src.plies.slice(0, need));
    g.clocks.push(...src.clocks.slice(0, need));
    g.evals.push(...src.evals.slice(0, need));
  }
  // Movers alternate through the whole game as in a real one.
  g.plies = g.plies.map((p, i) => ({ ...p, side: i % 2 === 0 ? "white" : "black" }));
  const live = liveGame(g);
  live.fen = live.fen.replace(/\S+$/, String(1 + (plies >> 1)));
  // Twenty-ply lines from the real positions, as the back end sends them.
  const line = (from) => {
    const part = g.plies.slice(from, from + 20);
    return { tokens: part.map((p) => p.san), fens: part.map((p) => p.fen), ucis: part.map((p) => p.uci) };
  };
  live.white_pv = line(0);
  live.black_pv = line(20);
  return live;
}

function measure(fn, { batch = 20, rounds = 30 } = {}) {
  for (let i = 0; i < batch * 3; i++) fn(i);
  const samples = [];
  for (let r = 0; r < rounds; r++) {
    const t0 = performance.now();
    for (let i = 0; i < batch; i++) fn(i);
    samples.push(((performance.now() - t0) * 1000) / batch);
  }
  samples.sort((a, b) => a - b);
  return samples[samples.length >> 1];
}

const fens = games.flatMap((g) => g.plies.map((p) => [p.fen, p.uci]));
const f = (us) => `${us.toFixed(1)} µs`.padStart(12);
let met = true;

const boardsUs = measure((i) => {
  for (let k = 0; k < 8; k++) {
    const [fen, uci] = fens[(i * 8 + k) % fens.length];
    boardHtml(fen, uci, { coords: k === 0 });
  }
});
console.log(`boardHtml × 8                            ${f(boardsUs)}`);

for (const plies of [500, 2500]) {
  const game = longGame(plies);
  const movetextUs = measure(() => movetext(game));
  const charts = Object.fromEntries(Object.entries(CHARTS).map(([kind, chart]) => [kind, measure(() => chart(game))]));
  const pvUs = measure(() => pvPanel(game, { white: null, black: 3 }));
  const slowest = Math.max(...Object.values(charts));
  const total = boardsUs + movetextUs + slowest;
  const share = total / 1000 / POLL_MS;
  const ok = share <= SHARE;
  met &&= ok;
  console.log(`${plies}-ply game (${plies / 2} points per side):`);
  console.log(`  movetext                               ${f(movetextUs)}`);
  for (const [kind, us] of Object.entries(charts)) console.log(`  ${`${kind} chart`.padEnd(39)}${f(us)}`);
  console.log(`  principal-variation panel              ${f(pvUs)}`);
  console.log(`  boards + movetext + slowest chart      ${f(total)}  = ${(share * 100).toFixed(2)} % of ${POLL_MS} ms ` +
    `(target ≤ ${SHARE * 100} %: ${ok ? "met" : "MISSED"})`);
}
process.exitCode = met ? 0 : 1;
