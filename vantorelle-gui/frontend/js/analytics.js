// The analytics panel's logic: the chosen panel, the principal-variation
// cursors, the cache key, the panels' descriptions and the face-off card's
// values. Everything shown comes from the snapshot as it is.

import { boardHtml } from "./board.js";
import { esc } from "./dom.js";
import { readChoice, setItem } from "./storage.js";
import { clock, evalText, fmtN } from "./texts.js";

export const PANEL_LABELS = { eval: "Eval", depth: "Depth", time: "Time", speed: "NPS", pv: "PV" };
export const PANELS = Object.keys(PANEL_LABELS);
export const PANEL_KEY = "arb-panel";

const isNum = (v) => typeof v === "number" && Number.isFinite(v);

export function readPanel(storage) {
  return readChoice(storage, PANEL_KEY, "eval");
}

export function storePanel(storage, panel) {
  if (PANELS.includes(panel)) setItem(storage, PANEL_KEY, panel);
}

// A new ply, another game or the end of the game: a new element.
export function cacheKey(game) {
  const n = Array.isArray(game?.series) ? game.series.length : 0;
  return `${game?.game}:${n}:${!!game?.finished}`;
}

// ---- Principal-variation cursors; null is the leaf ----

export function freshCursors() {
  return { white: null, black: null };
}

export function pvTokens(line) {
  return Array.isArray(line?.tokens) ? line.tokens : [];
}

export function cursorIndex(cursor, count) {
  if (count <= 0) return -1;
  if (cursor === null || cursor === undefined) return count - 1;
  return Math.min(Math.max(cursor, 0), count - 1);
}

// A step of −1 or +1 from where the cursor stands, or a jump to a token.
export function moveCursor(cursor, count, { step, to }) {
  const at = to !== undefined ? to : cursorIndex(cursor, count) + step;
  return Math.min(Math.max(at, 0), Math.max(count - 1, 0));
}

// "d24 +0.35/24 · 1.2Mn · 850.0kn/s", or "no report yet".
export function pvMeta(e) {
  if (!e || typeof e !== "object") return "no report yet";
  let text = `d${e.depth ?? "?"} ${evalText(e)}`;
  if (e.nodes) text += ` · ${fmtN(e.nodes)}n`;
  if (e.nodes && e.time_ms) text += ` · ${fmtN((e.nodes / e.time_ms) * 1000)}n/s`;
  return text;
}

export function pvPanel(game, cursors) {
  let out = "";
  for (const side of ["white", "black"]) {
    const line = game?.[`${side}_pv`];
    const tokens = pvTokens(line);
    out += `<div class="pv-row" data-side="${side}"><div class="pv-head"><span class="pv-name">${esc(game?.[side])}</span>` +
      `<span class="pv-meta">${esc(pvMeta(game?.[`${side}_eval`]))}</span></div>`;
    if (tokens.length === 0) {
      out += '<p class="pv-none">No line yet.</p></div>';
      continue;
    }
    const idx = cursorIndex(cursors?.[side], tokens.length);
    const fens = Array.isArray(line.fens) ? line.fens : [];
    const ucis = Array.isArray(line.ucis) ? line.ucis : [];
    out += '<div class="pv-nav">' +
      `<button type="button" class="pv-step" data-side="${side}" data-step="-1" title="Back along the line">◀</button>` +
      `<span class="pv-pos">${idx + 1}/${tokens.length}</span>` +
      `<button type="button" class="pv-step" data-side="${side}" data-step="1" title="Forward along the line">▶</button>` +
      `</div><div class="pv-board">${boardHtml(fens[idx] ?? "", ucis[idx] ?? null)}</div><div class="pv-line">`;
    out += tokens
      .map((t, k) => `<span class="pv-tok${k === idx ? " cur" : ""}" data-side="${side}" data-idx="${k}"` +
        `${k === idx ? ' aria-current="true"' : ""}>${esc(t)}</span>`)
      .join(" ");
    out += "</div></div>";
  }
  return out;
}

