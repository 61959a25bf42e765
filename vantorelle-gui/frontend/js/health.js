// Run health, alerts and the inspector's texts: the health strip's cells,
// the Alert Center's lines, the Diagnostics facts, the game's metadata, the
// pause question and the PGN of a reviewed game. Pure; every outside text
// that goes into markup passes through `esc`.

import { esc } from "./dom.js";
import { fullmoveOf } from "./movetext.js";
import { clock } from "./texts.js";

export const THROUGHPUT_LABELS = {
  idle: "Idle",
  finished: "Finished",
  "warming-up": "Warming up",
  healthy: "Healthy",
  slow: "Slow",
  "possible-stall": "Possible stall",
  pausing: "Pausing",
  paused: "Paused",
  "between-batches": "Between batches",
};

export const INSPECTOR_TABS = ["overview", "search", "diagnostics", "metadata", "actions"];
export const TAB_LABELS = { overview: "Overview", search: "Search", diagnostics: "Diagnostics", metadata: "Metadata", actions: "Actions" };
export const TRANSCRIPT_MAX_BYTES = 16384;
export const INITIAL_FEN = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

const WARNINGS = {
  "possible-stall": "Possible stall: at least one active game has made no progress beyond its time-control-aware threshold.",
  slow: "Throughput is slower than this run's lifetime rate.",
};

const isNum = (v) => typeof v === "number" && Number.isFinite(v);
const list = (v) => (Array.isArray(v) ? v : []);

