// The form and the tournament configuration both ways: what buildConfig
// writes for a form, what applyConfig makes of a configuration, and that
// nothing the form cannot show is lost between the two.

import assert from "node:assert/strict";
import fs from "node:fs";
import { test } from "node:test";

import {
  buildConfig,
  configFingerprint,
  emptyCarry,
  formFromConfig,
  formProblems,
  isDirty,
  SEED_REASON,
  seedValue,
} from "../../../frontend/js/setup_config.js";
import { AUTHORED } from "../../../frontend/js/setup_form.js";
import { cardFromEntry } from "../../../frontend/js/setup_engines.js";

const card = (fields = {}, benched = false) => {
  const c = cardFromEntry(fields);
  return { fields: c.fields, extra: c.extra, loadedOptions: c.pending, options: null, benched };
};
const form = (v = {}, engines = [card({ cmd: "/a" }), card({ cmd: "/b" })], players = []) =>
  ({ v: { ...AUTHORED, ...v }, engines, players, carry: emptyCarry() });

// The configuration as the bridge hands it over: integers beyond 2^53 exact.
function readExact(path) {
  const text = fs.readFileSync(new URL(path, import.meta.url), "utf8")
    .replace(/(?<=[:[,]\s*)(-?[0-9]{16,})(?=\s*[,\]}])/g, '"#big:$1"');
  return JSON.parse(text, (_, v) => (typeof v === "string" && v.startsWith("#big:") ? BigInt(v.slice(5)) : v));
}

// Nulls, empty tables and empty lists read as absent.
function plain(value) {
  if (Array.isArray(value)) return value.map(plain);
  if (value && typeof value === "object") {
    const out = {};
    for (const k of Object.keys(value).sort()) {
      const v = plain(value[k]);
      if (v === null || v === undefined) continue;
      if (typeof v === "object" && !Array.isArray(v) && Object.keys(v).length === 0) continue;
      if (Array.isArray(v) && v.length === 0) continue;
      out[k] = v;
    }
    return out;
  }
  return value;
}

