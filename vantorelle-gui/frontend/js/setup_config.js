// The Setup form and the tournament configuration, both ways, as pure
// functions of a form state (see setup_rules.js) plus what the form carries
// without a control:
//   carry: { top: keys the form has no control for, each: likewise in
//            `each`, output: likewise in `output`, tbPaths: the tablebase
//            paths after the first }
// A key the form cannot show is kept and written back unchanged, so opening
// a file and saving it never loses part of it.

import { cardFromEntry, collectPlayers, engineEntry, rowFromPlayer } from "./setup_engines.js";
import {
  activeCards,
  fideDutchSelected,
  formatTieBreakPolicy,
  formRules,
  humanMode,
  numberOf,
  splitCriteria,
  tcPresetFor,
  textOf,
} from "./setup_rules.js";
import { AUTHORED } from "./setup_form.js";

export const SEED_MAX = 18446744073709551615n;
export const SEED_REASON = "Seed must be a whole number from 0 to 18446744073709551615.";

// The Seed field's digits as the exact value to send (a BigInt beyond the
// range a double holds exactly), null when empty, undefined when refused.
export function seedValue(text) {
  const t = String(text ?? "").trim();
  if (t === "") return null;
  if (!/^[0-9]+$/.test(t)) return undefined;
  const big = BigInt(t);
  if (big > SEED_MAX) return undefined;
  return big <= BigInt(Number.MAX_SAFE_INTEGER) ? Number(big) : big;
}

export function seedProblem(text) {
  return seedValue(text) === undefined ? SEED_REASON : null;
}

// Fields whose content would be silently dropped or changed when sent:
// [{id, reason}]. Validate and Start send nothing while one is listed.
export function formProblems(form) {
  const out = [];
  const seed = seedProblem(form.v["c-seed"]);
  if (seed) out.push({ id: "c-seed", reason: seed });
  return out;
}

export const emptyCarry = () => ({ top: {}, each: {}, output: {}, tbPaths: [] });

// Keys the form reads, per section; every other key is carried.
const TOP_KEYS = new Set([
  "schema-version", "mode", "event", "site", "format", "pairing-system", "dutch-backend", "pairing-engine",
  "initial-color", "games", "rounds", "concurrency", "seeds", "repeat", "noswap", "reverse", "armageddon", "recover",
  "variant", "wait", "seed", "maxmoves", "max-crashes", "startpos", "swiss-bye", "tie-breaks", "resources",
  "pairings-file", "engine", "player", "each", "output", "openings", "draw", "resign", "tb", "sprt",
]);
const EACH_KEYS = new Set(["tc", "st", "depth", "nodes", "timemargin", "overhead", "delay", "bronstein", "restart", "hourglass", "ponder"]);
const OUTPUT_KEYS = new Set(["dir", "pgn", "epd", "jsonl", "live-pgn", "rating-interval", "debug", "pgn-pv"]);

function rest(obj, known) {
  const out = {};
  if (obj && typeof obj === "object" && !Array.isArray(obj)) {
    for (const [k, value] of Object.entries(obj)) if (!known.has(k) && value !== null && value !== undefined) out[k] = value;
  }
  return out;
}

const orDefault = (n, fallback) => (n === null ? fallback : n);

// ---- buildConfig ----

