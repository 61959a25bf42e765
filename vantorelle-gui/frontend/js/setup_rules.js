// The Setup form's derived state and availability rules, the format
// profiles, tie-break policies, time-control presets and the summary, all
// as pure functions of a form state:
//   { v: control id → value (a check box's value a boolean, others text),
//     engines: [{fields, benched, …}], players: [{name, …}] }

import { displayName } from "./setup_engines.js";

export const FORMATS = [
  "match", "round-robin", "double-round-robin", "gauntlet", "pyramid", "swiss", "knockout", "scheduled", "sprt",
];

export const TC_PRESETS = [
  ["10+0.1", "SPRT — STC 10s+0.1"],
  ["60+0.6", "SPRT — LTC 60s+0.6"],
  ["180+1.8", "VLTC 180s+1.8"],
  ["60+1", "Bullet 1+1"],
  ["180+2", "Blitz 3+2"],
  ["300+3", "Blitz 5+3"],
  ["600+5", "Rapid 10+5"],
  ["900+10", "Rapid 15+10"],
  ["1800+20", "Classical 30+20"],
  ["40/3600", "Classical 40 moves/60 min"],
  ["custom", "custom…"],
];

export const FORMAT_PROFILES = {
  match: { games: 2, repeat: true, rounds: 1, tc: "180+2" },
  "round-robin": { games: 2, repeat: true, rounds: 1, tc: "180+2" },
  "double-round-robin": { games: 1, repeat: false, rounds: 1, tc: "180+2" },
  gauntlet: { games: 2, repeat: true, rounds: 1, tc: "180+2" },
  pyramid: { games: 2, repeat: true, rounds: 1, tc: "180+2" },
  swiss: { games: 1, repeat: false, rounds: null, tc: "180+2" },
  knockout: { games: 2, repeat: true, rounds: 1, tc: "180+2" },
  scheduled: { games: 1, repeat: false, rounds: 1, tc: "180+2" },
  sprt: { games: 2, repeat: true, rounds: 1, tc: "10+0.1" },
};

const FORMAT_NOTES = {
  match: "Recommended start: one two-game, colour-swapped mini-match at Blitz 3+2.",
  "round-robin": "Recommended start: two colour-swapped games per opponent pairing, one complete cycle, at Blitz 3+2.",
  "double-round-robin": "Recommended start: one game per encounter; the format supplies the colour-reversed second cycle.",
  gauntlet: "Recommended start: one seed faces the pool in two-game, colour-swapped encounters.",
  pyramid: "Recommended start: two colour-swapped games against every earlier-listed engine.",
  knockout: "Recommended start: colour-balanced two-game mini-matches; the bracket and tiebreak ladder control the length.",
  scheduled: "Recommended start: the pairings file supplies individual games, colours, and rounds, so paired repeat is off.",
  sprt: "SPRT profile: STC 10+0.1, mandatory paired games, Elo [0, 2], 5% errors, and a 20,000-game safety cap.",
};

export const TIEBREAK_PROFILES = {
  match: [],
  sprt: [],
  knockout: [],
  swiss: ["direct-encounter", "buchholz-cut1", "buchholz", "sonneborn-berger", "wins", "black-wins", "tournament-pairing-number"],
  "round-robin": ["direct-encounter", "sonneborn-berger", "koya", "wins", "black-wins", "tournament-pairing-number"],
  "double-round-robin": ["direct-encounter", "sonneborn-berger", "koya", "wins", "black-wins", "tournament-pairing-number"],
  gauntlet: ["direct-encounter", "sonneborn-berger", "wins", "black-wins", "tournament-pairing-number"],
  pyramid: ["direct-encounter", "sonneborn-berger", "wins", "black-wins", "tournament-pairing-number"],
  scheduled: ["direct-encounter", "sonneborn-berger", "wins", "black-wins", "tournament-pairing-number"],
};

export const TIEBREAK_NAMES = {
  "direct-encounter": "Direct encounter",
  "buchholz-cut1": "Buchholz Cut-1",
  buchholz: "Buchholz",
  "sonneborn-berger": "Sonneborn–Berger",
  wins: "Wins",
  "black-wins": "Wins with Black",
  koya: "Koya",
  progressive: "Progressive score",
  "tournament-pairing-number": "Pairing number",
};

