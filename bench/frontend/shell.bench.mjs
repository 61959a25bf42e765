// Cost of one snapshot in the page's shell: JSON.parse of the command's
// answer, the bridge's parse that keeps 64-bit integers exact, the render
// signature, the poll loop's dispatch and the shell's own render pass (every
// view's renderer left out), for a snapshot taken from a real 16-game
// stockfish against fairymax match (data/), a synthetic 16-game one and a
// 64-participant one whose selected game has 500 plies.
//
//   node bench/frontend/shell.bench.mjs [snapshot.json …]
//
// Extra files are measured as they are. Targets: the shell's own work
// (signature and dispatch) at most 0.5 × JSON.parse of the same text; the
// exact-integer parse at most 1.5 × JSON.parse.

import { existsSync, readFileSync } from "node:fs";
import vm from "node:vm";
import { basename } from "node:path";
import { performance } from "node:perf_hooks";

// A stand-in document: enough for the render pass to run its own fields.
class Node {
  constructor(tag = "div") {
    this.tagName = tag.toUpperCase();
    this.children = [];
    this.attributes = new Map();
    this.dataset = {};
    this.style = { setProperty() {}, removeProperty() {} };
    this.classList = { toggle() {}, add() {}, remove() {}, contains: () => false };
    this.textContent = "";
    this.hidden = false;
    this.disabled = false;
    this.value = "";
    this.title = "";
  }
  setAttribute(k, v) { this.attributes.set(k, String(v)); }
  removeAttribute(k) { this.attributes.delete(k); }
  getAttribute(k) { return this.attributes.get(k) ?? null; }
  append(...nodes) { this.children.push(...nodes); }
  replaceChildren(...nodes) { this.children = nodes; }
  addEventListener() {}
  contains(node) { return this === node || this.children.some((c) => c.contains?.(node)); }
  focus() {}
}
const byId = new Map();
globalThis.document = {
  body: new Node("body"),
  activeElement: null,
  documentElement: new Node("html"),
  getElementById(id) {
    if (!byId.has(id)) byId.set(id, new Node(id === "live-engine-filter" ? "select" : "div"));
    return byId.get(id);
  },
  createElement: (tag) => new Node(tag),
  createTextNode: (text) => ({ textContent: text }),
  querySelectorAll: () => [],
  addEventListener() {},
};
globalThis.window = { addEventListener() {}, innerWidth: 1440, innerHeight: 900 };
globalThis.requestAnimationFrame = (fn) => setTimeout(fn, 0);

// The bridge's own script in a stand-in page whose port answers with the
// text given, so `invoke` parses exactly as in the window.
const bridgeSource = new URL("../../vantorelle-gui/src/shell/page_bridge.js", import.meta.url);
function exactParser() {
  if (!existsSync(bridgeSource)) return null;
  let reply = "1null";
  const port = { postMessage: () => Promise.resolve(reply) };
  const context = vm.createContext({ webkit: { messageHandlers: { vantorelle: port, "vantorelle-dialog": port } } });
  vm.runInContext(readFileSync(bridgeSource, "utf8").replace("@BRIDGE_KEY@", "bench"), context);
  const bridge = context.__vantorelleBridge;
  return (text) => {
    reply = `1${text}`;
    return bridge.invoke("snapshot", {});
  };
}
const exact = exactParser();

const { createPoller, renderSignature, sameSignature } = await import("../../vantorelle-gui/frontend/js/poller.js");
const shell = await import("../../vantorelle-gui/frontend/js/shell.js");

const SAN = ["e4", "e5", "Nf3", "Nc6", "Bb5", "a6", "Ba4", "Nf6", "O-O", "Be7", "Re1", "b5"];
const FEN = "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4";

