// Cost of the Setup page's per-keystroke work: building the configuration
// from the form state and its fingerprint, for a 64-engine set-up whose
// cards each show 24 probed options (four of them changed from their
// defaults) and carry `env` and `init` keys of their own.
//
//   node bench/frontend/setup.bench.mjs
//
// Target: buildConfig plus configFingerprint below 1 ms a call, under 1 % of
// a 100 ms typing interval.

import { performance } from "node:perf_hooks";

import { buildConfig, configFingerprint, emptyCarry } from "../../vantorelle-gui/frontend/js/setup_config.js";
import { optionControl } from "../../vantorelle-gui/frontend/js/setup_engines.js";
import { AUTHORED } from "../../vantorelle-gui/frontend/js/setup_form.js";

function card(i) {
  const options = [];
  for (let k = 0; k < 24; k++) {
    const type = ["spin", "check", "string", "combo"][k % 4];
    const c = optionControl({ name: `Option ${k}`, type, default: type === "check" ? "false" : type === "spin" ? "16" : "Normal",
      min: 1, max: 1024, vars: ["Solid", "Normal", "Risky"] });
    const changed = k < 4;
    options.push({ ...c, value: type === "check" ? changed : changed ? (type === "spin" ? "64" : "Risky") : c.value });
  }
  return {
    fields: {
      cmd: `/opt/engines/engine-${i}`, name: `Engine ${i}`, dir: "", args: '--net "big net.nnue"', proto: "", tc: "",
      depth: "", nodes: "", book: i % 2 ? "books/b.bin" : "", "book-depth": "8", "resource-threads": "2",
      "resource-memory-mb": "", priority: "",
    },
    options,
    loadedOptions: null,
    extra: { env: { LC_ALL: "C" }, init: ["setoption name Clear Hash"] },
    benched: false,
  };
}

const form = {
  v: { ...AUTHORED, "c-format": "round-robin", "e-tc": "60+0.6", "o-file": "books/UHO.epd", "a-dmove": "40", "a-rcount": "5",
    "a-tbpath": "/srv/syzygy", "c-event": "Autumn", "p-pgn": "games.pgn" },
  engines: Array.from({ length: 64 }, (_, i) => card(i)),
  players: [],
  carry: emptyCarry(),
};

function measure(label, fn, rounds = 2000) {
  for (let i = 0; i < 200; i++) fn();
  const times = [];
  for (let i = 0; i < rounds; i++) {
    const t0 = performance.now();
    fn();
    times.push(performance.now() - t0);
  }
  times.sort((a, b) => a - b);
  const us = (q) => (times[Math.floor(q * (times.length - 1))] * 1000).toFixed(1);
  console.log(`${label.padEnd(34)} median ${us(0.5)} µs  p99 ${us(0.99)} µs`);
  return times[Math.floor(0.5 * (times.length - 1))];
}

const built = buildConfig(form);
console.log(`64 engines, ${configFingerprint(built).length} bytes of configuration text`);
const b = measure("buildConfig", () => buildConfig(form));
const f = measure("configFingerprint", () => configFingerprint(built));
const both = measure("buildConfig + configFingerprint", () => configFingerprint(buildConfig(form)));
console.log(`per keystroke: ${(both * 1000).toFixed(1)} µs (${((both / 100) * 100).toFixed(3)} % of 100 ms; target < 1 ms)`);
void b;
void f;

// A seed beyond 2^53 takes the exact-integer road.
const seeded = { ...form, v: { ...form.v, "c-seed": "18446744073709551615" } };
const exact = measure("the same with a 64-bit seed", () => configFingerprint(buildConfig(seeded)));
console.log(`per keystroke with a 64-bit seed: ${(exact * 1000).toFixed(1)} µs (target < 1 ms)`);