export function durationText(ms) {
  if (!isNum(ms)) return "—";
  const total = Math.max(0, Math.round(ms / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  if (h > 0) return `${h}h ${m}m`;
  if (m > 0) return `${m}m`;
  return `${total}s`;
}

export function incidentTime(ms, locale = undefined) {
  if (!isNum(ms)) return "Unknown time";
  return new Date(ms).toLocaleTimeString(locale, { hour: "2-digit", minute: "2-digit", second: "2-digit" });
}

export function healthState(snap) {
  if (snap?.running && snap.paused) return "Paused";
  if (snap?.running && snap.stopping) return "Pausing";
  if (snap?.running) return "Running";
  if (snap?.persistence_failure) return "Recording failed";
  if (snap?.finished) return snap.stop_cause ? String(snap.stop_cause) : "Finished";
  return "Idle";
}

function activeGames(snap) {
  if (isNum(snap?.active_games)) return snap.active_games;
  return list(snap?.live).filter((g) => !g?.finished).length;
}

export function rateText(rate) {
  if (!isNum(rate)) return "—";
  return rate >= 100 ? rate.toFixed(0) : rate.toFixed(1);
}

export function healthCells(snap) {
  const active = activeGames(snap);
  const workers = isNum(snap?.configured_workers) && snap.configured_workers > 0 ? snap.configured_workers : null;
  const completed = isNum(snap?.completed) ? snap.completed : 0;
  const planned = isNum(snap?.planned_games) ? snap.planned_games : null;
  let queued = null;
  if (isNum(snap?.queued_games)) queued = snap.queued_games;
  else if (planned !== null) queued = Math.max(0, planned - completed - active);
  const raw = typeof snap?.throughput_state === "string" ? snap.throughput_state : "";
  const state = THROUGHPUT_LABELS[raw] ?? healthState(snap);
  const progress = planned !== null ? `${completed} / ${planned}` : `${completed} ${completed === 1 ? "game" : "games"}`;
  const rate = rateText(snap?.games_per_hour);
  let eta = "—";
  if (isNum(snap?.eta_ms)) eta = durationText(snap.eta_ms);
  else if (snap?.running && completed < 4) eta = "Calculating…";
  const cells = [
    ["State", state],
    ["Progress", progress],
    ["Workers", `${active} / ${workers ?? "—"}`],
    ["Queued", queued === null ? "—" : String(queued)],
    ["Games/hour", rate],
    ["ETA", eta],
  ];
  const label =
    `Tournament health: ${state}, ${progress} complete, ${active} of ${workers ?? "unknown"} workers active, ` +
    `${queued ?? "unknown"} queued, ${rate} games per hour, ETA ${eta}`;
  return { cells, throughput: raw, label, warning: WARNINGS[raw] ?? null };
}

// ---- Alert Center ----

export function alertCounts(snap) {
  const incidents = list(snap?.incidents);
  const of = (severity) => incidents.filter((i) => i?.severity === severity).length;
  return {
    warning: isNum(snap?.warning_count) ? snap.warning_count : of("warning"),
    critical: isNum(snap?.critical_count) ? snap.critical_count : of("critical"),
  };
}

export function alertSummary(snap) {
  const { warning, critical } = alertCounts(snap);
  return list(snap?.incidents).length === 0 ? "No incidents" : `${critical} critical · ${warning} warning`;
}

export function alertsButtonName(snap) {
  const { warning, critical } = alertCounts(snap);
  return `Alert Center, ${critical} critical and ${warning} warning incidents`;
}

export function incidentTarget(inc) {
  const parts = [];
  if (inc?.engine) parts.push(String(inc.engine));
  if (inc?.game != null) parts.push(`game #${inc.game}`);
  return parts.length ? parts.join(" · ") : "Tournament";
}

export function incidentLines(inc, locale = undefined) {
  const times = Number(inc?.occurrence_count) > 1 ? ` ×${inc.occurrence_count}` : "";
  let second = `${incidentTarget(inc)} · ${incidentTime(inc?.last_seen, locale)} · ${inc?.tournament_continues ? "play continues" : "play stopped"}`;
  if (inc?.recovery_attempted) second += ` · ${inc.recovery_result ?? "recovery pending"}`;
  return { title: `${inc?.summary ?? ""}${times}`, second };
}

export function alertsHtml(snap, locale = undefined) {
  const incidents = list(snap?.incidents);
  if (incidents.length === 0) return '<p class="muted">No engine or recording incidents.</p>';
  return incidents
    .map((inc) => {
      const { title, second } = incidentLines(inc, locale);
      return (
        `<button type="button" class="incident ${esc(inc.severity)}" data-incident="${esc(inc.id)}">` +
        `<span class="badge ${esc(inc.severity)}">${esc(inc.severity)}</span>` +
        `<span class="incident-title">${esc(title)}</span><span class="incident-meta">${esc(second)}</span></button>`
      );
    })
    .join("");
}

// ---- Diagnostics ----

// The selected incident while it is listed, else the selected game's first.
export function diagnosticIncident(snap, selectedId, selectedGame) {
  const incidents = list(snap?.incidents);
  if (selectedId != null) {
    const chosen = incidents.find((i) => i?.id === selectedId);
    if (chosen) return chosen;
  }
  if (selectedGame == null) return null;
  return incidents.find((i) => i?.game != null && Number(i.game) === Number(selectedGame)) ?? null;
}

export function diagnosticPlaceholder(selectedGame) {
  return selectedGame != null
    ? "No diagnostic incident is attached to the selected game."
    : "Select an alert or game to inspect diagnostics.";
}

function liveGameOf(snap, game) {
  if (game == null) return null;
  return list(snap?.live).find((g) => Number(g?.game) === Number(game)) ?? null;
}

export function processState(inc, snap) {
  const live = liveGameOf(snap, inc?.game);
  if (live) return live.finished ? "Game ended" : "Active and responding";
  return inc?.game != null ? "No longer active" : "Tournament-level incident";
}

export function lastResponse(inc, snap) {
  const live = liveGameOf(snap, inc?.game);
  if (live?.last_move && isNum(live.ply)) return `Move ${live.last_move} at ply ${live.ply}`;
  return "No successful move response is available";
}

export function diagnosticFacts(inc, snap, locale = undefined) {
  let recovery = "Not attempted";
  if (inc.recovery_attempted) recovery = inc.recovery_result ?? "Attempt pending";
  return [
    ["Code", String(inc.code ?? "")],
    ["Engine", inc.engine ? String(inc.engine) : "—"],
    ["Game", inc.game != null ? `#${inc.game}` : "—"],
    ["Occurrences", String(inc.occurrence_count ?? 0)],
    ["Last occurrence", incidentTime(inc.last_seen, locale)],
    ["Process state", processState(inc, snap)],
    ["Last successful response", lastResponse(inc, snap)],
    ["Tournament", inc.tournament_continues ? "Play continues" : "Play stopped"],
    ["Recovery", recovery],
  ];
}

// Newest first.
export function recentEventsHtml(inc) {
  const events = list(inc?.recent_events);
  if (events.length === 0) return '<li class="muted">No structured source events retained.</li>';
  return [...events]
    .reverse()
    .map((e) => `<li><span>#${esc(e.seq)} · ${esc(durationText(e.t_ms))} active</span><span>${esc(`${e.kind} — ${e.detail}`)}</span></li>`)
    .join("");
}

export function transcriptText(answer) {
  if (!answer?.available) return "No debug transcript is available for this engine.";
  return `${answer.truncated ? "… earlier transcript omitted …\n" : ""}${answer.text ?? ""}`;
}

// ---- Search, Metadata and Actions ----

export function gameTitle(g) {
  return `Game #${g.game} · ${g.white} vs ${g.black}`;
}

export function metadataRows(g) {
  return [
    ["Game", `#${g.game}`],
    ["Round", String(g.round ?? "—")],
    ["White", String(g.white ?? "")],
    ["Black", String(g.black ?? "")],
    ["Position", `${g.turn} to move`],
    ["Ply", String(g.ply ?? "—")],
    ["Last move", g.last_move ? String(g.last_move) : "—"],
    ["White clock", clock(g.white_clock_ms)],
    ["Black clock", clock(g.black_clock_ms)],
    ["State", g.finished ? `${g.result ?? ""} ${g.reason ?? ""}`.trim() : "In progress"],
  ];
}

export function pauseQuestion(snap) {
  let n = 0;
  if (isNum(snap?.active_games)) n = snap.active_games;
  else if (Array.isArray(snap?.live)) n = snap.live.length;
  return `Pause after the current batch of ${n} active game${n === 1 ? "" : "s"} finishes?`;
}

export function canPause(snap) {
  return !!snap?.running && !snap.paused && !snap.stopping;
}

// A tag value as PGN reads it: backslash and quote escaped, control
// characters blanked.
export function pgnTagValue(text) {
  return String(text ?? "")
    .replace(/[\u0000-\u001f\u007f]/g, " ")
    .replace(/[\\"]/g, (c) => `\\${c}`);
}

export function pgnText(review) {
  const result = review?.result ? String(review.result) : "*";
  const tags = [
    `[White "${pgnTagValue(review?.white)}"]`,
    `[Black "${pgnTagValue(review?.black)}"]`,
    `[Result "${pgnTagValue(result)}"]`,
  ];
  const start = review?.start_fen;
  if (start && start !== INITIAL_FEN) tags.push('[SetUp "1"]', `[FEN "${pgnTagValue(start)}"]`);
  const full = fullmoveOf(start);
  let n = full === null || full < 1 ? 1 : full;
  const tokens = [];
  list(review?.plies).forEach((p, i) => {
    if (p.side === "black") {
      if (i === 0) tokens.push(`${n}...`);
      tokens.push(p.san);
      n += 1;
    } else {
      tokens.push(`${n}.`);
      tokens.push(p.san);
    }
  });
  tokens.push(result);
  return `${tags.join("\n")}\n\n${tokens.join(" ")}`;
}
