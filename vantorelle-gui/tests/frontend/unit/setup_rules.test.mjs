// The Setup form's availability rules, format profiles, Swiss rounds,
// tie-break policies, presets and summary, on plain form states.

import assert from "node:assert/strict";
import { test } from "node:test";

import { AUTHORED, CONTROLS } from "../../../frontend/js/setup_form.js";
import { PARAMETER_HELP } from "../../../frontend/js/setup_help.js";
import {
  engineAvailability,
  formatProfileChanges,
  formatProfileSummary,
  formRules,
  humanModeChanges,
  managedRounds,
  seating,
  setupAvailability,
  sprtEntryChanges,
  suggestedSwissRounds,
  summaryModel,
  tcPresetFor,
  tieBreakControls,
} from "../../../frontend/js/setup_rules.js";

const card = (fields = {}, benched = false) => ({ fields: { cmd: "", name: "", tc: "", book: "", ...fields }, benched });
const form = (v = {}, engines = [card(), card()], players = []) => ({ v: { ...AUTHORED, ...v }, engines, players });
const reasonOf = (f, id) => {
  const a = setupAvailability(f)[id];
  return a.available ? null : a.reason;
};

test("every control of the help table exists in the form, and the authored values", () => {
  const ids = new Set(CONTROLS.map((c) => c.id));
  for (const id of Object.keys(PARAMETER_HELP)) assert.ok(ids.has(id), id);
  assert.equal(Object.keys(PARAMETER_HELP).length, 66);
  assert.equal(AUTHORED["c-pairing-engine"], "", "no Windows file name as the pairing program");
  assert.equal(AUTHORED["c-concurrency"], "2");
  assert.equal(AUTHORED["e-timemargin"], "50");
  assert.equal(AUTHORED["c-recover"], true);
});

