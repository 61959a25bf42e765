// The Live workspace's model: which games are navigable, filtered and
// sorted, which one is selected, and the texts of cards, rows, the picker
// and the run panel. Pure: storage, the clock and the poll request are
// handed in, so node tests drive it with fakes.

import { clock, evalText } from "./texts.js";
import { readChoice, readSelectedGame, readText, removeItem, SELECTED_GAME_KEY, setItem } from "./storage.js";

export const RETAIN_MS = 10000;
export const MAX_BOARDS = 8;
export const TIME_TROUBLE_MS = 10000;
export const DECISIVE_MAGNITUDE = 300;
export const MAX_PROBLEMS = 40;

export const LIVE_FILTER_CONTROLS = [
  { id: "live-search", kind: "search" },
  { id: "live-engine-filter", kind: "select" },
  { id: "live-round-filter", kind: "number" },
  { id: "live-status-filter", kind: "select" },
  { id: "live-opening-filter", kind: "search" },
  { id: "live-warning-filter", kind: "check" },
  { id: "live-stalled-filter", kind: "check" },
  { id: "live-time-filter", kind: "check" },
  { id: "live-decisive-filter", kind: "check" },
];

export const SORT_LABELS = {
  game: "Game number",
  clock: "Lowest clock",
  eval: "Largest evaluation",
  recent: "Most recent move",
  engine: "Engine",
  round: "Round",
};

export const LIST_COLUMNS = [
  "Game", "Round", "White", "White clock", "Black", "Black clock", "Move", "Evaluation", "Depth", "Last move", "Status",
];

export const NO_MATCH_TEXT = "No live games match the current filters.";

const isNum = (v) => typeof v === "number" && Number.isFinite(v);
const lower = (v) => String(v ?? "").toLowerCase();

function liveList(snap) {
  return Array.isArray(snap?.live) ? snap.live : [];
}

// ---- Per-game measures ----

export function gameIncidentFlags(snap, game) {
  const n = typeof game === "object" && game !== null ? game.game : game;
  const flags = { warning: false, stalled: false };
  for (const inc of Array.isArray(snap?.incidents) ? snap.incidents : []) {
    if (inc?.game == null || Number(inc.game) !== Number(n)) continue;
    if (inc.severity === "warning" || inc.severity === "critical") flags.warning = true;
    if (inc.code === "stall") flags.stalled = true;
  }
  return flags;
}

function reportMagnitude(e) {
  if (!e || typeof e !== "object") return 0;
  if (isNum(e.mate)) return 1000 - Math.min(999, Math.abs(e.mate));
  if (isNum(e.score_cp)) return Math.abs(e.score_cp);
  return 0;
}

export function liveGameEvalMagnitude(game) {
  return Math.max(reportMagnitude(game?.white_eval), reportMagnitude(game?.black_eval));
}

// A missing clock never runs out.
export function lowestClock(game) {
  const w = isNum(game?.white_clock_ms) ? game.white_clock_ms : Infinity;
  const b = isNum(game?.black_clock_ms) ? game.black_clock_ms : Infinity;
  return Math.min(w, b);
}

// ---- Filters ----

function filterValue(filters, id) {
  const v = filters?.[id];
  return typeof v === "string" ? v.trim() : v;
}

export function passesFilters(game, snap, filters) {
  const q = lower(filterValue(filters, "live-search"));
  if (q && !String(game.game).includes(q) && !lower(game.white).includes(q) && !lower(game.black).includes(q)) {
    return false;
  }
  const engine = filterValue(filters, "live-engine-filter");
  if (engine && game.white !== engine && game.black !== engine) return false;
  const round = Number(filterValue(filters, "live-round-filter") || 0);
  if (isNum(round) && round !== 0 && Number(game.round) !== round) return false;
  const status = filterValue(filters, "live-status-filter");
  if (status === "finished" && !game.finished) return false;
  if (status && status !== "finished" && game.finished) return false;
  const opening = lower(filterValue(filters, "live-opening-filter"));
  if (opening && !lower(game.opening).includes(opening)) return false;
  const needFlags = filters?.["live-warning-filter"] || filters?.["live-stalled-filter"];
  if (needFlags) {
    const flags = gameIncidentFlags(snap, game.game);
    if (filters["live-warning-filter"] && !flags.warning) return false;
    if (filters["live-stalled-filter"] && !flags.stalled) return false;
  }
  if (filters?.["live-time-filter"] && !(lowestClock(game) <= TIME_TROUBLE_MS)) return false;
  if (filters?.["live-decisive-filter"] && liveGameEvalMagnitude(game) < DECISIVE_MAGNITUDE) return false;
  return true;
}

// The search field is not counted.
export function activeFilterCount(filters) {
  let n = 0;
  for (const id of ["live-engine-filter", "live-round-filter", "live-status-filter", "live-opening-filter"]) {
    const v = filterValue(filters, id);
    if (typeof v === "string" && v !== "") n++;
  }
  for (const id of ["live-warning-filter", "live-stalled-filter", "live-time-filter", "live-decisive-filter"]) {
    if (filters?.[id] === true) n++;
  }
  return n;
}