export function buildConfig(form) {
  const v = form.v;
  const r = formRules(form);
  const human = humanMode(form);
  const sprt = !human && r.sprt;
  const fideDutch = human || fideDutchSelected(form);
  const carry = form.carry ?? emptyCarry();
  const num = (id) => numberOf(v, id);
  const txt = (id) => textOf(v, id);

  const cfg = {};
  cfg["schema-version"] = 2;
  cfg.mode = human ? "human" : "engine";
  cfg.event = txt("c-event");
  cfg.site = txt("c-site");
  cfg.format = sprt ? "match" : r.format;
  cfg["pairing-system"] = v["c-format"] === "swiss" ? v["c-pairing-system"] : "score-swiss-legacy";
  cfg["dutch-backend"] = fideDutch ? "bbp-pairings" : "builtin-preview";
  cfg["pairing-engine"] = fideDutch ? txt("c-pairing-engine") : null;
  cfg["initial-color"] = fideDutch ? v["c-initial-color"] : "white";
  cfg.games = r.games || sprt ? orDefault(num("c-games"), 2) : null;
  cfg.rounds = r.rounds ? orDefault(num("c-rounds"), 1) : null;
  cfg.concurrency = orDefault(num("c-concurrency"), 1);
  cfg.seeds = r.format === "gauntlet" ? orDefault(num("c-seeds"), 1) : null;
  cfg.repeat = r.scheduled ? null : !!v["c-repeat"];
  cfg.noswap = r.scheduled || !r.noswap ? null : !!v["c-noswap"];
  cfg.reverse = r.scheduled ? null : !!v["c-reverse"];
  cfg.armageddon = !!v["c-armageddon"];
  cfg.recover = !!v["c-recover"];
  cfg.variant = v["c-variant"];
  cfg.wait = orDefault(num("c-wait"), 0);
  const seed = seedValue(v["c-seed"]);
  cfg.seed = seed === undefined ? null : seed;
  cfg.maxmoves = num("c-maxmoves");
  cfg["max-crashes"] = num("c-maxcrashes");
  cfg.startpos = r.startpos ? num("c-startpos") : null;
  cfg["swiss-bye"] = r.format === "swiss" ? orDefault(num("c-swissbye"), 1) : null;

  const profile = v["c-tiebreak-profile"];
  if (profile === "shared") cfg["tie-breaks"] = { mode: "shared", criteria: [] };
  else if (profile === "custom") cfg["tie-breaks"] = { mode: "ordered", criteria: splitCriteria(v["c-tiebreak-list"]) };
  else cfg["tie-breaks"] = formatTieBreakPolicy(v["c-format"]);

  const threads = num("r-maxthreads");
  const memory = num("r-maxmemory");
  const capped = (threads !== null && threads !== 0) || (memory !== null && memory !== 0);
  if (!human && (capped || v["r-affinity"] !== "off" || v["r-priority"] !== "normal")) {
    cfg.resources = { "max-threads": threads, "max-memory-mb": memory, affinity: v["r-affinity"], priority: v["r-priority"] };
  } else cfg.resources = null;

  cfg["pairings-file"] = r.scheduled ? txt("c-pairings") : null;
  cfg.engine = human ? [] : activeCards(form).map((card) => engineEntry(card, { perMove: r.perMove }));
  cfg.player = human ? collectPlayers(form.players) : [];
  cfg.each = human ? null : buildEach(v, r, carry.each);
  cfg.output = buildOutput(v, carry.output);
  cfg.openings = human || (r.file === null && r.genfens === null) ? null : buildOpenings(v, r);
  cfg.draw = txt("a-dmove") === null
    ? null
    : { movenumber: num("a-dmove"), movecount: orDefault(num("a-dcount"), 8), score: orDefault(num("a-dscore"), 20) };
  cfg.resign = txt("a-rcount") === null
    ? null
    : { movecount: num("a-rcount"), score: orDefault(num("a-rscore"), 900), twosided: !!v["a-rtwosided"] };
  cfg.tb = txt("a-tbpath") === null ? null : { path: [txt("a-tbpath"), ...carry.tbPaths], pieces: num("a-tbpieces") };
  if (sprt && txt("s-elo0") !== null && txt("s-elo1") !== null) {
    cfg.sprt = {
      elo0: num("s-elo0"),
      elo1: num("s-elo1"),
      alpha: orDefault(num("s-alpha"), 0.05),
      beta: orDefault(num("s-beta"), 0.05),
      "max-games": num("s-maxgames"),
      model: v["s-model"],
    };
    if (cfg.sprt["max-games"] === null) delete cfg.sprt["max-games"];
  } else cfg.sprt = null;

  if (human) {
    cfg.games = 1;
    cfg.concurrency = 1;
    cfg.repeat = false;
    cfg.variant = "standard";
  }
  for (const [k, value] of Object.entries(carry.top)) if (!TOP_KEYS.has(k)) cfg[k] = value;
  return dropNulls(cfg);
}