export const FIDE_DUTCH_NOTE =
  "Pairings are calculated by the separate Apache-2.0 bbpPairings engine. Engine order supplies the initial Tournament Pairing Numbers. Vantorelle itself is not FIDE-endorsed.";

// ---- Small readers ----

export function textOf(v, id) {
  const value = v[id];
  if (value === null || value === undefined || typeof value === "boolean") return null;
  const t = String(value).trim();
  return t === "" ? null : t;
}

export function numberOf(v, id) {
  const t = textOf(v, id);
  if (t === null) return null;
  const n = Number(t);
  return Number.isFinite(n) ? n : null;
}

export const humanMode = (form) => form.v["c-mode"] === "human";
export const fideDutchSelected = (form) =>
  form.v["c-format"] === "swiss" && form.v["c-pairing-system"] === "fide-dutch-2026";
export const activeCards = (form) => form.engines.filter((c) => !c.benched);

// ---- Derived state ----

export function formRules(form) {
  const v = form.v;
  const format = String(v["c-format"] ?? "");
  const sprt = format === "sprt";
  const scheduled = format === "scheduled";
  const knockout = format === "knockout";
  const tc = textOf(v, "e-tc");
  const hasTc = tc !== null;
  const infinite = hasTc && /^(inf|infinite)$/i.test(tc);
  const session = hasTc && !infinite;
  const perMove = !hasTc && textOf(v, "e-st") !== null;
  const file = textOf(v, "o-file");
  const genfens = textOf(v, "o-genfens");
  return {
    format,
    sprt,
    scheduled,
    knockout,
    fideDutch: fideDutchSelected(form),
    file,
    genfens,
    tc,
    hasTc,
    infinite,
    session,
    perMove,
    clocked: session || perMove,
    engineTc: activeCards(form).some((c) => textOf(c.fields, "tc") !== null),
    games: !scheduled && !sprt,
    rounds: !scheduled && !knockout && !sprt,
    repeat: !scheduled,
    noswap: !scheduled && !sprt && !!v["c-repeat"],
    reverse: !scheduled,
    startpos: v["c-variant"] === "chess960" && file === null && genfens === null,
    unboundedInfinite:
      infinite && textOf(v, "e-depth") === null && textOf(v, "e-nodes") === null && textOf(v, "c-maxmoves") === null,
  };
}

// The opening format Plies depends on: the choice, else the file's extension.
export function openingFormat(v) {
  const chosen = textOf(v, "o-format");
  if (chosen !== null) return chosen;
  const file = (textOf(v, "o-file") ?? "").toLowerCase();
  if (file.endsWith(".epd") || file.endsWith(".fen")) return "epd";
  if (file.endsWith(".bin")) return "polyglot";
  return "pgn";
}

// The hideable format fields: shown while available or when asked to.
export const FORMAT_FIELDS = { "c-seeds": "f-seeds", "c-swissbye": "f-swissbye", "c-pairings": "f-pairings", "c-startpos": "f-startpos" };

