// Engine cards and the player roster as plain data: what a card sends to
// the probe, what it collects into an engine entry, how options are drawn
// and compared with their declared defaults, and the roster's paste format.
// Nothing here touches the DOM.

// The thirteen card fields, in the card's order, each an engine-entry key.
export const CARD_FIELDS = [
  "cmd", "name", "dir", "args", "proto", "tc", "depth", "nodes", "book", "book-depth",
  "resource-threads", "resource-memory-mb", "priority",
];
const NUMBER_FIELDS = new Set(["depth", "nodes", "book-depth", "resource-threads", "resource-memory-mb"]);

export const FIDE_TITLES = ["GM", "IM", "WGM", "FM", "WIM", "CM", "WFM", "WCM"];
export const PLAYER_FIELDS = ["name", "rating", "title", "federation", "fide-id"];

// ---- Arguments ----

const NEEDS_QUOTES = /[\s"']/;

// One argument list as the Arguments field shows it: an element holding
// white space or a quote (or nothing at all) goes in double quotes, with
// backslash and quote escaped inside.
export function formatArgs(list) {
  if (!Array.isArray(list)) return list === null || list === undefined ? "" : String(list);
  return list
    .map((arg) => {
      const text = String(arg);
      if (text !== "" && !NEEDS_QUOTES.test(text)) return text;
      return `"${text.replace(/[\\"]/g, (c) => `\\${c}`)}"`;
    })
    .join(" ");
}

// The Arguments field read back: white space separates, double quotes group
// (inside them \" and \\ stand for themselves), and pieces written next to
// each other join as one argument. Outside quotes a backslash is literal.
export function parseArgs(text) {
  const out = [];
  const s = String(text ?? "");
  let current = "";
  let inArg = false;
  for (let i = 0; i < s.length; i++) {
    const c = s[i];
    if (c === '"') {
      inArg = true;
      for (i++; i < s.length && s[i] !== '"'; i++) {
        if (s[i] === "\\" && (s[i + 1] === '"' || s[i + 1] === "\\")) i++;
        current += s[i];
      }
    } else if (/\s/.test(c)) {
      if (inArg) out.push(current);
      current = "";
      inArg = false;
    } else {
      current += c;
      inArg = true;
    }
  }
  if (inArg) out.push(current);
  return out;
}

// ---- Probe and compliance ----

function trimmed(value) {
  const text = value === null || value === undefined ? "" : String(value).trim();
  return text === "" ? null : text;
}

export function probeArgs(fields) {
  return {
    cmd: trimmed(fields.cmd) ?? "",
    dir: trimmed(fields.dir),
    proto: trimmed(fields.proto) ?? "auto",
    args: parseArgs(fields.args),
  };
}

export function complianceArgs(fields, benchmark) {
  const { cmd, dir, args } = probeArgs(fields);
  return { cmd, dir, args, benchmark: !!benchmark };
}

export const COMPLIANCE_RUNNING = "Checking handshake, readiness, legal search, stop, and quit…";
export const COMPLIANCE_NO_COMMAND = "Choose an engine executable first.";

// The result line of a compliance report: {text, error}.
export function complianceText(report) {
  const checks = Array.isArray(report?.checks) ? report.checks : [];
  const failed = checks.filter((c) => c?.status === "fail");
  const warnings = checks.filter((c) => c?.status === "warning").length;
  const bench = report?.benchmark;
  const figure = (v) => (v === null || v === undefined ? "?" : String(v));
  const benchText = bench ? ` Benchmark: ${figure(bench.nodes)} nodes, ${figure(bench.nps)} nps.` : "";
  if (report?.compliant) {
    const warn = warnings > 0 ? `, ${warnings} warning(s)` : "";
    return { text: `✓ UCI compliant (${checks.length} checks${warn}).${benchText}`, error: false };
  }
  const list = failed.map((c) => `${c.id}: ${c.detail ?? c.summary ?? ""}`).join("; ");
  return { text: `✗ UCI compliance failed: ${list}.${benchText}`, error: true };
}

export function complianceFailureText(error) {
  return `✗ compliance check could not run: ${error}`;
}

export function probeFailureText(error) {
  return `✗ not a valid engine: ${error}`;
}

export function probedTitle(info) {
  return `${info?.name ?? ""} (${info?.protocol ?? ""})`;
}

export function initialTitle(seq) {
  return `Engine ${seq} — pick an executable; it is probed automatically`;
}

export const BENCHED_NOTE =
  "Benched — this format seats exactly two engines. Switching to a pool format restores it.";

// ---- Options ----

// A check option's declared default as "true"/"false": UCI engines declare
// true/false (any letter case), CECP engines 0/1. Anything else stays as
// declared, so an empty default still means "always send".
export function checkDefaultText(declared) {
  const text = String(declared ?? "");
  const lower = text.toLowerCase();
  if (lower === "true" || text === "1") return "true";
  if (lower === "false" || text === "0") return "false";
  return text;
}

// How one reported option is drawn, or null for a button (no control).
export function optionControl(option) {
  const type = String(option?.type ?? "");
  if (type === "button") return null;
  const name = String(option?.name ?? "");
  const declared = option?.default === null || option?.default === undefined ? "" : String(option.default);
  const base = { name, otype: type, odefault: declared };
  if (type === "check") return { ...base, kind: "check", label: name, checked: checkDefaultText(declared) === "true" };
  const vars = Array.isArray(option?.vars) ? option.vars.map(String) : [];
  if (type === "combo" && vars.length > 0) return { ...base, kind: "combo", label: name, choices: vars, value: declared };
  const hasRange = option?.min !== null && option?.min !== undefined && option?.max !== null && option?.max !== undefined;
  const label = hasRange ? `${name} (${option.min}–${option.max})` : name;
  const control = { ...base, kind: type === "spin" ? "spin" : "text", label, value: declared };
  if (type === "spin") {
    if (option?.min !== null && option?.min !== undefined) control.min = option.min;
    if (option?.max !== null && option?.max !== undefined) control.max = option.max;
  }
  return control;
}

// The option table kept as text between a load and the next drawing;
// unreadable text counts as an empty table.
export function readPendingOptions(text) {
  if (text === null || text === undefined || text === "") return {};
  try {
    const table = JSON.parse(text);
    return table && typeof table === "object" && !Array.isArray(table) ? table : {};
  } catch {
    return {};
  }
}

// Loaded values onto drawn controls: each control ({name, otype}) whose name
// the table holds takes the value; returns {values: name → value as the
// control holds it (a check box a boolean), undeclared: names the engine
// does not declare}.
export function pendingOntoControls(controls, table) {
  const values = {};
  const declared = new Set(controls.map((c) => c.name));
  for (const c of controls) {
    if (!Object.hasOwn(table, c.name)) continue;
    const v = table[c.name];
    if (c.otype === "check") values[c.name] = v === true || v === "true" || (typeof v !== "string" && !!v);
    else values[c.name] = v === null || v === undefined ? "" : String(v);
  }
  const undeclared = Object.keys(table).filter((name) => !declared.has(name));
  return { values, undeclared };
}

export function undeclaredNote(names) {
  return names.length ? `Not declared by this engine, so not sent: ${names.join(", ")}.` : "";
}

// The option table of drawn controls ({name, otype, odefault, value}, a
// check box's value a boolean): only values that differ from the declared
// default, compared as text (a check default read as true/false); an empty
// text value is never sent.
export function optionDiff(controls) {
  const table = {};
  for (const c of controls) {
    let text;
    let declared = String(c.odefault ?? "");
    if (c.otype === "check") {
      text = c.value ? "true" : "false";
      declared = checkDefaultText(declared);
    } else text = String(c.value ?? "").trim();
    if (text === "" || text === declared) continue;
    if (c.otype === "check") table[c.name] = !!c.value;
    else if (c.otype === "spin" && Number.isFinite(Number(text))) table[c.name] = Number(text);
    else table[c.name] = text;
  }
  return Object.keys(table).length ? table : null;
}

// ---- Engine entries ----

// One entry value as its field shows it; the choice shows "auto" as its
// empty value.
function fieldText(key, value) {
  if (key === "args") return formatArgs(Array.isArray(value) ? value : [value]);
  if (key === "proto" && value === "auto") return "";
  return String(value);
}

// A card's state from an engine entry: the field texts, the option table
// waiting for the probe, and every key the card has no field for.
export function cardFromEntry(entry) {
  const fields = Object.fromEntries(CARD_FIELDS.map((k) => [k, ""]));
  const extra = {};
  let pending = null;
  for (const [key, value] of Object.entries(entry ?? {})) {
    if (key === "option") {
      if (value && typeof value === "object") pending = value;
      continue;
    }
    if (!CARD_FIELDS.includes(key)) {
      extra[key] = value;
      continue;
    }
    if (value === null || value === undefined) continue;
    fields[key] = fieldText(key, value);
  }
  return { fields, pending, extra };
}

function numberOf(text) {
  const t = trimmed(text);
  if (t === null) return null;
  const n = Number(t);
  return Number.isFinite(n) ? n : null;
}

// One card's engine entry. The card state: {fields, options (drawn option
// controls, or null when none are drawn), loadedOptions (the table the card
// was filled with, sent unchanged while no option controls took it), extra};
// `perMove` leaves the time-control override out.
export function engineEntry(card, { perMove = false } = {}) {
  const f = card.fields ?? {};
  const entry = {};
  const text = (k) => {
    const v = trimmed(f[k]);
    if (v !== null) entry[k] = v;
  };
  text("cmd");
  text("name");
  text("dir");
  const proto = trimmed(f.proto);
  if (proto !== null && proto !== "auto") entry.proto = proto;
  text("book");
  if (!perMove) text("tc");
  const args = parseArgs(f.args);
  if (args.length) entry.args = args;
  for (const k of NUMBER_FIELDS) {
    if (k === "book-depth" && !entry.book) continue;
    const n = numberOf(f[k]);
    if (n !== null) entry[k] = n;
  }
  text("priority");
  let option = null;
  if (Array.isArray(card.options) && card.options.length) option = optionDiff(card.options);
  else if (card.loadedOptions && Object.keys(card.loadedOptions).length) option = { ...card.loadedOptions };
  if (option) entry.option = option;
  for (const [k, v] of Object.entries(card.extra ?? {})) {
    if (!Object.hasOwn(entry, k) && v !== null && v !== undefined) entry[k] = v;
  }
  return entry;
}

// A profile's value onto the thirteen fields (missing values as empty).
export function profileFields(value) {
  const fields = {};
  for (const k of CARD_FIELDS) {
    const v = value?.[k];
    fields[k] = v === null || v === undefined ? "" : fieldText(k, v);
  }
  return fields;
}

export function profileName(typed) {
  return String(typed ?? "").trim();
}

// A card's display name: its Name, else the last part of its Command.
export function displayName(fields) {
  const name = trimmed(fields?.name);
  if (name !== null) return name;
  const cmd = trimmed(fields?.cmd);
  if (cmd === null) return null;
  const parts = cmd.split(/[/\\]/).filter((p) => p !== "");
  return parts.length ? parts[parts.length - 1] : null;
}

// ---- Players ----

export const PASTE_PROMPT =
  "Paste one player name per line. Optional columns: name, rating, title, federation, FIDE ID";

// The pasted text as player values, one per non-blank line.
export function parsePastedPlayers(text) {
  const rows = [];
  for (const raw of String(text ?? "").split(/\r?\n/)) {
    const line = raw.trim();
    if (line === "") continue;
    const cols = (line.includes("\t") ? line.split("\t") : line.split(",")).map((c) => c.trim());
    const col = (i) => (cols[i] === undefined || cols[i] === "" ? null : cols[i]);
    const rating = Number(col(1));
    const row = { name: col(0) ?? "", rating: col(1) !== null && Number.isFinite(rating) ? rating : 0 };
    if (col(2) !== null) row.title = col(2);
    if (col(3) !== null) row.federation = col(3);
    if (col(4) !== null) row["fide-id"] = col(4);
    rows.push(row);
  }
  return rows;
}

// A roster row's state from player values (a loaded entry or a pasted
// line): the five input texts, and every key the row has no input for.
export function rowFromPlayer(data = {}) {
  const known = new Set(["id", "name", "rating", "title", "federation", "fide-id", "fide_id"]);
  const extra = {};
  for (const [k, v] of Object.entries(data ?? {})) if (!known.has(k)) extra[k] = v;
  const fide = data?.["fide-id"] ?? data?.fide_id;
  return {
    id: data?.id ?? null,
    name: data?.name === null || data?.name === undefined ? "" : String(data.name),
    rating: data?.rating === null || data?.rating === undefined ? "0" : String(data.rating),
    title: FIDE_TITLES.includes(data?.title) ? data.title : "",
    federation: data?.federation === null || data?.federation === undefined ? "" : String(data.federation),
    "fide-id": fide === null || fide === undefined ? "" : String(fide),
    extra,
  };
}

// The `player` list: named rows only, in order.
export function collectPlayers(rows) {
  const out = [];
  for (const row of rows) {
    const name = trimmed(row.name);
    if (name === null) continue;
    const rating = Number(trimmed(row.rating) ?? "0");
    const player = { id: row.id, name, rating: Number.isFinite(rating) ? rating : 0 };
    if (FIDE_TITLES.includes(row.title)) player.title = row.title;
    const fed = trimmed(row.federation);
    if (fed !== null) player.federation = fed.toUpperCase();
    const fide = trimmed(row["fide-id"]);
    if (fide !== null) player["fide-id"] = /^[0-9]+$/.test(fide) ? Number(fide) : null;
    for (const [k, v] of Object.entries(row.extra ?? {})) if (!Object.hasOwn(player, k)) player[k] = v;
    out.push(player);
  }
  return out;
}

export function playerCountText(n) {
  return n === 1 ? "1 player" : `${n} players`;
}

export const DEFAULT_PLAYERS = [
  { name: "Player 1", rating: 2000 },
  { name: "Player 2", rating: 1900 },
];

let playerSeq = 0;

export function resetPlayerSeq() {
  playerSeq = 0;
}

// A new stable player id.
export function newPlayerId(cryptoApi = globalThis.crypto, now = Date.now) {
  if (cryptoApi && typeof cryptoApi.randomUUID === "function") return cryptoApi.randomUUID();
  playerSeq += 1;
  return `player-${now()}-${playerSeq}`;
}