test("the Part's cases of building", () => {
  const sprt = buildConfig(form({ "c-format": "sprt", "s-elo0": "0", "s-elo1": "2", "c-rounds": "3", "c-noswap": true }));
  assert.equal(sprt.format, "match");
  assert.equal(sprt.repeat, true);
  assert.equal(sprt.games, 2);
  assert.deepEqual(sprt.sprt, { elo0: 0, elo1: 2, alpha: 0.05, beta: 0.05, "max-games": 20000, model: "logistic" });
  assert.equal("rounds" in sprt, false);
  assert.equal("noswap" in sprt, false);

  const cases = [
    ["one bound empty", { "c-format": "sprt", "s-elo0": "0", "s-elo1": "" }, (c) => assert.equal("sprt" in c, false)],
    ["SPRT left with the bounds typed", { "c-format": "round-robin", "s-elo0": "0", "s-elo1": "2" }, (c) => {
      assert.equal("sprt" in c, false);
      assert.equal(c.format, "round-robin");
    }],
    ["scheduled", { "c-format": "scheduled", "c-pairings": " p.txt " }, (c) => {
      for (const k of ["games", "rounds", "repeat", "noswap", "reverse"]) assert.equal(k in c, false, k);
      assert.equal(c["pairings-file"], "p.txt");
    }],
    ["no caps", { "r-affinity": "off", "r-priority": "normal" }, (c) => assert.equal("resources" in c, false)],
    ["caps of 0", { "r-maxthreads": "0", "r-maxmemory": "0" }, (c) => assert.equal("resources" in c, false)],
    ["a thread cap", { "r-maxthreads": "8" }, (c) => assert.deepEqual(c.resources, { "max-threads": 8, affinity: "off", priority: "normal" })],
    ["draw after move 40 alone", { "a-dmove": "40" }, (c) => assert.deepEqual(c.draw, { movenumber: 40, movecount: 8, score: 20 })],
    ["a Syzygy path without pieces", { "a-tbpath": "/tb" }, (c) => assert.deepEqual(c.tb, { path: ["/tb"], pieces: null })],
    ["resign defaults", { "a-rcount": "4" }, (c) => assert.deepEqual(c.resign, { movecount: 4, score: 900, twosided: false })],
    ["genfens wins over a file", { "o-file": "a.pgn", "o-genfens": "256 book x.bin", "o-format": "pgn" }, (c) =>
      assert.deepEqual(c.openings, { order: "sequential", start: 1, policy: "default", exhaustion: "wrap", genfens: "256 book x.bin" })],
    ["an opening file", { "o-file": "a.epd", "o-plies": "" }, (c) =>
      assert.deepEqual(c.openings, { file: "a.epd", order: "sequential", plies: 1024, start: 1, policy: "default", exhaustion: "wrap" })],
    ["seconds per move", { "e-tc": "", "e-st": "0.5", "e-delay": "100", "e-hourglass": true }, (c) =>
      assert.deepEqual(c.each, { st: 0.5, timemargin: 50, restart: "auto" })],
    ["a session clock", { "e-tc": " 40/60 ", "e-st": "9", "e-delay": "100", "e-hourglass": true, "e-ponder": true }, (c) =>
      assert.deepEqual(c.each, { tc: "40/60", timemargin: 50, delay: 100, restart: "auto", hourglass: true, ponder: true })],
    ["an infinite search", { "e-tc": "inf", "e-depth": "20", "e-timemargin": "50" }, (c) =>
      assert.deepEqual(c.each, { tc: "inf", depth: 20, restart: "auto" })],
    ["PVs without a PGN file", { "p-pgnpv": true }, (c) => assert.deepEqual(c.output, { "rating-interval": 10, debug: false })],
    ["PVs with a PGN file", { "p-pgnpv": true, "p-pgn": "g.pgn" }, (c) =>
      assert.deepEqual(c.output, { pgn: "g.pgn", "rating-interval": 10, debug: false, "pgn-pv": true })],
    ["Swiss with FIDE Dutch and an empty pairing engine", { "c-format": "swiss" }, (c) => {
      assert.equal("pairing-engine" in c, false);
      assert.deepEqual([c["pairing-system"], c["dutch-backend"], c["swiss-bye"]], ["fide-dutch-2026", "bbp-pairings", 1]);
    }],
    ["legacy Swiss", { "c-format": "swiss", "c-pairing-system": "score-swiss-legacy", "c-pairing-engine": "/p" }, (c) => {
      assert.equal("pairing-engine" in c, false);
      assert.equal(c["dutch-backend"], "builtin-preview");
    }],
    ["start position only in Chess960 without an opening source", { "c-variant": "chess960", "c-startpos": "518" }, (c) =>
      assert.equal(c.startpos, 518)],
    ["tie-breaks recommended for the format", { "c-format": "gauntlet" }, (c) =>
      assert.deepEqual(c["tie-breaks"], { mode: "ordered", criteria: ["direct-encounter", "sonneborn-berger", "wins", "black-wins", "tournament-pairing-number"] })],
    ["tie-breaks of a match", {}, (c) => assert.deepEqual(c["tie-breaks"], { mode: "shared", criteria: [] })],
    ["custom tie-breaks", { "c-tiebreak-profile": "custom", "c-tiebreak-list": "koya, ,wins" }, (c) =>
      assert.deepEqual(c["tie-breaks"], { mode: "ordered", criteria: ["koya", "wins"] })],
  ];
  for (const [what, v, check] of cases) {
    try {
      check(buildConfig(form(v)));
    } catch (e) {
      e.message = `${what}: ${e.message}`;
      throw e;
    }
  }
});

test("a human tournament", () => {
  const players = [{ id: "p1", name: "Ann", rating: "2100", title: "", federation: "", "fide-id": "" }, { id: "p2", name: "", rating: "0" }];
  const c = buildConfig(form({ "c-mode": "human", "c-format": "swiss", "c-games": "2", "c-concurrency": "4", "c-variant": "chess960",
    "r-maxthreads": "4", "o-file": "a.pgn", "c-pairing-engine": "/usr/bin/bbpPairings" }, [card({ cmd: "/a" })], players));
  assert.equal(c.mode, "human");
  assert.deepEqual(c.engine, []);
  assert.deepEqual(c.player, [{ id: "p1", name: "Ann", rating: 2100 }]);
  assert.deepEqual([c["pairing-system"], c["dutch-backend"], c["pairing-engine"]], ["fide-dutch-2026", "bbp-pairings", "/usr/bin/bbpPairings"]);
  assert.deepEqual([c.games, c.concurrency, c.repeat, c.variant], [1, 1, false, "standard"]);
  for (const k of ["each", "openings", "sprt", "resources"]) assert.equal(k in c, false, k);
});

test("benched cards and per-move clocks in the engine list", () => {
  const engines = [card({ cmd: "/a", tc: "1+0" }), card({ cmd: "/b" }), card({ cmd: "/c" }, true)];
  const c = buildConfig(form({ "e-tc": "", "e-st": "1" }, engines));
  assert.deepEqual(c.engine, [{ cmd: "/a" }, { cmd: "/b" }]);
});