test("availability reasons against the form state", () => {
  const cases = [
    // [what, form, control, reason or null when available]
    ["seconds per move blocks the preset", form({ "e-tc": "", "e-st": "1" }), "e-tc-preset", "Clear Seconds per move to select a session time control."],
    ["seconds per move blocks the clock", form({ "e-tc": "", "e-st": "1" }), "e-tc", "Clear Seconds per move to enter a session time control."],
    ["a clock blocks seconds per move", form({ "e-tc": "40/60" }), "e-st", "Clear Time control to use a fixed time per move."],
    ["a card override blocks seconds per move", form({ "e-tc": "" }, [card({ tc: "10+1" }), card()]), "e-st",
      "Clear engine time-control overrides before using Seconds per move."],
    ["a benched card's override does not", form({ "e-tc": "" }, [card(), card(), card({ tc: "10+1" }, true)]), "e-st", null],
    ["seconds per move is clocked", form({ "e-tc": "", "e-st": "1" }), "e-timemargin", null],
    ["no clock, no margin", form({ "e-tc": "", "e-depth": "10" }), "e-overhead", "Only clocked searches use move overhead."],
    ["infinite is not a session", form({ "e-tc": "INF" }), "e-hourglass", "Hourglass needs a session time control."],
    ["infinite has no margin", form({ "e-tc": "infinite" }), "e-timemargin", "Only clocked searches use a time margin."],
    ["US delay filled: Bronstein off", form({ "e-delay": "100" }), "e-bronstein", "US delay and Bronstein delay cannot be combined."],
    ["US delay filled: itself on", form({ "e-delay": "100" }), "e-delay", null],
    ["both delays loaded: both on", form({ "e-delay": "100", "e-bronstein": "50" }), "e-bronstein", null],
    ["delay without a session", form({ "e-tc": "" }), "e-delay", "Delay needs a session time control."],
    ["plies without a file", form(), "o-plies", "Choose an opening file first."],
    ["plies of .EPD", form({ "o-file": "books/UHO.EPD" }), "o-plies", "EPD/FEN positions have no move line to truncate."],
    ["plies of .fen", form({ "o-file": "x.fen" }), "o-plies", "EPD/FEN positions have no move line to truncate."],
    ["plies of .bin", form({ "o-file": "book.bin" }), "o-plies", null],
    ["plies of an unknown extension", form({ "o-file": "lines.txt" }), "o-plies", null],
    ["the format choice beats the extension", form({ "o-file": "x.epd", "o-format": "pgn" }), "o-plies", null],
    ["genfens blocks the file", form({ "o-genfens": "256" }), "o-file", "Clear genfens to use an opening file."],
    ["genfens blocks the picker", form({ "o-genfens": "256" }), "o-choose", "Clear genfens to choose an opening file."],
    ["a file blocks genfens", form({ "o-file": "a.pgn" }), "o-genfens", "Clear the opening file to use genfens."],
    ["order needs a source", form(), "o-order", "Choose an opening source first."],
    ["genfens is a source", form({ "o-genfens": "256" }), "o-exhaustion", null],
    ["draw count needs a move", form(), "a-dcount", "Set Draw: after move to enable the draw rule."],
    ["draw move 0 counts as filled", form({ "a-dmove": "0" }), "a-dscore", null],
    ["resign score needs a count", form(), "a-rscore", "Set Resign: consecutive moves to enable the resign rule."],
    ["two-sided needs a count", form(), "a-rtwosided", "Set Resign: consecutive moves to enable the resign rule."],
    ["tablebase pieces need a path", form(), "a-tbpieces", "Set a Syzygy path to configure tablebase pieces."],
    ["PVs need a PGN file", form(), "p-pgnpv", "Set a PGN file before appending principal variations."],
    ["FIDE Dutch games", form({ "c-format": "swiss" }), "c-games", "FIDE Dutch uses one game per pairing."],
    ["FIDE Dutch paired", form({ "c-format": "swiss" }), "c-repeat", "FIDE Dutch pairings are single games with assigned colours."],
    ["FIDE Dutch reverse", form({ "c-format": "swiss" }), "c-reverse", "FIDE Dutch assigns colours."],
    ["FIDE Dutch bye", form({ "c-format": "swiss" }), "c-swissbye", "FIDE Dutch pairing-allocated byes are worth one point."],
    ["legacy Swiss bye", form({ "c-format": "swiss", "c-pairing-system": "score-swiss-legacy" }), "c-swissbye", null],
    ["bye outside Swiss", form(), "c-swissbye", "Only Swiss awards bye points."],
    ["SPRT rounds", form({ "c-format": "sprt" }), "c-rounds", "SPRT stops at a bound or Max games."],
    ["knockout rounds", form({ "c-format": "knockout" }), "c-rounds", "The bracket determines the rounds."],
    ["scheduled rounds", form({ "c-format": "scheduled" }), "c-rounds", "The pairings file determines the rounds."],
    ["SPRT games", form({ "c-format": "sprt" }), "c-games", "SPRT is capped by Max games."],
    ["scheduled games", form({ "c-format": "scheduled" }), "c-games", "Scheduled pairings list individual games."],
    ["SPRT paired", form({ "c-format": "sprt" }), "c-repeat", "SPRT requires paired games."],
    ["scheduled paired", form({ "c-format": "scheduled" }), "c-repeat", "Scheduled pairings already define each game."],
    ["scheduled reverse", form({ "c-format": "scheduled" }), "c-reverse", "Scheduled pairings already define colours."],
    ["no swap without paired games", form({ "c-repeat": false }), "c-noswap", "Only paired games can swap colours."],
    ["pairings file outside scheduled", form(), "c-pairings", "Only scheduled format reads a pairings file."],
    ["seeds outside gauntlet", form(), "c-seeds", "Only gauntlet uses challenger seeds."],
    ["start position outside Chess960", form(), "c-startpos", "Only Chess960 accepts a fixed start position."],
    ["start position with an opening file", form({ "c-variant": "chess960", "o-file": "a.epd" }), "c-startpos",
      "An opening source overrides the generated Chess960 start."],
    ["start position in Chess960", form({ "c-variant": "chess960" }), "c-startpos", null],
  ];
  for (const [what, f, id, reason] of cases) assert.equal(reasonOf(f, id), reason, what);
});

test("engine card rules", () => {
  const perMove = formRules(form({ "e-tc": "", "e-st": "0.5" }));
  assert.deepEqual(engineAvailability(card({ book: "b.bin" }), perMove), {
    tc: { available: false, reason: "Clear Seconds per move before setting an engine time-control override." },
    "book-depth": { available: true, reason: null },
  });
  assert.equal(engineAvailability(card(), formRules(form()))["book-depth"].reason, "Set a Polyglot book before choosing its depth.");
  assert.equal(engineAvailability(card(), formRules(form())).tc.available, true);
});

test("the infinite-search warning", () => {
  const cases = [
    [{ "e-tc": "INF" }, true],
    [{ "e-tc": "Infinite" }, true],
    [{ "e-tc": "inf", "e-depth": "0" }, false],
    [{ "e-tc": "inf", "e-nodes": "1000" }, false],
    [{ "e-tc": "inf", "c-maxmoves": "200" }, false],
    [{ "e-tc": "infinity" }, false],
    [{ "e-tc": "" }, false],
  ];
  for (const [v, warn] of cases) assert.equal(formRules(form(v)).unboundedInfinite, warn, JSON.stringify(v));
});