export function filtersMenuLabel(n) {
  return n > 0 ? `${n} active filters` : "No active filters";
}

// ---- Sorting ----

function ascending(a, b) {
  if (a === b) return 0;
  return a < b ? -1 : 1;
}

const SORT_KEYS = {
  game: () => 0,
  clock: (a, b) => ascending(lowestClock(a), lowestClock(b)),
  eval: (a, b) => ascending(liveGameEvalMagnitude(b), liveGameEvalMagnitude(a)),
  recent: (a, b) => ascending(Number(b.ply) || 0, Number(a.ply) || 0),
  engine: (a, b) => {
    const first = (g) => [String(g.white ?? ""), String(g.black ?? "")].sort((x, y) => x.localeCompare(y))[0];
    return first(a).localeCompare(first(b));
  },
  round: (a, b) => ascending(Number(a.round) || 0, Number(b.round) || 0),
};

export function sortLiveGames(games, sort) {
  const by = SORT_KEYS[sort] ?? SORT_KEYS.game;
  return [...games].sort((a, b) => by(a, b) || ascending(Number(a.game), Number(b.game)));
}

// ---- Texts ----

export function countText(view, shown, filtered, navigable) {
  if (view === "grid" && filtered > shown) return `${filtered} games · first ${shown} boards shown`;
  if (filtered === navigable) return `${filtered} ${filtered === 1 ? "game" : "games"}`;
  return `${filtered} of ${navigable} games`;
}

export function pickerLabel(g) {
  return `#${g.game} ${g.white} vs ${g.black}`;
}

// Changes only when a game comes, goes or its players change.
export function pickerKey(games) {
  return JSON.stringify(games.map((g) => [g.game, g.white, g.black]));
}

function finishedText(g) {
  return `${g.result ?? ""} ${g.reason ?? ""}`.trim();
}

export function cardHeadTexts(g) {
  const state = g.finished ? finishedText(g) : `ply ${g.ply} · ${g.turn} to move`;
  return { title: `#${g.game} · round ${g.round}`, state };
}

export function boardLabel(g) {
  const state = g.finished ? finishedText(g) : `${g.turn} to move`;
  let text = `Game ${g.game}: ${g.white} versus ${g.black}. ${state}.`;
  if (g.last_move) text += ` Last move ${g.last_move}.`;
  return text;
}

export function listStatus(g, snap) {
  if (g.finished) return finishedText(g);
  const flags = gameIncidentFlags(snap, g.game);
  if (flags.stalled) return "Stalled";
  if (flags.warning) return "Warning";
  if (lowestClock(g) <= TIME_TROUBLE_MS) return "Time trouble";
  return `${g.turn} to move`;
}

export function listCells(g, snap) {
  const evals = [evalText(g.white_eval), evalText(g.black_eval)].filter((t) => t !== "");
  const depths = [g.white_eval?.depth, g.black_eval?.depth].filter(isNum);
  return [
    `#${g.game}`,
    String(g.round ?? ""),
    String(g.white ?? ""),
    clock(g.white_clock_ms),
    String(g.black ?? ""),
    clock(g.black_clock_ms),
    String(g.ply ?? ""),
    evals.length ? evals.join(" / ") : "—",
    depths.length ? String(Math.max(...depths)) : "—",
    g.last_move ? String(g.last_move) : "—",
    listStatus(g, snap),
  ];
}

export function emptyStateText(snap) {
  if (liveList(snap).length > 0) return NO_MATCH_TEXT;
  if (snap?.running && snap?.paused) return "Tournament paused. Resume to start the next game.";
  if (snap?.running && snap?.stopping) return "Stopping after active games finish. No new games will start.";
  if (snap?.running) return "Preparing the next game. The tournament is still running.";
  if (snap?.finished) return "Tournament finished. Review the final result in Results.";
  return "No games in progress. Configure engines in Setup and press Start.";
}

// ---- The run panel ----

export function progressPercent(snap) {
  const planned = Number(snap?.planned_games);
  if (!isNum(planned) || planned <= 0) return null;
  return Math.min(100, ((Number(snap.completed) || 0) / planned) * 100);
}

export function runFacts(snap) {
  const planned = Number(snap?.planned_games);
  const hasPlan = isNum(planned) && planned > 0;
  const rows = [
    ["Event", snap?.event_name || "—"],
    ["Format", snap?.format || "—"],
    ["Seed", snap?.seed == null || Number(snap.seed) === 0 ? "—" : String(snap.seed)],
    ["Games", `${Number(snap?.completed) || 0}${hasPlan ? ` / ${planned}` : ""}`],
  ];
  const names = Array.isArray(snap?.participants) ? snap.participants : [];
  if (names.length === 2) {
    const w = Number(snap.wins) || 0;
    const l = Number(snap.losses) || 0;
    const d = Number(snap.draws) || 0;
    const total = w + l + d;
    const p = total > 0 ? `${(((w + d / 2) / total) * 100).toFixed(1)}%` : "—";
    rows.push([`${names[0]} score`, `${w} - ${l} - ${d}  (${p})`]);
    const ptnml = Array.isArray(snap.pentanomial) ? snap.pentanomial : [0, 0, 0, 0, 0];
    rows.push(["Ptnml(0-2)", `[${ptnml.join(", ")}]`]);
  }
  if (snap?.stop_cause) rows.push(["Stop cause", String(snap.stop_cause)]);
  return rows;
}