test("the key order is fixed, so one form gives one text", () => {
  const f = form({ "a-dmove": "40", "a-tbpath": "/tb", "c-format": "sprt", "s-elo0": "0", "s-elo1": "2", "o-file": "x.pgn" });
  const a = buildConfig(f);
  assert.equal(configFingerprint(buildConfig(f)), configFingerprint(a));
  const keys = Object.keys(a);
  const order = ["schema-version", "mode", "format", "pairing-system", "dutch-backend", "initial-color", "games", "concurrency",
    "repeat", "reverse", "armageddon", "recover", "variant", "wait", "tie-breaks", "engine", "player", "each", "output",
    "openings", "draw", "tb", "sprt"];
  assert.deepEqual(keys, order);
});

test("the seed is exact, and refused when it is no whole number within 64 bits", () => {
  const cases = [
    ["", null],
    [" 42 ", 42],
    ["9007199254740993", 9007199254740993n],
    ["18446744073709551615", 18446744073709551615n],
    ["18446744073709551616", undefined],
    ["-1", undefined],
    ["1.5", undefined],
    ["1e3", undefined],
    ["0x10", undefined],
  ];
  for (const [text, value] of cases) assert.equal(seedValue(text), value, JSON.stringify(text));
  const big = buildConfig(form({ "c-seed": "18446744073709551615" }));
  assert.equal(big.seed, 18446744073709551615n);
  assert.match(configFingerprint(big), /"seed":"18446744073709551615n"/);
  assert.deepEqual(formProblems(form({ "c-seed": "1.5" })), [{ id: "c-seed", reason: SEED_REASON }]);
  assert.deepEqual(formProblems(form({ "c-seed": "7" })), []);
});

test("applying: SPRT detection, the conflict, and the file's own defaults", () => {
  const two = [{ cmd: "/a" }, { cmd: "/b" }];
  const sprt = { elo0: -1, elo1: 3, alpha: 0.05, beta: 0.1, model: "normalized" };
  const a = formFromConfig({ format: "match", engine: two, sprt });
  assert.equal(a.v["c-format"], "sprt");
  assert.equal(a.sprtConflict, false);
  assert.equal(a.v["s-maxgames"], "", "no safety cap the file did not set");
  assert.deepEqual(buildConfig(a).sprt, sprt);

  const three = formFromConfig({ format: "match", engine: [...two, { cmd: "/c" }], sprt });
  assert.equal(three.v["c-format"], "match");
  assert.equal(three.sprtConflict, true);
  assert.equal("sprt" in buildConfig(three), false);

  const bare = formFromConfig({ engine: two });
  assert.deepEqual([bare.v["c-format"], bare.v["c-concurrency"], bare.v["c-repeat"], bare.v["c-pairing-engine"]], ["match", "1", true, ""]);
  assert.deepEqual([bare.v["e-tc"], bare.v["e-timemargin"], bare.v["p-rating"], bare.v["c-pairing-system"]], ["", "", "", "score-swiss-legacy"]);
  const built = buildConfig(bare);
  assert.deepEqual(built.each, { restart: "auto" }, "no clock or margin the file did not have");
  assert.deepEqual(built.output, { debug: false });
  assert.equal(built.concurrency, 1);
  assert.equal(formFromConfig({ mode: "human" }).v["c-pairing-system"], "fide-dutch-2026");
  assert.equal(formFromConfig({ "tie-breaks": { mode: "ordered", criteria: ["koya", "wins"] } }).v["c-tiebreak-list"], "koya, wins");
  assert.equal(formFromConfig({ each: { tc: "40/3600" } }).v["e-tc-preset"], "40/3600");
});