function buildEach(v, r, extra) {
  const each = {};
  const num = (id) => numberOf(v, id);
  if (r.hasTc) each.tc = r.tc;
  else if (num("e-st") !== null) each.st = num("e-st");
  each.depth = num("e-depth");
  each.nodes = num("e-nodes");
  if (r.clocked) {
    each.timemargin = num("e-timemargin");
    each.overhead = num("e-overhead");
  }
  if (r.session) {
    each.delay = num("e-delay");
    each.bronstein = num("e-bronstein");
  }
  each.restart = v["e-restart"];
  if (r.session && v["e-hourglass"]) each.hourglass = true;
  if (v["e-ponder"]) each.ponder = true;
  for (const k of Object.keys(each)) if (each[k] === null) delete each[k];
  for (const [k, value] of Object.entries(extra)) if (!EACH_KEYS.has(k)) each[k] = value;
  return each;
}

function buildOutput(v, extra) {
  const txt = (id) => textOf(v, id);
  const out = {
    dir: txt("p-dir"),
    pgn: txt("p-pgn"),
    epd: txt("p-epd"),
    jsonl: txt("p-jsonl"),
    "live-pgn": txt("p-live"),
    "rating-interval": numberOf(v, "p-rating"),
    debug: !!v["p-debug"],
    "pgn-pv": txt("p-pgn") !== null ? !!v["p-pgnpv"] : null,
  };
  for (const [k, value] of Object.entries(extra)) if (!OUTPUT_KEYS.has(k)) out[k] = value;
  return out;
}

function buildOpenings(v, r) {
  const o = {
    file: r.file,
    format: textOf(v, "o-format"),
    order: v["o-order"],
    plies: orDefault(numberOf(v, "o-plies"), 1024),
    start: orDefault(numberOf(v, "o-start"), 1),
    policy: v["o-policy"],
    exhaustion: v["o-exhaustion"],
    genfens: r.genfens,
  };
  if (r.genfens !== null) {
    o.file = null;
    o.format = null;
    o.plies = null;
  }
  return o;
}

const NULL_SECTIONS = ["resources", "openings", "sprt", "output"];

function dropNulls(cfg) {
  for (const k of Object.keys(cfg)) if (cfg[k] === null || cfg[k] === undefined) delete cfg[k];
  for (const s of NULL_SECTIONS) {
    const section = cfg[s];
    if (section && typeof section === "object") {
      for (const k of Object.keys(section)) if (section[k] === null || section[k] === undefined) delete section[k];
    }
  }
  return cfg;
}

// The configuration's text; an exact integer (the seed, or one carried from
// a file) is written as its digits and "n". The plain road first: a
// replacer slows every call down, and most set-ups hold no such integer.
export function configFingerprint(cfg) {
  if (typeof cfg?.seed !== "bigint") {
    try {
      return JSON.stringify(cfg);
    } catch {
      // a carried 64-bit integer
    }
  }
  return JSON.stringify(cfg, (_, value) => (typeof value === "bigint" ? `${value}n` : value));
}

// ---- applyConfig ----

const asText = (value) => (value === null || value === undefined ? null : String(value));