test("head-to-head seating", () => {
  assert.deepEqual(seating("match", 4), {
    add: 0,
    seats: [{ benched: false, badge: "Seat 1" }, { benched: false, badge: "Seat 2" }, { benched: true, badge: null }, { benched: true, badge: null }],
    hideAddEngine: true,
  });
  assert.deepEqual(seating("sprt", 0).seats.map((s) => s.badge), ["Candidate", "Baseline"]);
  assert.equal(seating("sprt", 0).add, 2);
  assert.deepEqual(seating("round-robin", 4), { add: 0, seats: Array(4).fill({ benched: false, badge: null }), hideAddEngine: false });
});

test("suggested Swiss rounds for 2 to 33 cards", () => {
  const expected = (p) => (p === 2 ? 1 : p === 3 ? 2 : p === 4 ? 3 : p <= 8 ? 4 : p <= 16 ? 5 : p <= 32 ? 6 : 7);
  for (let p = 2; p <= 33; p++) assert.equal(suggestedSwissRounds(p), expected(p), `${p} cards`);
  assert.equal(suggestedSwissRounds(0), 1);
  assert.equal(suggestedSwissRounds(1), 1);
});

test("managed Swiss rounds follow the cards until the operator types another number", () => {
  const cards = (n) => Array.from({ length: n }, () => card());
  const six = form({}, cards(6));
  const { changes, managed } = formatProfileChanges(six, "swiss");
  assert.equal(changes["c-rounds"], "4");
  assert.equal(managed, 4);
  const nine = form({ ...changes, "c-format": "swiss" }, cards(9));
  assert.deepEqual(managedRounds(nine, managed), { managed: 5, rounds: "5" });
  const typed = form({ ...changes, "c-format": "swiss", "c-rounds": "7" }, cards(12));
  assert.deepEqual(managedRounds(typed, 5), { managed: null, rounds: null });
  assert.deepEqual(managedRounds(form({ "c-format": "match" }, cards(9)), 4), { managed: 4, rounds: null }, "only in Swiss");
});

test("format profiles", () => {
  const typed = form({ "c-seeds": "3", "e-st": "2", "c-noswap": true, "s-elo0": "1", "s-alpha": "" });
  const gauntlet = formatProfileChanges(typed, "gauntlet").changes;
  assert.equal(gauntlet["c-seeds"], "1");
  assert.deepEqual([gauntlet["e-st"], gauntlet["c-noswap"], gauntlet["e-tc"]], ["", false, "180+2"]);
  const swiss = formatProfileChanges(form({ "c-pairing-engine": "" }), "swiss").changes;
  assert.equal(Object.hasOwn(swiss, "c-pairing-engine"), false, "the pairing engine stays empty");
  assert.deepEqual([swiss["c-games"], swiss["c-repeat"], swiss["c-pairing-system"]], ["1", false, "fide-dutch-2026"]);
  const sprt = formatProfileChanges(typed, "sprt").changes;
  assert.equal(Object.hasOwn(sprt, "s-elo0"), false, "a typed bound is kept");
  assert.equal(sprt["s-alpha"], "0.05");
  assert.equal(sprt["e-tc"], "10+0.1");
  assert.deepEqual([sprtEntryChanges(AUTHORED)["s-elo0"], sprtEntryChanges(AUTHORED)["s-elo1"]], ["0", "2"]);
  assert.equal(Object.hasOwn(sprtEntryChanges({ ...AUTHORED, "s-elo1": "5" }), "s-elo0"), false);
});

test("format notes, the Swiss one counting cards or players", () => {
  assert.equal(formatProfileSummary("swiss", { cards: 6 }),
    "FIDE Dutch via bbpPairings: one game per pairing, assigned colours, 4 rounds for 6 engines, and a one-point bye.");
  assert.equal(formatProfileSummary("swiss", { cards: 2 }),
    "FIDE Dutch via bbpPairings: one game per pairing, assigned colours, 1 round for 2 engines, and a one-point bye.");
  assert.equal(formatProfileSummary("swiss", { cards: 2, players: 9, human: true }),
    "FIDE Dutch via bbpPairings: one game per pairing, assigned colours, 5 rounds for 9 players, and a one-point bye.");
  assert.equal(formatProfileSummary("match"), "Recommended start: one two-game, colour-swapped mini-match at Blitz 3+2.");
});