function evalInfo(i) {
  return { side: i % 2 ? "black" : "white", cp: 20 - (i % 40), depth: 18, seldepth: 26, nodes: 1234567 + i, ms: 950, book: false };
}
function pv() {
  const tokens = [];
  const fens = [];
  const ucis = [];
  for (let i = 0; i < 20; i++) {
    tokens.push(i % 2 ? SAN[i % SAN.length] : `${1 + i / 2}. ${SAN[i % SAN.length]}`);
    fens.push(FEN);
    ucis.push("e2e4");
  }
  return { tokens, fens, ucis };
}
function liveGame(game, white, black, plies, detailed) {
  const g = {
    game, round: 1 + (game >> 1), pair: game >> 1, white, black, opening: "C65", fen: FEN, ply: plies,
    turn: plies % 2 ? "black" : "white", sans: [], series: [], last_move: "e2e4",
    white_clock_ms: 54321, black_clock_ms: 49876, white_eval: evalInfo(plies), black_eval: evalInfo(plies + 1),
    white_pv: null, black_pv: null, chess960: false, finished: false, result: null, reason: null,
  };
  if (detailed) {
    for (let i = 0; i < plies; i++) {
      g.sans.push(SAN[i % SAN.length]);
      g.series.push({ ...evalInfo(i), ms: 800 + i });
    }
    g.white_pv = pv();
    g.black_pv = pv();
  }
  return g;
}

function snapshot({ participants, live, plies, games }) {
  const names = Array.from({ length: participants }, (_, i) => `Engine ${i + 1} 64-bit v${i}.${i % 7}`);
  const recent = [];
  for (let g = 1; g <= 20; g++) {
    recent.push({ game: g, round: 1 + (g >> 1), white: names[g % participants], black: names[(g + 1) % participants],
      result: ["1-0", "0-1", "1/2-1/2"][g % 3], reason: "adjudication", plies: 60 + g, opening: "B90" });
  }
  const standings = names.map((name, i) => ({
    rank: i + 1, shared_rank: false, name, points: 10 - i * 0.5, games: 20, wins: 8, losses: 6, draws: 6,
    time_losses: 0, crashes: 0, illegal: 0, elo: 12.5 - i, tie_breaks: [{ criterion: "sb", value: 40.25 }],
  }));
  const cells = [];
  for (let r = 0; r < participants; r++) {
    for (let c = 0; c < participants; c++) {
      if (r !== c) cells.push({ row: r, col: c, wins: 1, losses: 1, draws: 0, points: 1 });
    }
  }
  return {
    running: true, started: true, finished: false, paused: false, stopping: false, stop_cause: null,
    event_name: "Bench match", format: "round-robin", seed: 12345678901234, participants: names,
    human_mode: false, human_total_rounds: 0, human_round: null, human_standings: [],
    planned_games: games, completed: 20, active_elapsed_ms: 1234567, paused_elapsed_ms: 0, active_games: live,
    queued_games: games - 20 - live, configured_workers: live, games_per_hour: 123.4, eta_ms: 4567890,
    throughput_state: "healthy", warning_count: 0, critical_count: 0, incidents: [],
    standings, crosstable: { names, cells },
    live: Array.from({ length: live }, (_, i) => liveGame(21 + i, names[i % participants], names[(i + 1) % participants], i === 0 ? plies : 80, i === 0)),
    recent, sprt: { llr: 0.5, lower: -2.94, upper: 2.94, games: 20 }, pentanomial: [1, 2, 3, 2, 1],
    wins: 8, losses: 6, draws: 6,
    stats: { score: 0.55, elo: 34.9, elo_error: 20.1, los: 0.93, nelo: 40.2, draw_ratio: 0.3, pairs: 10, paired: true },
    persistence_failure: null, run_dir: "/home/op/Documents/Vantorelle/Tournaments/bench",
    artifact_paths: [{ kind: "pgn", path: "/home/op/Documents/Vantorelle/Tournaments/bench/games.pgn" }],
    errors: [], notes: ["Tournament files: /home/op/Documents/Vantorelle/Tournaments/bench"],
  };
}

// Median of per-call microseconds over batches, after a warm-up.
function measure(fn, { batch = 50, rounds = 40 } = {}) {
  for (let i = 0; i < batch * 4; i++) fn(i);
  const samples = [];
  for (let r = 0; r < rounds; r++) {
    const t0 = performance.now();
    for (let i = 0; i < batch; i++) fn(i);
    samples.push(((performance.now() - t0) * 1000) / batch);
  }
  samples.sort((a, b) => a - b);
  return samples[samples.length >> 1];
}