// Availability of the setup controls: control id (the opening picker as
// "o-choose") → {available, reason}.
export function setupAvailability(form, rules = formRules(form)) {
  const v = form.v;
  const out = {};
  const rule = (id, available, reason) => {
    out[id] = available ? { available: true, reason: null } : { available: false, reason };
  };
  const r = rules;
  rule("c-rounds", r.rounds,
    r.sprt ? "SPRT stops at a bound or Max games." : r.knockout ? "The bracket determines the rounds." : "The pairings file determines the rounds.");
  rule("c-seeds", r.format === "gauntlet", "Only gauntlet uses challenger seeds.");
  rule("c-swissbye", r.format === "swiss" && !r.fideDutch,
    r.fideDutch ? "FIDE Dutch pairing-allocated byes are worth one point." : "Only Swiss awards bye points.");
  rule("c-pairings", r.scheduled, "Only scheduled format reads a pairings file.");
  rule("c-startpos", r.startpos,
    v["c-variant"] !== "chess960" ? "Only Chess960 accepts a fixed start position." : "An opening source overrides the generated Chess960 start.");
  rule("c-games", r.games && !r.fideDutch,
    r.fideDutch ? "FIDE Dutch uses one game per pairing." : r.sprt ? "SPRT is capped by Max games." : "Scheduled pairings list individual games.");
  rule("c-repeat", r.repeat && !r.sprt && !r.fideDutch,
    r.fideDutch ? "FIDE Dutch pairings are single games with assigned colours." : r.sprt ? "SPRT requires paired games." : "Scheduled pairings already define each game.");
  rule("c-noswap", r.noswap, "Only paired games can swap colours.");
  rule("c-reverse", r.reverse && !r.fideDutch,
    r.fideDutch ? "FIDE Dutch assigns colours." : "Scheduled pairings already define colours.");
  rule("e-tc-preset", !r.perMove, "Clear Seconds per move to select a session time control.");
  rule("e-tc", !r.perMove, "Clear Seconds per move to enter a session time control.");
  rule("e-st", !r.hasTc && !r.engineTc,
    r.engineTc ? "Clear engine time-control overrides before using Seconds per move." : "Clear Time control to use a fixed time per move.");
  rule("e-timemargin", r.clocked, "Only clocked searches use a time margin.");
  rule("e-overhead", r.clocked, "Only clocked searches use move overhead.");
  const us = textOf(v, "e-delay") !== null;
  const bronstein = textOf(v, "e-bronstein") !== null;
  const delayReason = r.session ? "US delay and Bronstein delay cannot be combined." : "Delay needs a session time control.";
  rule("e-delay", r.session && (!bronstein || us), delayReason);
  rule("e-bronstein", r.session && (!us || bronstein), delayReason);
  rule("e-hourglass", r.session, "Hourglass needs a session time control.");
  rule("o-file", r.genfens === null, "Clear genfens to use an opening file.");
  rule("o-choose", r.genfens === null, "Clear genfens to choose an opening file.");
  rule("o-genfens", r.file === null, "Clear the opening file to use genfens.");
  rule("o-format", r.file !== null, "Choose an opening file first.");
  rule("o-plies", r.file !== null && openingFormat(v) !== "epd",
    r.file === null ? "Choose an opening file first." : "EPD/FEN positions have no move line to truncate.");
  for (const id of ["o-order", "o-start", "o-policy", "o-exhaustion"]) {
    rule(id, r.file !== null || r.genfens !== null, "Choose an opening source first.");
  }
  const draw = textOf(v, "a-dmove") !== null;
  rule("a-dcount", draw, "Set Draw: after move to enable the draw rule.");
  rule("a-dscore", draw, "Set Draw: after move to enable the draw rule.");
  const resign = textOf(v, "a-rcount") !== null;
  rule("a-rscore", resign, "Set Resign: consecutive moves to enable the resign rule.");
  rule("a-rtwosided", resign, "Set Resign: consecutive moves to enable the resign rule.");
  rule("a-tbpieces", textOf(v, "a-tbpath") !== null, "Set a Syzygy path to configure tablebase pieces.");
  rule("p-pgnpv", textOf(v, "p-pgn") !== null, "Set a PGN file before appending principal variations.");
  return out;
}

// The rules of one engine card, benched or not: {tc, "book-depth"}.
export function engineAvailability(card, rules) {
  const hasBook = textOf(card.fields ?? {}, "book") !== null;
  return {
    tc: rules.perMove
      ? { available: false, reason: "Clear Seconds per move before setting an engine time-control override." }
      : { available: true, reason: null },
    "book-depth": hasBook
      ? { available: true, reason: null }
      : { available: false, reason: "Set a Polyglot book before choosing its depth." },
  };
}

// ---- Head-to-head seating ----

// Seats for the format: how many empty cards to add, and per card whether
// it is benched and what its seat badge says (null: hidden).
export function seating(format, cardCount) {
  const headToHead = format === "match" || format === "sprt";
  const add = headToHead ? Math.max(0, 2 - cardCount) : 0;
  const total = cardCount + add;
  const seats = [];
  for (let i = 0; i < total; i++) {
    let badge = null;
    if (headToHead && i < 2) badge = format === "sprt" ? (i === 0 ? "Candidate" : "Baseline") : `Seat ${i + 1}`;
    seats.push({ benched: headToHead && i >= 2, badge });
  }
  return { add, seats, hideAddEngine: headToHead };
}

// ---- Swiss rounds ----

export function suggestedSwissRounds(count) {
  const p = Math.max(2, count);
  const r = Math.ceil(Math.log2(p)) + 1;
  return Math.max(1, Math.min(r, p - 1));
}

