// Cost of the Results page's standings and crosstable markup for a final
// snapshot of 500 participants (250,000 crosstable cells), with the
// inspector's compact standings. Node has no DOM: this is the markup the
// renderers hand to innerHTML, built from the snapshot.
//
//   node bench/frontend/results.bench.mjs
//
// Target: standings and crosstable together under 100 ms, a quarter of the
// 400 ms poll period.

import { performance } from "node:perf_hooks";

const { crosstableHtml, finalStandingsHtml, liveStandingsHtml } = await import("../../vantorelle-gui/frontend/js/results.js");

const N = 500;
const TARGET_MS = 100;

// A finished round robin: every pair met twice, names with characters that
// need escaping, four tie-break criteria, recent games for the form strips.
function snapshot() {
  const participants = Array.from({ length: N }, (_, i) => `Engine <${i}> "v${i % 7}" & co`);
  const standings = participants.map((name, i) => ({
    rank: i + 1,
    shared_rank: i % 9 === 1,
    name,
    points: (N - i) * 1.5,
    games: 2 * (N - 1),
    wins: N - i,
    losses: i,
    draws: N - 1,
    time_losses: i % 3,
    crashes: i % 5 === 0 ? 1 : 0,
    illegal: 0,
    elo: 400 - (800 * i) / N,
    tie_breaks: [
      { criterion: "direct-encounter", value: 0.5 },
      { criterion: "sonneborn-berger", value: 1000.25 - i },
      { criterion: "wins", value: N - i },
      { criterion: "tournament-pairing-number", value: i + 1 },
    ],
  }));
  const cells = [];
  for (let r = 0; r < N; r++) {
    for (let c = 0; c < N; c++) {
      if (r === c) continue;
      const w = (r * 7 + c) % 3;
      const l = (r + c * 5) % 2;
      cells.push({ row: r, col: c, wins: w, losses: l, draws: 2 - Math.min(2, w + l), points: w + (2 - Math.min(2, w + l)) / 2 });
    }
  }
  const recent = Array.from({ length: 200 }, (_, k) => ({
    game: 250000 - k,
    white: participants[k % N],
    black: participants[(k * 13 + 1) % N],
    result: ["1-0", "0-1", "1/2-1/2"][k % 3],
  }));
  return { participants, standings, crosstable: { names: participants, cells }, recent, completed: N * (N - 1), finished: true };
}

function measure(fn, rounds = 15) {
  for (let i = 0; i < 3; i++) fn();
  const samples = [];
  for (let r = 0; r < rounds; r++) {
    const t0 = performance.now();
    fn();
    samples.push(performance.now() - t0);
  }
  samples.sort((a, b) => a - b);
  return samples[samples.length >> 1];
}

const snap = snapshot();
const f = (ms) => `${ms.toFixed(2)} ms`.padStart(12);
const standingsMs = measure(() => finalStandingsHtml(snap));
const liveMs = measure(() => liveStandingsHtml(snap));
const crossMs = measure(() => crosstableHtml(snap));
const total = standingsMs + crossMs;
console.log(`${N} participants:`);
console.log(`  final standings                        ${f(standingsMs)}`);
console.log(`  inspector standings                    ${f(liveMs)}`);
console.log(`  crosstable (${N * (N - 1)} cells)          ${f(crossMs)}`);
console.log(`  standings + crosstable                 ${f(total)}  (target < ${TARGET_MS} ms: ${total < TARGET_MS ? "met" : "MISSED"})`);
process.exitCode = total < TARGET_MS ? 0 : 1;