// ---- Descriptions for assistive technology ----

// A mate against the side that reports it reads as such: "mated in 4".
export function mateWords(mate) {
  return mate < 0 ? `mated in ${Math.abs(mate)}` : `mate in ${Math.abs(mate)}`;
}

export function panelSummary(kind, game) {
  const n = game?.game;
  if (kind === "pv") return `Principal variations for game ${n}.`;
  const label = PANEL_LABELS[kind];
  const series = Array.isArray(game?.series) ? game.series : [];
  if (series.length === 0) return `${label} chart for game ${n}; no move data yet.`;
  const last = series[series.length - 1] ?? {};
  let detail;
  switch (kind) {
    case "eval":
      if (isNum(last.mate)) detail = `latest evaluation ${mateWords(last.mate)} reported by ${last.side}`;
      else if (isNum(last.cp)) detail = `latest evaluation ${(last.cp / 100).toFixed(2)} pawns reported by ${last.side}`;
      else detail = "latest evaluation unavailable";
      break;
    case "depth":
      detail = `latest depth ${isNum(last.depth) ? last.depth : "unavailable"}`;
      break;
    case "time":
      detail = `latest move time ${clock(last.ms)}`;
      break;
    default: {
      const speed = last.nodes ? fmtN((last.nodes / Math.max(isNum(last.ms) ? last.ms : 0, 1)) * 1000) : "unavailable";
      detail = `latest speed ${speed} nodes per second`;
    }
  }
  return `${label} chart for game ${n}, ${series.length} plies; ${detail}.`;
}

// ---- The face-off card ----

// The side's latest evaluation turned to White's point of view.
export function duelEval(e, side) {
  const flip = side === "black" ? -1 : 1;
  if (isNum(e?.mate)) {
    const m = e.mate * flip;
    return `${m > 0 ? "+" : "−"}#${Math.abs(m)}`;
  }
  if (isNum(e?.score_cp)) {
    const v = (e.score_cp * flip) / 100;
    return (v >= 0 ? "+" : "") + v.toFixed(2);
  }
  return "—";
}

function lastMoveTime(series, side) {
  for (let i = series.length - 1; i >= 0; i--) {
    if (series[i]?.side === side) return isNum(series[i].ms) ? `${(series[i].ms / 1000).toFixed(2)}s` : "—";
  }
  return "—";
}

function standing(snap, name) {
  const row = Array.isArray(snap?.standings) ? snap.standings.find((r) => r?.name === name) : undefined;
  if (!row) return "—";
  const points = isNum(row.points) ? row.points.toFixed(1) : "—";
  const elo = isNum(row.elo) ? String(Math.round(row.elo) || 0) : "—";
  return `${points} (${elo})`;
}

// The card's values: one column per side, rows in display order.
export function duelData(game, snap) {
  const series = Array.isArray(game?.series) ? game.series : [];
  const column = (side) => {
    const e = game?.[`${side}_eval`];
    const depth = isNum(e?.depth) ? `${e.depth}/${isNum(e?.seldepth) ? e.seldepth : "–"}` : "—";
    return {
      name: String(game?.[side] ?? ""),
      eval: duelEval(e, side),
      depth,
      speed: e?.nodes && e?.time_ms ? `${fmtN((e.nodes / e.time_ms) * 1000)}nps` : "—",
      nodes: e?.nodes ? fmtN(e.nodes) : "—",
      time: lastMoveTime(series, side),
      clock: clock(game?.[`${side}_clock_ms`]),
      score: standing(snap, game?.[side]),
    };
  };
  const ply = isNum(game?.ply) ? game.ply : 0;
  return { white: column("white"), black: column("black"), moveLabel: `G${(ply / 2).toFixed(1)}` };
}

export const DUEL_ROWS = [
  ["depth", "Depth/SD"],
  ["speed", "Speed"],
  ["nodes", "Nodes"],
  ["time", "Time"],
  ["clock", "Clock"],
  ["score", "Score(Elo)"],
];