// ---- Format notes ----

export function formatProfileSummary(format, { cards = 0, players = 0, human = false } = {}) {
  if (format === "swiss") {
    const n = human ? players : cards;
    const r = suggestedSwissRounds(n);
    const who = human ? "players" : "engines";
    return `FIDE Dutch via bbpPairings: one game per pairing, assigned colours, ${r} round${r === 1 ? "" : "s"} for ${n} ${who}, and a one-point bye.`;
  }
  return FORMAT_NOTES[format] ?? "";
}

// ---- Form transforms (each returns the changed values only) ----

// The profile a format's choice applies; `managed` tells the caller to
// manage the Swiss rounds it wrote.
export function formatProfileChanges(form, format) {
  const p = FORMAT_PROFILES[format] ?? FORMAT_PROFILES.match;
  const v = form.v;
  const ch = {
    "c-games": String(p.games),
    "c-repeat": p.repeat,
    "c-noswap": false,
    "c-reverse": false,
    "e-tc": p.tc,
    "e-st": "",
  };
  let managed = null;
  if (format === "swiss") {
    managed = suggestedSwissRounds(form.engines.length);
    ch["c-rounds"] = String(managed);
    ch["c-swissbye"] = "1";
    ch["c-pairing-system"] = "fide-dutch-2026";
    ch["c-initial-color"] = "white";
  } else {
    ch["c-rounds"] = String(p.rounds);
  }
  if (format === "gauntlet") ch["c-seeds"] = "1";
  if (format === "sprt") {
    if (textOf(v, "s-elo0") === null && textOf(v, "s-elo1") === null) {
      ch["s-elo0"] = "0";
      ch["s-elo1"] = "2";
    }
    if (textOf(v, "s-alpha") === null) ch["s-alpha"] = "0.05";
    if (textOf(v, "s-beta") === null) ch["s-beta"] = "0.05";
    if (textOf(v, "s-maxgames") === null) ch["s-maxgames"] = "20000";
  }
  ch["c-tiebreak-profile"] = "format";
  return { changes: ch, managed };
}

// Choosing FIDE Dutch as the pairing system.
export function fideDutchChanges() {
  return { "c-games": "1", "c-repeat": false, "c-noswap": false, "c-reverse": false, "c-swissbye": "1" };
}

// Entering the SPRT format (from another one).
export function sprtEntryChanges(v) {
  const ch = { "c-repeat": true, "c-noswap": false };
  if (textOf(v, "s-elo0") === null && textOf(v, "s-elo1") === null) {
    ch["s-elo0"] = "0";
    ch["s-elo1"] = "2";
  }
  return ch;
}

// Human mode's forced values.
export function humanModeChanges(v) {
  const rounds = numberOf(v, "c-rounds");
  return {
    "c-format": "swiss",
    "c-games": "1",
    "c-rounds": String(rounds !== null && rounds !== 0 ? Math.max(1, rounds) : 7),
    "c-concurrency": "1",
    "c-repeat": false,
    "c-variant": "standard",
    "c-pairing-system": "fide-dutch-2026",
  };
}

// Managed Swiss rounds after the cards changed: {managed, rounds (text to
// write, or null to leave the field)}.
export function managedRounds(form, managed) {
  if (managed === null || form.v["c-format"] !== "swiss") return { managed, rounds: null };
  if (numberOf(form.v, "c-rounds") !== managed) return { managed: null, rounds: null };
  const next = suggestedSwissRounds(form.engines.length);
  return { managed: next, rounds: String(next) };
}

// ---- Time-control preset ----

export function tcPresetFor(tc) {
  const t = String(tc ?? "").trim();
  return TC_PRESETS.some(([value]) => value === t && value !== "custom") ? t : "custom";
}

// ---- Tie-breaks ----

export function formatTieBreakPolicy(format) {
  const criteria = TIEBREAK_PROFILES[format] ?? TIEBREAK_PROFILES.match;
  return criteria.length ? { mode: "ordered", criteria: [...criteria] } : { mode: "shared", criteria: [] };
}

export function splitCriteria(text) {
  return String(text ?? "").split(",").map((s) => s.trim()).filter((s) => s !== "");
}

