// The Setup form's controls as data: id, label, kind, choices, limits and
// authored value, grouped as the page shows them. The page's markup is
// built from this table, and the authored values are the form's defaults.

import { TC_PRESETS } from "./setup_rules.js";

const sel = (id, label, options, value, more = {}) => ({ id, label, kind: "select", options, value, ...more });
const num = (id, label, value = "", attrs = {}, more = {}) => ({ id, label, kind: "number", value, attrs, ...more });
const txt = (id, label, value = "", attrs = {}, more = {}) => ({ id, label, kind: "text", value, attrs, ...more });
const chk = (id, label, value = false, more = {}) => ({ id, label, kind: "check", value, ...more });
const same = (...values) => values.map((v) => [v, v]);

const PRIORITIES = [["idle", "idle"], ["below-normal", "below-normal"], ["normal", "normal"], ["above-normal", "above-normal"], ["high", "high"]];

// Each group: {key, title, panel (the disclosure's "open:" key, if any),
// engineOnly, controls}.
export const SETUP_GROUPS = [
  {
    key: "match",
    title: "1. Match",
    step: true,
    controls: [
      sel("c-mode", "Operation", [["engine", "Engine tournament"], ["human", "Human / arbiter desk"]], "engine"),
      sel("c-format", "Format", [
        ["match", "match (two engines)"], ["round-robin", "round-robin"], ["double-round-robin", "double round-robin"],
        ["gauntlet", "gauntlet"], ["pyramid", "pyramid"], ["swiss", "swiss"], ["knockout", "knockout"],
        ["scheduled", "scheduled (pairings file)"], ["sprt", "SPRT test (candidate vs baseline)"],
      ], "match"),
      sel("c-variant", "Variant", [["standard", "standard"], ["chess960", "Chess960"], ["dfrc", "DFRC"]], "standard"),
      num("c-games", "Games per encounter", "2", { min: 1 }),
      num("c-rounds", "Rounds / cycles", "1", { min: 1 }),
      num("c-concurrency", "Concurrency", "2", { min: 1 }),
      num("c-seeds", "Gauntlet seeds", "1", { min: 1 }, { field: "f-seeds" }),
      num("c-swissbye", "Swiss bye points", "1", { step: 0.5 }, { field: "f-swissbye" }),
      txt("c-pairings", "Pairings file", "", { placeholder: "pairings.txt" }, { field: "f-pairings" }),
      num("c-startpos", "960 start position", "", { min: 0, max: 959, placeholder: "random" }, { field: "f-startpos" }),
      sel("c-pairing-system", "Pairing system", [["fide-dutch-2026", "FIDE Dutch 2026"], ["score-swiss-legacy", "Legacy score Swiss (compatibility)"]],
        "fide-dutch-2026", { field: "f-pairing-system" }),
      txt("c-pairing-engine", "Pairing engine", "", { placeholder: "bbpPairings executable" },
        { field: "f-pairing-engine", picker: "c-pairing-engine-choose" }),
      sel("c-initial-color", "Initial colour", [["white", "White"], ["black", "Black"]], "white", { field: "f-initial-color" }),
      sel("e-tc-preset", "Time control preset", TC_PRESETS, "180+2", { engineOnly: true, tcGrid: true }),
      txt("e-tc", "Time control", "180+2", { placeholder: "60+0.6 or 40/60" }, { engineOnly: true, tcGrid: true }),
      num("e-st", "Seconds per move", "", { step: 0.01, placeholder: "unset" }, { engineOnly: true, tcGrid: true }),
      num("e-depth", "Fixed depth", "", { min: 1, placeholder: "unset" }, { engineOnly: true, tcGrid: true }),
      num("e-nodes", "Fixed nodes", "", { min: 1, placeholder: "unset" }, { engineOnly: true, tcGrid: true }),
      chk("c-repeat", "Paired games (repeat opening, swap colors)", true, { engineOnly: true }),
    ],
  },
  {
    key: "sprt",
    block: "sprt-params",
    engineOnly: true,
    hint: "The test stops itself at a bound; Max games is the safety net. Common gainer bounds: [0, 2]; non-regression: [−2, 0].",
    controls: [
      num("s-elo0", "elo0 (H0)", "", { step: 0.1, placeholder: "e.g. 0" }),
      num("s-elo1", "elo1 (H1)", "", { step: 0.1, placeholder: "e.g. 2" }),
      num("s-maxgames", "Max games", "20000", { min: 2 }),
      num("s-alpha", "alpha", "0.05", { step: 0.001 }),
      num("s-beta", "beta", "0.05", { step: 0.001 }),
      sel("s-model", "Elo model", same("logistic", "normalized"), "logistic"),
    ],
  },
  {
    key: "colors",
    title: "Scoring & standings",
    panel: "colors",
    controls: [
      chk("c-noswap", "No colour swap", false, { engineOnly: true }),
      chk("c-reverse", "Reverse colours", false, { engineOnly: true }),
      chk("c-armageddon", "Armageddon scoring", false, { engineOnly: true }),
      sel("c-tiebreak-profile", "Standings ties",
        [["format", "Recommended for format"], ["shared", "Share equal places"], ["custom", "Custom ordered criteria"]], "format"),
      txt("c-tiebreak-list", "Tie-break order", "", { placeholder: "direct-encounter, buchholz-cut1, …" }, { field: "f-tiebreak-list" }),
    ],
  },
  {
    key: "openings",
    title: "3. Openings",
    step: true,
    engineOnly: true,
    controls: [
      txt("o-file", "File", "", { placeholder: "books/UHO.epd" }, { picker: "o-choose" }),
      sel("o-format", "Format", [["", "infer from extension"], ["epd", "EPD / FEN"], ["pgn", "PGN"], ["polyglot", "Polyglot .bin"]], ""),
      sel("o-order", "Order", same("sequential", "random"), "sequential"),
    ],
  },
  {
    key: "openings-adv",
    title: "Advanced",
    panel: "openings-adv",
    engineOnly: true,
    controls: [
      num("o-plies", "Plies", "1024", { min: 0 }),
      num("o-start", "Start offset", "1", { min: 1 }),
      sel("o-policy", "Advance policy", [["default", "default"], ["encounter", "per encounter"], ["round", "per round"]], "default"),
      sel("o-exhaustion", "When exhausted", same("wrap", "reshuffle", "stop"), "wrap"),
      txt("o-genfens", "genfens (count [book PATH])", "", { placeholder: "e.g. 256" }),
    ],
  },
  {
    key: "adjudication",
    title: "Adjudication",
    panel: "adjudication",
    side: true,
    engineOnly: true,
    controls: [
      num("a-dmove", "Draw: after move", "", { min: 0, placeholder: "off" }),
      num("a-dcount", "Draw: consecutive moves", "", { min: 1, placeholder: "8" }),
      num("a-dscore", "Draw: |score| ≤ cp", "", { min: 0, placeholder: "20" }),
      num("a-rcount", "Resign: consecutive moves", "", { min: 1, placeholder: "off" }),
      num("a-rscore", "Resign: score ≤ −cp", "", { min: 0, placeholder: "900" }),
      num("c-maxmoves", "Max moves (draw)", "", { min: 0, placeholder: "none" }),
      txt("a-tbpath", "Syzygy path"),
      num("a-tbpieces", "Tablebase pieces", "", { min: 3, max: 7, placeholder: "max" }),
      chk("a-rtwosided", "Resign requires both engines to agree"),
    ],
  },
  {
    key: "clocks",
    title: "Clocks & pacing",
    panel: "clocks",
    side: true,
    engineOnly: true,
    controls: [
      num("e-timemargin", "Time margin (ms)", "50", { min: 0 }),
      num("e-overhead", "Move overhead (ms)", "", { min: 0, placeholder: "0" }),
      num("e-delay", "US delay (ms)", "", { min: 0, placeholder: "none" }),
      num("e-bronstein", "Bronstein delay (ms)", "", { min: 0, placeholder: "none" }),
      num("c-wait", "Wait between games (ms)", "0", { min: 0 }),
      sel("e-restart", "Restart policy", [["auto", "auto (restart only after a crash)"], ["on", "every game"], ["off", "never"]], "auto"),
      num("c-maxcrashes", "Withdraw after N crashes", "", { min: 1, placeholder: "never" }),
      chk("e-hourglass", "Hourglass clock"),
      chk("e-ponder", "Ponder"),
      chk("c-recover", "Continue after a crash", true),
    ],
  },
  {
    key: "resources",
    title: "CPU & memory resources",
    panel: "resources",
    side: true,
    engineOnly: true,
    hint: "Thread reservations are inferred from each engine’s Threads option; memory is inferred as Hash + 64 MiB. Add per-engine reservations when those options do not describe actual use.",
    controls: [
      num("r-maxthreads", "Maximum engine threads", "", { min: 1, placeholder: "unlimited" }),
      num("r-maxmemory", "Maximum engine memory (MiB)", "", { min: 1, placeholder: "unlimited" }),
      sel("r-affinity", "CPU affinity", same("off", "compact", "spread"), "off"),
      sel("r-priority", "Default process priority", PRIORITIES, "normal"),
    ],
  },
  {
    key: "event",
    title: "Event & reproducibility",
    panel: "event",
    side: true,
    controls: [
      txt("c-event", "Event name", "", { placeholder: "My tournament" }),
      txt("c-site", "Site", "", { placeholder: "localhost" }),
      // Digits as typed: a seed beyond 2^53 must not pass through a double.
      txt("c-seed", "Seed", "", { placeholder: "random", inputmode: "numeric" }),
    ],
  },
  {
    key: "output",
    title: "Output",
    panel: "output",
    side: true,
    controls: [
      txt("p-dir", "Output directory", "", { placeholder: "Automatic: tournaments/date_event" }),
      txt("p-pgn", "PGN file", "", { placeholder: "games.pgn" }, { engineOnly: true }),
      txt("p-epd", "EPD file", "", { placeholder: "finals.epd" }, { engineOnly: true }),
      txt("p-jsonl", "JSONL event stream", "", { placeholder: "events.jsonl" }),
      txt("p-live", "Live PGN (broadcast)", "", { placeholder: "live.pgn" }, { engineOnly: true }),
      num("p-rating", "Rating interval", "10", { min: 1 }, { engineOnly: true }),
      chk("p-debug", "Write engine I/O transcripts", false, { engineOnly: true }),
      chk("p-pgnpv", "Append PVs to PGN comments", false, { engineOnly: true }),
    ],
  },
];

export const CONTROLS = SETUP_GROUPS.flatMap((g) => g.controls);

// The authored value of every control: the ticked state of a check box,
// the value otherwise.
export const AUTHORED = Object.freeze(Object.fromEntries(CONTROLS.map((c) => [c.id, c.value])));