test("keys without a control are carried through and count in the fingerprint", () => {
  const cfg = {
    format: "round-robin",
    engine: [{ cmd: "/a", env: { A: "1" }, init: ["x"], trust: true, option: { Hash: 1 } }, { cmd: "/b" }],
    kibitzer: [{ cmd: "/k", option: { MultiPV: 3 } }],
    each: { tc: "10+0.1", option: { Hash: 64 }, "stall-timeout": 5000, env: { LC_ALL: "C" } },
    tb: { path: ["/a", "/b", "/c"], pieces: 6 },
    output: { quiet: true, "keep-logs": 3, "outcome-interval": 7 },
    player: [],
  };
  const c = buildConfig(formFromConfig(cfg));
  assert.deepEqual(c.kibitzer, cfg.kibitzer);
  assert.deepEqual(c.each, { tc: "10+0.1", restart: "auto", option: { Hash: 64 }, "stall-timeout": 5000, env: { LC_ALL: "C" } });
  assert.deepEqual(c.tb, { path: ["/a", "/b", "/c"], pieces: 6 });
  assert.deepEqual(c.output, { debug: false, quiet: true, "keep-logs": 3, "outcome-interval": 7 });
  assert.deepEqual(c.engine[0], { cmd: "/a", option: { Hash: 1 }, env: { A: "1" }, init: ["x"], trust: true });

  const other = formFromConfig({ ...cfg, output: { ...cfg.output, "keep-logs": 4 } });
  assert.notEqual(configFingerprint(buildConfig(other)), configFingerprint(c));

  const human = formFromConfig({ mode: "human", format: "swiss", player: [{ id: "p", name: "Ann", rating: 1, "birth-date": "2000-01-01" }] });
  assert.deepEqual(buildConfig(human).player, [{ id: "p", name: "Ann", rating: 1, "birth-date": "2000-01-01" }]);
});

test("the dirty state", () => {
  const f = form();
  const clean = configFingerprint(buildConfig(f));
  assert.equal(isDirty(null, clean), false, "no baseline yet");
  assert.equal(isDirty("", clean), true, "the empty baseline");
  f.v["c-event"] = "Autumn";
  assert.equal(isDirty(clean, configFingerprint(buildConfig(f))), true);
  f.v["c-event"] = "";
  assert.equal(isDirty(clean, configFingerprint(buildConfig(f))), false, "an undone edit");

  // The baseline is taken before the probes answer; a filled name makes it dirty.
  const loaded = formFromConfig({ engine: [{ cmd: "/usr/games/stockfish" }, { cmd: "/b", name: "B" }] });
  const base = configFingerprint(buildConfig(loaded));
  loaded.engines[0].fields.name = "Stockfish 15.1";
  assert.equal(isDirty(base, configFingerprint(buildConfig(loaded))), true);
});

// What a round trip through the form changes, by the form's own terms.
const FORM_TERMS = {
  "full.expected.json": [
    // An sprt table outside a two-engine match is dropped, with the warning.
    "sprt",
    // Values the rules leave out for this format and opening source.
    "startpos", "pairings-file", "swiss-bye",
    // A `ponder` false reads as Ponder clear, which writes nothing.
    "each.ponder",
    // The outside pairing program is named only for a FIDE Dutch Swiss.
    "dutch-backend",
  ],
  "every-key.expected.json": [
    // A human tournament writes no engines, `each`, openings or resources.
    "engine", "each", "openings", "resources",
    // Its forced values.
    "concurrency", "repeat", "variant", "games",
    // Left out by the rules: no paired games (noswap), a FIDE Dutch Swiss.
    "noswap", "startpos", "pairings-file", "seeds", "sprt",
    // A 64-bit rounds count is shown as a number (only the seed is kept exact).
    "rounds",
    // FIDE Dutch from the form always uses the outside pairing program.
    "dutch-backend",
  ],
};

function differences(a, b, path = "") {
  const keys = new Set([...Object.keys(a ?? {}), ...Object.keys(b ?? {})]);
  const out = [];
  for (const k of keys) {
    const p = path ? `${path}.${k}` : k;
    const x = a?.[k];
    const y = b?.[k];
    if (x && y && typeof x === "object" && typeof y === "object" && !Array.isArray(x) && !Array.isArray(y)) out.push(...differences(x, y, p));
    else if (JSON.stringify(x, (_, v) => (typeof v === "bigint" ? `${v}` : v)) !== JSON.stringify(y, (_, v) => (typeof v === "bigint" ? `${v}` : v))) out.push(p);
  }
  return out;
}

test("the core's tournament-file fixtures through the form and back", () => {
  for (const [name, allowed] of Object.entries(FORM_TERMS)) {
    const original = readExact(`../../../../vantorelle-core/tests/testdata/config/${name}`);
    const rebuilt = buildConfig(formFromConfig(original));
    const diff = differences(plain(original), plain(rebuilt))
      .filter((p) => !allowed.some((a) => p === a || p.startsWith(`${a}.`)))
      // The form's own terms: schema-version 2, a restart policy written out, tie-breaks.
      .filter((p) => !["schema-version", "each.restart", "tie-breaks.mode", "tie-breaks.criteria"].includes(p));
    assert.deepEqual(diff, [], name);
  }
});
