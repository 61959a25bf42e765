// The Live page over sixteen live games for ten minutes in the real window
// (1440×900 under Xvfb): the demo engine plays itself at 10+0.1 with sixteen
// games at once, the view starting on Boards (8 cards) and switching every
// minute to List (16 rows), then Focus, then Boards again. Measured in the
// page: the interval between animation frames and the render pass (the
// "live-render" User Timing measures); outside it, every 30 s, the resident
// memory of the application and of its web process (/proc) and the page's
// DOM node count. The floor is the same window idle on the Live page with
// no run.
//
//   node bench/window/live_frames.bench.mjs
//
// VT_APP names the application (default build/release/vantorelle-gui/
// vantorelle); VT_BENCH_MINUTE_S shortens the "minute" for a quick look
// (default 60: the full ten minutes).
//
// Targets: 95th-percentile frame interval at most 1.25× the idle floor's;
// 95th-percentile render pass at most 5 % of the 400 ms poll period (20 ms);
// resident memory at minute 10 at most 1.1× minute 2; DOM node count of each
// view flat within 5 %.

import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { App, sleep, waitFor } from "../../vantorelle-gui/tests/ui/harness.mjs";

const binary = path.resolve(process.env.VT_APP ?? "build/release/vantorelle-gui/vantorelle");
if (!fs.existsSync(binary)) {
  console.log(`live frames: ${binary} is not built; skipped`);
  process.exit(0);
}
const demo = path.join(path.dirname(binary), "tamvorel");
const MINUTE_S = Number(process.env.VT_BENCH_MINUTE_S ?? 60);
const MINUTES = 10;
const SAMPLE_S = MINUTE_S / 2;
const POLL_MS = 400;
const VIEWS = ["grid", "list", "focus"];

const TOML = `schema-version = 2
event = "Live frames benchmark"
format = "match"
games = 4000
concurrency = 16

[each]
tc = "10+0.1"

[[engine]]
name = "Tamvorel A"
cmd = ${JSON.stringify(demo)}
args = ["--name", "Tamvorel A", "--seed", "1"]

[[engine]]
name = "Tamvorel B"
cmd = ${JSON.stringify(demo)}
args = ["--name", "Tamvorel B", "--seed", "2"]
`;

// In the page: frame intervals from requestAnimationFrame and the render
// passes from the "live-render" measures, gathered until read.
const COLLECT = `
  window.__bench = { frames: [], renders: [] };
  let last = null;
  const tick = (t) => { if (last !== null) window.__bench.frames.push(t - last); last = t; requestAnimationFrame(tick); };
  requestAnimationFrame(tick);
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) if (e.name === "live-render") window.__bench.renders.push(e.duration);
    performance.clearMeasures("live-render");
  }).observe({ entryTypes: ["measure"] });
  return true;`;
const TAKE = `const b = window.__bench; const out = { frames: b.frames, renders: b.renders,
  dom: document.getElementsByTagName("*").length, view: localStorage.getItem("arb-live-view") };
  b.frames = []; b.renders = []; return out;`;

function p95(values) {
  if (values.length === 0) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(0.95 * sorted.length) - 1)];
}

function rssMb(pid) {
  try {
    const m = fs.readFileSync(`/proc/${pid}/status`, "latin1").match(/VmRSS:\s+(\d+) kB/);
    return m ? Number(m[1]) / 1024 : NaN;
  } catch {
    return NaN;
  }
}

// The web process: a descendant of the application named WebKitWebProcess.
function webProcess(appPid) {
  const parents = new Map();
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "latin1");
      const close = stat.lastIndexOf(")");
      parents.set(Number(entry), { ppid: Number(stat.slice(close + 2).split(" ")[1]), comm: stat.slice(stat.indexOf("(") + 1, close) });
    } catch {}
  }
  const below = (pid) => [...parents].filter(([, p]) => p.ppid === pid).flatMap(([child, p]) => [[child, p.comm], ...below(child)]);
  return below(appPid).find(([, comm]) => comm.startsWith("WebKitWebProces"))?.[0] ?? null;
}

const app = new App({
  name: "bench-live-frames",
  binary,
  outDir: path.join(os.tmpdir(), "vantorelle-bench", "live-frames"),
  prepare: (a) => {
    const dir = path.join(a.dataHome, "org.vantorelle.Vantorelle");
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, "lifecycle.json"), JSON.stringify({ onboarding_completed: true }));
    a.runFile = path.join(a.scratch, "live-frames.toml");
    fs.writeFileSync(a.runFile, TOML);
    a.options.args = [];
  },
});