// The tie-break controls for a profile: the order text to show (null: as
// typed), whether the order is editable, and the note.
export function tieBreakControls(profile, format, typed) {
  let order = null;
  if (profile === "format") order = (TIEBREAK_PROFILES[format] ?? TIEBREAK_PROFILES.match).join(", ");
  else if (profile === "shared") order = "";
  const text = order ?? String(typed ?? "");
  const criteria = profile === "shared" ? [] : splitCriteria(text);
  let note;
  if (profile === "shared") note = "Equal points share a competition place (for example 1, 2, 2, 4).";
  else {
    const names = criteria.length ? criteria.map((c) => TIEBREAK_NAMES[c] ?? c).join(" → ") : "no secondary criteria";
    note = `Applied left to right: ${names}. Equal values after the last criterion share a place.`;
  }
  return {
    order,
    editable: profile === "custom",
    reason: "Choose Custom ordered criteria before editing this order.",
    criteria,
    note,
  };
}

// ---- Summary ----

const plural = (n, word) => `${n} ${word}${n === 1 ? "" : "s"}`;

// The summary as data: {participants, rows: [[label, value]], guidance,
// button, focus: what the guidance button focuses}.
export function summaryModel(form) {
  const v = form.v;
  const human = humanMode(form);
  const rules = formRules(form);
  const active = activeCards(form);
  let participants;
  if (human) participants = plural(form.players.filter((p) => String(p.name ?? "").trim() !== "").length, "player");
  else {
    const names = active.map((c) => displayName(c.fields));
    if (active.length && names.every((n) => n !== null)) participants = names.length <= 2 ? names.join(" vs ") : `${names.length} engines`;
    else participants = `${plural(active.length, "engine")} (unset)`;
  }
  const rows = [];
  let format;
  if (human || rules.fideDutch) format = "Swiss · FIDE Dutch 2026";
  else if (rules.sprt) format = `SPRT [${textOf(v, "s-elo0") ?? "?"}, ${textOf(v, "s-elo1") ?? "?"}]`;
  else format = rules.format;
  rows.push(["Format", format]);
  if (!human) {
    let clock;
    if (rules.tc !== null) clock = rules.tc;
    else if (textOf(v, "e-st") !== null) clock = `${textOf(v, "e-st")}s/move`;
    else if (textOf(v, "e-depth") !== null) clock = `depth ${textOf(v, "e-depth")}`;
    else if (textOf(v, "e-nodes") !== null) clock = `${textOf(v, "e-nodes")} nodes`;
    else clock = "no limit set";
    rows.push(["Clock / limit", clock]);
  }
  if (v["c-variant"] && v["c-variant"] !== "standard") rows.push(["Variant", String(v["c-variant"])]);
  if (!human) {
    let openings;
    if (rules.file !== null) openings = rules.file.split(/[/\\]/).filter((p) => p !== "").pop() ?? rules.file;
    else if (rules.genfens !== null) openings = "Generated positions";
    else openings = v["c-variant"] === "standard" || !v["c-variant"] ? "Standard starting position" : "Generated variant positions";
    rows.push(["Openings", openings]);
  }
  const rounds = textOf(v, "c-rounds") ?? "1";
  if (human) rows.push(["Schedule", `${rounds} rounds`]);
  else rows.push(["Schedule", `${textOf(v, "c-games") ?? "2"} games / encounter · ${rounds} rounds / cycles`]);
  if (!human) rows.push(["Concurrency", `${textOf(v, "c-concurrency") ?? "1"} simultaneous games`]);

  let guidance;
  let button;
  let focus;
  const missing = active.filter((c) => textOf(c.fields, "cmd") === null);
  if (human) {
    guidance = "Review the player roster and pairing engine, then Validate to check readiness.";
    button = "Review players";
    focus = form.players.length ? { player: 0 } : { id: "add-player" };
  } else if (missing.length) {
    guidance = `Choose ${missing.length} engine executable${missing.length === 1 ? "" : "s"}. Names and options fill in automatically.`;
    button = "Choose engines";
    focus = { card: form.engines.indexOf(missing[0]) };
  } else {
    guidance = "Validate to check engines, openings, and resources before starting.";
    button = "Review engines";
    focus = active.length ? { card: form.engines.indexOf(active[0]) } : { id: "add-engine" };
  }
  return { participants, rows, guidance, button, focus };
}