// The form state a configuration fills: {v, engines: card states (with
// `entry` and `pending`), players: row states, carry, sprtConflict}.
export function formFromConfig(config) {
  const c = config && typeof config === "object" ? config : {};
  const v = { ...AUTHORED };
  const put = (id, value) => {
    const t = asText(value);
    if (t !== null) v[id] = t;
  };
  const human = c.mode === "human";

  v["c-mode"] = asText(c.mode) ?? "engine";
  put("c-event", c.event);
  put("c-site", c.site);
  put("c-format", c.format);
  v["c-pairing-system"] = asText(c["pairing-system"]) ?? (human ? "fide-dutch-2026" : "score-swiss-legacy");
  v["c-pairing-engine"] = asText(c["pairing-engine"]) ?? "";
  v["c-initial-color"] = asText(c["initial-color"]) ?? "white";
  put("c-games", c.games);
  put("c-rounds", c.rounds);
  // The file's own default, not the form's authored 2.
  v["c-concurrency"] = asText(c.concurrency) ?? "1";
  put("c-seeds", c.seeds);
  put("c-maxmoves", c.maxmoves);
  put("c-wait", c.wait);
  put("c-seed", c.seed);
  put("c-variant", c.variant);
  put("c-startpos", c.startpos);
  put("c-maxcrashes", c["max-crashes"]);
  put("c-swissbye", c["swiss-bye"]);
  put("c-pairings", c["pairings-file"]);
  // An absent `repeat` means paired games, as in the file.
  v["c-repeat"] = c.repeat !== false;
  v["c-noswap"] = c.noswap === true;
  v["c-reverse"] = c.reverse === true;
  v["c-armageddon"] = c.armageddon === true;
  v["c-recover"] = c.recover !== false;

  const res = c.resources ?? {};
  put("r-maxthreads", res["max-threads"]);
  put("r-maxmemory", res["max-memory-mb"]);
  v["r-affinity"] = asText(res.affinity) ?? "off";
  v["r-priority"] = asText(res.priority) ?? "normal";

  const tb = c["tie-breaks"];
  if (!tb) v["c-tiebreak-profile"] = "format";
  else if (tb.mode === "shared") v["c-tiebreak-profile"] = "shared";
  else {
    v["c-tiebreak-profile"] = "custom";
    v["c-tiebreak-list"] = (Array.isArray(tb.criteria) ? tb.criteria : []).join(", ");
  }

  const each = c.each ?? {};
  // A clock, margin or limit the file does not set stays unset.
  v["e-tc"] = asText(each.tc) ?? "";
  put("e-st", each.st);
  put("e-depth", each.depth);
  put("e-nodes", each.nodes);
  v["e-timemargin"] = asText(each.timemargin) ?? "";
  put("e-overhead", each.overhead);
  put("e-delay", each.delay);
  put("e-bronstein", each.bronstein);
  put("e-restart", each.restart);
  v["e-hourglass"] = each.hourglass === true;
  v["e-ponder"] = each.ponder === true;

  const o = c.openings;
  if (o) {
    put("o-file", o.file);
    v["o-format"] = asText(o.format) ?? "";
    put("o-order", o.order);
    v["o-plies"] = asText(o.plies) ?? "1024";
    v["o-start"] = asText(o.start) ?? "1";
    put("o-policy", o.policy);
    put("o-exhaustion", o.exhaustion);
    put("o-genfens", o.genfens);
  }
  if (c.draw) {
    put("a-dmove", c.draw.movenumber);
    put("a-dcount", c.draw.movecount);
    put("a-dscore", c.draw.score);
  }
  if (c.resign) {
    put("a-rcount", c.resign.movecount);
    put("a-rscore", c.resign.score);
    v["a-rtwosided"] = c.resign.twosided === true;
  }
  const tbPaths = Array.isArray(c.tb?.path) ? c.tb.path.map(String) : [];
  if (c.tb) {
    put("a-tbpath", tbPaths[0]);
    put("a-tbpieces", c.tb.pieces);
  }
  let sprtConflict = false;
  if (c.sprt) {
    put("s-elo0", c.sprt.elo0);
    put("s-elo1", c.sprt.elo1);
    put("s-alpha", c.sprt.alpha);
    put("s-beta", c.sprt.beta);
    v["s-maxgames"] = asText(c.sprt["max-games"]) ?? "";
    put("s-model", c.sprt.model);
    const engines = Array.isArray(c.engine) ? c.engine : [];
    if (c.format === "match" && engines.length === 2) v["c-format"] = "sprt";
    else sprtConflict = true;
  }
  const out = c.output ?? {};
  put("p-dir", out.dir);
  put("p-pgn", out.pgn);
  put("p-epd", out.epd);
  put("p-jsonl", out.jsonl);
  put("p-live", out["live-pgn"]);
  v["p-rating"] = asText(out["rating-interval"]) ?? "";
  v["p-debug"] = out.debug === true;
  v["p-pgnpv"] = out["pgn-pv"] === true;
  v["e-tc-preset"] = tcPresetFor(v["e-tc"]);

  const engines = (Array.isArray(c.engine) ? c.engine : []).map((entry) => {
    const card = cardFromEntry(entry);
    return { fields: card.fields, extra: card.extra, loadedOptions: card.pending, options: null, benched: false };
  });
  const players = (Array.isArray(c.player) ? c.player : []).map((p) => rowFromPlayer(p));
  const carry = {
    top: rest(c, TOP_KEYS),
    each: rest(c.each, EACH_KEYS),
    output: rest(c.output, OUTPUT_KEYS),
    tbPaths: tbPaths.slice(1),
  };
  return { v, engines, players, carry, sprtConflict };
}

// Unsaved changes: none before a baseline exists; the empty baseline (a
// configuration applied and not saved) differs from every configuration.
export function isDirty(baseline, fingerprint) {
  return baseline !== null && baseline !== undefined && fingerprint !== baseline;
}