export function sprtView(sprt) {
  if (!sprt || typeof sprt !== "object") return null;
  const llr = Number(sprt.llr) || 0;
  const lo = Number(sprt.lower) || 0;
  const hi = Number(sprt.upper) || 0;
  const width = hi - lo === 0 ? 1 : hi - lo;
  const fill = Math.min(100, Math.max(0, ((llr - lo) / width) * 100));
  let mark = "";
  if (llr >= hi) mark = "near-h1";
  else if (llr <= lo) mark = "near-h0";
  return {
    llr: llr.toFixed(2),
    fill,
    mark,
    lower: `H0 ${lo.toFixed(2)}`,
    upper: `H1 ${hi.toFixed(2)}`,
    games: String(sprt.games ?? 0),
  };
}

// Newest first.
export function engineProblems(errors) {
  return (Array.isArray(errors) ? errors : []).slice(-MAX_PROBLEMS).reverse();
}

// ---- Stored toolbar state ----

export function readFilters(storage) {
  const filters = {};
  for (const { id, kind } of LIVE_FILTER_CONTROLS) {
    const key = `arb-${id}`;
    if (kind === "check") filters[id] = readChoice(storage, key) === "true";
    else if (key === "arb-live-status-filter") filters[id] = readChoice(storage, key);
    else if (kind === "number") filters[id] = /^[1-9][0-9]*$/.test(readText(storage, key)) ? readText(storage, key) : "";
    else filters[id] = readText(storage, key);
  }
  return filters;
}

export function storeFilter(storage, id, value) {
  setItem(storage, `arb-${id}`, typeof value === "boolean" ? String(value) : value);
}

// Everything but the search text.
export function clearedFilters(storage, filters) {
  const out = { ...filters };
  for (const { id, kind } of LIVE_FILTER_CONTROLS) {
    if (id === "live-search") continue;
    out[id] = kind === "check" ? false : "";
    removeItem(storage, `arb-${id}`);
  }
  return out;
}

export function parseGameNumber(game) {
  const n = typeof game === "number" ? game : typeof game === "string" && game.trim() !== "" ? Number(game) : NaN;
  return Number.isSafeInteger(n) && n > 0 ? n : null;
}

// The selection with its ten-second hold on a game that just finished.
// `get`/`set` reach the shell's selected game, which the poller sends.
export function createLiveSelection({ storage, poll, now = () => Date.now(), get, set }) {
  let own = readSelectedGame(storage);
  const read = get ?? (() => own);
  const write = set ?? ((v) => { own = v; });
  let retained = null;
  let retainedUntil = 0;
  let holding = false;

  function store() {
    const v = read();
    if (v === null) removeItem(storage, SELECTED_GAME_KEY);
    else setItem(storage, SELECTED_GAME_KEY, String(v));
  }

  return {
    get selected() {
      return read();
    },
    select(game, refreshDetail = true) {
      const n = parseGameNumber(game);
      if (n === null) return false;
      const changed = n !== read();
      write(n);
      store();
      if (changed && refreshDetail) poll?.();
      return changed;
    },
    navigable(snap) {
      const live = liveList(snap);
      const sel = read();
      const t = now();
      const hit = live.find((g) => Number(g.game) === sel);
      holding = false;
      if (hit) {
        retained = { ...hit };
        retainedUntil = t + RETAIN_MS;
        return live;
      }
      if (retained && Number(retained.game) === sel && t <= retainedUntil) {
        const rec = (Array.isArray(snap?.recent) ? snap.recent : []).find((r) => Number(r?.game) === sel);
        if (rec) {
          holding = true;
          return [...live, {
            ...retained,
            finished: true,
            result: rec.result || retained.result,
            reason: rec.reason || retained.reason,
          }];
        }
      }
      return live;
    },
    // A selection no navigable game carries moves to the first one; only a
    // selection that existed asks for a fresh snapshot, since with none the
    // back end already details the first game.
    reconcile(navigable) {
      const sel = read();
      if (navigable.length > 0 && !navigable.some((g) => Number(g.game) === sel)) {
        write(Number(navigable[0].game));
        if (sel !== null) poll?.();
      }
      store();
      return read();
    },
    // When the game held by the last `navigable` stops being held, else
    // null: a finished run sends no new snapshot to end the hold.
    holdEndsAt() {
      return holding ? retainedUntil : null;
    },
    selectedOf(navigable) {
      const sel = read();
      return navigable.find((g) => Number(g.game) === sel) ?? null;
    },
  };
}

export function filterLiveGames(navigable, snap, filters, sort) {
  return sortLiveGames(navigable.filter((g) => passesFilters(g, snap, filters)), sort);
}

export function storedView(storage) {
  return readChoice(storage, "arb-live-view");
}