test("human mode's forced values", () => {
  assert.equal(humanModeChanges({ "c-rounds": "0" })["c-rounds"], "7");
  assert.equal(humanModeChanges({ "c-rounds": "" })["c-rounds"], "7");
  assert.equal(humanModeChanges({ "c-rounds": "9" })["c-rounds"], "9");
  assert.equal(humanModeChanges({ "c-rounds": "-3" })["c-rounds"], "1");
});

test("tie-break controls and their note", () => {
  const custom = tieBreakControls("custom", "swiss", " koya, , nonsense ");
  assert.equal(custom.note, "Applied left to right: Koya → nonsense. Equal values after the last criterion share a place.");
  assert.deepEqual(custom.criteria, ["koya", "nonsense"]);
  assert.equal(custom.order, null);
  const rr = tieBreakControls("format", "round-robin", "ignored");
  assert.equal(rr.order, "direct-encounter, sonneborn-berger, koya, wins, black-wins, tournament-pairing-number");
  assert.equal(rr.editable, false);
  assert.match(rr.note, /^Applied left to right: Direct encounter → Sonneborn–Berger → Koya → Wins/);
  assert.equal(tieBreakControls("format", "match", "").note,
    "Applied left to right: no secondary criteria. Equal values after the last criterion share a place.");
  assert.equal(tieBreakControls("shared", "swiss", "koya").note, "Equal points share a competition place (for example 1, 2, 2, 4).");
  assert.equal(tieBreakControls("shared", "swiss", "koya").order, "");
});

test("time-control presets", () => {
  assert.equal(tcPresetFor(" 40/3600 "), "40/3600");
  assert.equal(tcPresetFor("180+2"), "180+2");
  assert.equal(tcPresetFor("180+3"), "custom");
  assert.equal(tcPresetFor("custom"), "custom");
  assert.equal(tcPresetFor(""), "custom");
});

test("summary lines", () => {
  const named = form({ "e-tc": "10+0.1" }, [card({ name: "Alpha" }), card({ cmd: "/usr/games/stockfish" }), card({ name: "Benched" }, true)]);
  const s = summaryModel(named);
  assert.equal(s.participants, "Alpha vs stockfish");
  assert.deepEqual(s.rows, [
    ["Format", "match"],
    ["Clock / limit", "10+0.1"],
    ["Openings", "Standard starting position"],
    ["Schedule", "2 games / encounter · 1 rounds / cycles"],
    ["Concurrency", "2 simultaneous games"],
  ]);
  assert.equal(s.guidance, "Choose 1 engine executable. Names and options fill in automatically.");
  assert.deepEqual([s.button, s.focus], ["Choose engines", { card: 0 }]);

  const sprt = summaryModel(form({ "c-format": "sprt", "s-elo0": "0", "s-elo1": "", "e-tc": "", "e-nodes": "5000",
    "o-file": "/books/UHO 2024.epd", "c-games": "", "c-variant": "chess960" },
  [card({ cmd: "C:\\e\\a.exe" }), card({ cmd: "/b" }), card({ cmd: "/c" })]));
  assert.equal(sprt.participants, "3 engines");
  assert.deepEqual(sprt.rows, [
    ["Format", "SPRT [0, ?]"],
    ["Clock / limit", "5000 nodes"],
    ["Variant", "chess960"],
    ["Openings", "UHO 2024.epd"],
    ["Schedule", "2 games / encounter · 1 rounds / cycles"],
    ["Concurrency", "2 simultaneous games"],
  ]);
  assert.equal(sprt.guidance, "Validate to check engines, openings, and resources before starting.");
  assert.equal(sprt.button, "Review engines");

  const unset = summaryModel(form({}, [card(), card({ name: "x" })]));
  assert.equal(unset.participants, "2 engines (unset)");
  assert.equal(summaryModel(form({}, [card()])).participants, "1 engine (unset)");

  const human = summaryModel(form({ "c-mode": "human", "c-format": "swiss", "c-rounds": "" }, [], [{ name: "Ann" }, { name: " " }]));
  assert.equal(human.participants, "1 player");
  assert.deepEqual(human.rows, [["Format", "Swiss · FIDE Dutch 2026"], ["Schedule", "1 rounds"]]);
  assert.equal(human.guidance, "Review the player roster and pairing engine, then Validate to check readiness.");
  assert.deepEqual([human.button, human.focus], ["Review players", { player: 0 }]);
  assert.deepEqual(summaryModel(form({ "c-mode": "human" }, [], [])).focus, { id: "add-player" });
});