async function measureAsync(fn, { batch = 50, rounds = 40 } = {}) {
  for (let i = 0; i < batch * 4; i++) await fn(i);
  const samples = [];
  for (let r = 0; r < rounds; r++) {
    const t0 = performance.now();
    for (let i = 0; i < batch; i++) await fn(i);
    samples.push(((performance.now() - t0) * 1000) / batch);
  }
  samples.sort((a, b) => a - b);
  return samples[samples.length >> 1];
}

async function bench(name, text) {
  const parsed = JSON.parse(text);
  // Two snapshots that differ outside the time fields, so every poll renders.
  const other = JSON.parse(text);
  other.completed = (other.completed ?? 0) + 1;
  const pair = [parsed, other];

  const parseUs = measure(() => JSON.parse(text));
  // Through the same promise as the bridge's answer, for a fair comparison.
  const parseAsyncUs = await measureAsync(() => Promise.resolve(text).then(JSON.parse));
  const exactUs = exact ? await measureAsync(() => exact(text)) : null;
  const signatureUs = measure((i) => renderSignature(pair[i & 1]));
  const copy = JSON.parse(text);
  const compareSameUs = measure(() => sameSignature(parsed, copy));
  const compareChangedUs = measure((i) => sameSignature(pair[i & 1], pair[(i + 1) & 1]));

  // The poll loop's whole dispatch: answer, comparison, one call onward.
  async function dispatch(answers) {
    let n = 0;
    const poller = createPoller({
      invoke: async () => answers[n++ & 1],
      setTimer: () => 0,
      clearTimer: () => {},
    });
    return measureAsync(() => poller.poll());
  }
  const dispatchChangedUs = await dispatch(pair);
  const dispatchSameUs = await dispatch([parsed, copy]);
  const renderUs = measure((i) => shell.render(pair[i & 1]));

  const worst = Math.max(dispatchChangedUs, dispatchSameUs) / parseUs;
  const f = (us) => `${us.toFixed(1)} µs`.padStart(11);
  console.log(`${name}: ${(text.length / 1024).toFixed(0)} KiB`);
  console.log(`  JSON.parse                         ${f(parseUs)}`);
  let exactMet = true;
  if (exactUs === null) {
    console.log("  exact-integer parse                not measured: the bridge's script is missing");
  } else {
    const share = exactUs / parseAsyncUs;
    exactMet = share <= 1.5;
    console.log(`  exact-integer parse (bridge)       ${f(exactUs)}  (${share.toFixed(2)} × JSON.parse in a promise, ${f(parseAsyncUs).trim()}; target ≤ 1.5: ${exactMet ? "met" : "MISSED"})`);
  }
  console.log(`  signature text (for comparison)    ${f(signatureUs)}`);
  console.log(`  comparison, unchanged snapshot     ${f(compareSameUs)}`);
  console.log(`  comparison, changed snapshot       ${f(compareChangedUs)}`);
  console.log(`  dispatch, unchanged snapshot       ${f(dispatchSameUs)}`);
  console.log(`  dispatch, changed snapshot         ${f(dispatchChangedUs)}`);
  console.log(`  shell render pass                  ${f(renderUs)}  (stand-in document, no view renderers)`);
  console.log(`  shell's own work ≤ ${worst.toFixed(2)} × JSON.parse (target ≤ 0.5: ${worst <= 0.5 ? "met" : "MISSED"})`);
  const shellShare = worst;
  return shellShare <= 0.5 && exactMet;
}

// The seed crosses as a full 64-bit integer, as in a real snapshot.
const synthetic = (options) => JSON.stringify(snapshot(options)).replace('"seed":12345678901234', '"seed":18446744073709551615');
const inputs = [
  ["real 16-game match", readFileSync(new URL("data/snapshot-16-games.json", import.meta.url), "utf8")],
  ["synthetic 16-game match", synthetic({ participants: 2, live: 4, plies: 120, games: 16 })],
  ["64 participants, 500-ply selected game", synthetic({ participants: 64, live: 16, plies: 500, games: 2016 })],
  ...process.argv.slice(2).map((file) => [basename(file), readFileSync(file, "utf8")]),
];
// A missed target is reported in the figures; the run itself succeeds.
for (const [name, text] of inputs) await bench(name, text);