const js = (script) => app.driver.execute(script);
async function livePage(view) {
  await app.driver.setWindowRect({ width: 1440, height: 900 });
  await waitFor(() => js(`return innerWidth === 1440 || outerWidth === 1440;`), { what: "the 1440×900 window" }).catch(() => {});
  await js(`document.getElementById("tab-run").click(); document.querySelector('#live-view-buttons [data-view="${view}"]').click(); return true;`);
}

const fmt = (n, d = 1) => (Number.isFinite(n) ? n.toFixed(d) : "—");

try {
  await app.start();
  // The floor: the window idle on the Live page, no run.
  await livePage("grid");
  await js(COLLECT);
  await sleep(Math.min(60, MINUTE_S) * 1000);
  const idle = await js(TAKE);
  const floor = p95(idle.frames);

  await app.restart([app.runFile, "-r"]);
  await livePage("grid");
  await waitFor(() => js(`return document.querySelectorAll("#live-boards .game-card").length === 8;`), { timeoutMs: 60_000, what: "eight boards" });
  await js(COLLECT);
  const web = webProcess(app.pids.app);

  const frames = [];
  const renders = [];
  const samples = [];
  const start = Date.now();
  for (let half = 1; half <= 2 * MINUTES; half++) {
    await sleep(Math.max(0, start + half * SAMPLE_S * 1000 - Date.now()));
    const got = await js(TAKE);
    frames.push(...got.frames);
    renders.push(...got.renders);
    const live = await js(`return import("./js/shell.js").then(({ state }) => (state.lastSnap?.live ?? []).length);`);
    samples.push({ minute: half / 2, view: got.view, dom: got.dom, app: rssMb(app.pids.app), web: web ? rssMb(web) : NaN, live });
    if (half % 2 === 0 && half < 2 * MINUTES) await livePage(VIEWS[(half / 2) % 3]);
  }

  const runP95 = p95(frames);
  const renderP95 = p95(renders);
  const at = (m) => samples.find((s) => s.minute === m);
  const growth = (key) => at(10)[key] / at(2)[key];
  const flat = VIEWS.map((v) => {
    const counts = samples.filter((s) => s.view === v && s.minute >= 1).map((s) => s.dom);
    return { view: v, min: Math.min(...counts), max: Math.max(...counts) };
  }).filter((f) => Number.isFinite(f.min));

  console.log(`machine: ${os.cpus().length} cores; "minute" = ${MINUTE_S} s`);
  for (const s of samples) {
    console.log(`  minute ${fmt(s.minute)}  ${s.view.padEnd(5)}  live ${String(s.live).padStart(2)}  DOM ${s.dom}  RSS app ${fmt(s.app)} MB  web ${fmt(s.web)} MB`);
  }
  const checks = [
    [`frame interval p95 ${fmt(runP95)} ms vs idle floor ${fmt(floor)} ms (${fmt(runP95 / floor, 2)}×)`, runP95 <= 1.25 * floor, "≤ 1.25×"],
    [`render pass p95 ${fmt(renderP95, 2)} ms over ${renders.length} renders`, renderP95 <= 0.05 * POLL_MS, `≤ ${0.05 * POLL_MS} ms`],
    [`RSS app minute 10 / minute 2: ${fmt(growth("app"), 3)}`, growth("app") <= 1.1, "≤ 1.1"],
    [`RSS web process minute 10 / minute 2: ${fmt(growth("web"), 3)}`, growth("web") <= 1.1, "≤ 1.1"],
    ...flat.map((f) => [`DOM nodes in ${f.view}: ${f.min}–${f.max} (${fmt((100 * (f.max - f.min)) / f.min)} %)`, f.max <= 1.05 * f.min, "within 5 %"]),
  ];
  let met = true;
  for (const [text, ok, target] of checks) {
    console.log(`${text}  (target ${target}: ${ok ? "met" : "MISSED"})`);
    met &&= ok;
  }
  process.exitCode = met ? 0 : 1;
} finally {
  await app.close().catch((e) => {
    console.error(`live frames: ${e.message}`);
    process.exitCode = 1;
  });
}
