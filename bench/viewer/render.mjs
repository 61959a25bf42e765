// renderSnapshot of the viewer page in headless Chromium: 16 live games, the
// focused one of 300 plies with its chart, one snapshot after another;
// median and p99 ms per snapshot against one 60 Hz frame (16.7 ms). The
// chart is drawn at once (the page draws it at the next frame).
import { createRequire } from "node:module";
import fs from "node:fs";
import path from "node:path";

const [page_file, modules, chromium] = process.argv.slice(2);
const require = createRequire(path.join(modules, "x.js"));
const puppeteer = require("puppeteer-core");
const html = fs.readFileSync(page_file, "utf8");

const cycle = [
  ["Nf3", "rnbqkbnr/pppppppp/8/8/8/5N2/PPPPPPPP/RNBQKB1R b KQkq - 1 1"],
  ["Nf6", "rnbqkb1r/pppppppp/5n2/8/8/5N2/PPPPPPPP/RNBQKB1R w KQkq - 2 2"],
  ["Ng1", "rnbqkb1r/pppppppp/5n2/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 3 2"],
  ["Ng8", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 4 3"],
];
function game(n, plies) {
  const sans = [], series = [];
  for (let i = 0; i < plies; i++) {
    sans.push(cycle[i % 4][0]);
    series.push({ side: i % 2 ? "black" : "white", cp: (i * 7) % 90 - 45, depth: 18 + (i % 5), nodes: 900000 + i, ms: 400 + (i % 9) * 30, book: i < 8 });
  }
  const e = { score_cp: 31, depth: 20, seldepth: 28, nodes: 1200000, time_ms: 500 };
  return { game: n, round: 1, white: `Engine ${2 * n}`, black: `Engine ${2 * n + 1}`, ply: plies, turn: plies % 2 ? "black" : "white",
    finished: false, result: null, fen: cycle[(plies + 3) % 4][1], last_move: "g1f3", white_clock_ms: 61000, black_clock_ms: 59000,
    sans, series, white_eval: e, black_eval: e,
    white_pv: { tokens: ["1. Nf3", "1… Nf6", "2. Ng1"], fens: cycle.slice(0, 3).map((c) => c[1]), ucis: ["g1f3", "g8f6", "f3g1"] }, black_pv: null };
}

const browser = await puppeteer.launch({ executablePath: chromium, headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking"] });
const page = await browser.newPage();
await page.setViewport({ width: 1440, height: 1000 });
await page.evaluateOnNewDocument(() => {
  window.WebSocket = function () { window.__s = this; };
  // Each snapshot arrives in a task of its own with a frame between, as on
  // a live page; the chart is drawn at once so that it is timed with it.
  window.__nextFrame = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (cb) => { cb(performance.now()); return 0; };
});
await page.goto("data:text/html;charset=utf-8," + encodeURIComponent(html));
const times = await page.evaluate(async (games) => {
  const standings = Array.from({ length: 32 }, (_, i) => ({ name: `Engine ${i}`, points: i / 2, games: 30, wins: 10, losses: 10, draws: 10 }));
  const recent = Array.from({ length: 40 }, (_, i) => ({ game: i + 1, white: "A", black: "B", result: "1-0" }));
  const snap = (k) => ({ running: true, paused: false, stopping: false, finished: false, completed: 100 + k, planned_games: 500,
    standings, recent, live: games.map((g) => ({ ...g, white_clock_ms: g.white_clock_ms - k })) });
  const send = (m) => window.__s.onmessage({ data: JSON.stringify(m) });
  send({ type: "hello", snapshot: snap(0), chat: { enabled: true, messages: [] } });
  const out = [];
  for (let k = 1; k <= 300; k++) {
    await new Promise((r) => window.__nextFrame(() => setTimeout(r, 0)));
    const text = JSON.stringify({ type: "snapshot", data: snap(k) });
    const t0 = performance.now();
    window.__s.onmessage({ data: text });
    out.push(performance.now() - t0);
  }
  return out;
}, Array.from({ length: 16 }, (_, i) => game(i + 1, i === 0 ? 300 : 120)));
await browser.close();
times.sort((a, b) => a - b);
const q = (p) => times[Math.min(times.length - 1, Math.floor(p * times.length))];
console.log(`viewer page, renderSnapshot with 16 live games (focused: 300 plies and its chart), ${times.length} snapshots: ` +
  `median ${q(0.5).toFixed(2)} ms, p99 ${q(0.99).toFixed(2)} ms (one 60 Hz frame is 16.7 ms: ${q(0.99) <= 16.7 ? "met" : "MISSED"})`);
