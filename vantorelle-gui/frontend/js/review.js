// The game review's logic: position, flip, autoplay, keys, and the texts
// and markup drawn from one `game_review` answer. Timers and drawing are
// handed in, so the whole walk runs without a page.

import { boardHtml } from "./board.js";
import { esc } from "./dom.js";
import { fullmoveOf, numberTokens } from "./movetext.js";

export const AUTOPLAY_MS = 700;

const isNum = (v) => typeof v === "number" && Number.isFinite(v);
const pliesOf = (data) => (Array.isArray(data?.plies) ? data.plies : []);

// ---- Texts ----

export function reviewTitle(data) {
  return `Game ${data.game} · round ${data.round} — ${data.white} vs ${data.black}`;
}

export function reviewResult(data) {
  if (data.result === undefined || data.result === null) return "in progress";
  return data.reason ? `${data.result} ${data.reason}` : String(data.result);
}

const sideName = (side) => (side === "black" ? "Black" : "White");

export function boardLabel(data, idx) {
  const p = idx > 0 ? pliesOf(data)[idx - 1] : null;
  const what = p ? `${sideName(p.side)} played ${p.san}` : "Opening position";
  return `Game ${data.game}: ${data.white} versus ${data.black}. ${what}.`;
}

export function reviewBoard(data, idx, flip) {
  const p = idx > 0 ? pliesOf(data)[idx - 1] : null;
  return p ? boardHtml(p.fen, p.uci ?? null, { flip, coords: true }) : boardHtml(data.start_fen, null, { flip, coords: true });
}

// The score as the engine that moved reported it about its own side.
export function reviewScore(ply) {
  if (isNum(ply.mate)) return ply.mate < 0 ? `mated in ${Math.abs(ply.mate)}` : `mate in ${ply.mate}`;
  if (isNum(ply.cp)) {
    const v = ply.cp / 100;
    return (v > 0 ? "+" : "") + v.toFixed(2);
  }
  return null;
}

export function reviewInfo(data, idx) {
  if (!data || idx <= 0) return "Opening position";
  const p = pliesOf(data)[idx - 1];
  const parts = [`<b>${esc(p.san)}</b>`, esc(p.side === "black" ? data.black : data.white)];
  if (p.book) {
    parts.push("book move");
  } else {
    const score = reviewScore(p);
    if (score !== null) parts.push(score);
    if (p.depth) parts.push(`depth ${p.depth}`);
    parts.push(`${((isNum(p.ms) ? p.ms : 0) / 1000).toFixed(2)}s`);
  }
  return parts.join(" · ");
}

export function firstMoveNumber(startFen) {
  const n = fullmoveOf(startFen);
  return n === null || n < 1 ? 1 : n;
}

// Clickable SAN tokens carrying their position (ply index + 1).
export function reviewMovetext(data, idx) {
  const plies = pliesOf(data);
  return numberTokens(plies.map((p) => p.side), firstMoveNumber(data?.start_fen))
    .map((t) => {
      if (t.number !== undefined) return `<span class="mn">${t.number}</span>`;
      const p = plies[t.ply];
      let cls = "mvi";
      if (p.book) cls += " bk";
      if (t.ply === idx - 1) cls += " cur";
      return `<span class="${cls}" data-i="${t.ply + 1}"${t.ply === idx - 1 ? ' aria-current="true"' : ""}>${esc(p.san)}</span>`;
    })
    .join(" ");
}

export function transportState(n, idx) {
  return { first: idx <= 0, prev: idx <= 0, next: idx >= n, last: idx >= n };
}

// ---- Keys ----

// The action of a key pressed while the overlay is shown, or null for keys
// left alone. inField: the key's target is an input, select or text area.
export function reviewKeyAction(key, inField) {
  if (key.key === "Escape") return "close";
  if (key.key === "Tab") return key.shiftKey ? "focus-prev" : "focus-next";
  if (inField) return null;
  switch (key.key) {
    case "ArrowLeft": return "prev";
    case "ArrowRight": return "next";
    case "Home": return "first";
    case "End": return "last";
    case " ":
    case "Spacebar": return "autoplay";
    case "f":
    case "F": return "flip";
    default: return null;
  }
}

// The next element of the overlay's focus cycle, wrapping at both ends.
export function cycleIndex(current, count, backwards) {
  if (count <= 0) return -1;
  if (current < 0) return backwards ? count - 1 : 0;
  return backwards ? (current - 1 + count) % count : (current + 1) % count;
}

// ---- The walk ----

// timers: {setInterval, clearInterval}; onChange() redraws.
export function createReview({ timers = globalThis, onChange = () => {} } = {}) {
  const r = { data: null, idx: 0, flip: false, timer: null };
  const count = () => pliesOf(r.data).length;

  r.open = (data) => {
    r.stopAutoplay();
    r.data = data;
    r.idx = count();
    r.flip = false;
    onChange();
  };
  r.close = () => {
    r.stopAutoplay();
    r.data = null;
  };
  r.seek = (i) => {
    if (!r.data) return;
    const n = count();
    const to = Number(i);
    r.idx = Number.isFinite(to) ? Math.min(Math.max(Math.trunc(to), 0), n) : r.idx;
    onChange();
  };
  r.stopAutoplay = () => {
    if (r.timer !== null) timers.clearInterval(r.timer);
    const was = r.timer !== null;
    r.timer = null;
    if (was) onChange();
  };
  r.toggleAutoplay = () => {
    if (r.timer !== null) return r.stopAutoplay();
    if (!r.data || r.idx >= count()) r.seek(0);
    r.timer = timers.setInterval(() => {
      if (!r.data || r.idx >= count()) return r.stopAutoplay();
      r.seek(r.idx + 1);
      if (r.idx >= count()) r.stopAutoplay();
    }, AUTOPLAY_MS);
    onChange();
  };
  r.toggleFlip = () => {
    r.flip = !r.flip;
    onChange();
  };
  // A walking key; every one but autoplay stops autoplay first.
  r.act = (action) => {
    if (action === "autoplay") return r.toggleAutoplay();
    r.stopAutoplay();
    switch (action) {
      case "prev": return r.seek(r.idx - 1);
      case "next": return r.seek(r.idx + 1);
      case "first": return r.seek(0);
      case "last": return r.seek(count());
      case "flip": return r.toggleFlip();
      default: return undefined;
    }
  };
  r.plyCount = count;
  return r;
}
