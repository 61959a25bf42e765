// The analytics charts as vector markup text: evaluation, depth, move time
// and speed per ply, both engines on one frame. Evaluations are turned to
// White's point of view here and only here.

import { fmtN } from "./texts.js";

export const CHART_W = 640;
export const ML = 46;
export const MR = 10;
export const AXIS_H = 16;
export const HEIGHTS = { eval: 160, depth: 120, time: 120, speed: 120 };
// About one point per horizontal unit of the drawing.
export const THIN_TO = 600;

export const HINTS = {
  eval: "Eval graph fills in as moves arrive.",
  depth: "Depth graph fills in as moves arrive.",
  time: "Time graph fills in as moves arrive.",
  speed: "NPS graph fills in as moves arrive.",
};

const isNum = (v) => typeof v === "number" && Number.isFinite(v);
const f1 = (v) => v.toFixed(1);

// Pawns to display units in (−10, 10): nearly linear near zero, so the one
// or two pawns where games are decided fill the chart.
export function boom(p) {
  return Math.sign(p) * 10 * (1 - Math.exp(-Math.abs(p) * 0.25));
}

export function unboom(v) {
  return Math.sign(v) * -4 * Math.log(1 - Math.min(Math.abs(v), 9.9999) / 10);
}

// A series point's score in White's point of view and display units; a mate
// sits on the rail. Null when the point has no score.
export function povEval(pt) {
  let v;
  if (isNum(pt?.mate)) v = pt.mate >= 0 ? 10 : -10;
  else if (isNum(pt?.cp)) v = boom(pt.cp / 100);
  else return null;
  return pt.side === "black" ? -v : v;
}

export function chartX(i, n) {
  return n < 2 ? ML : ML + (i * (CHART_W - ML - MR)) / (n - 1);
}

// The vertical scale and its five labelled grid lines.
export function yScale(H, min, max, fmt) {
  if (max - min < 1e-9) {
    min -= 1;
    max += 1;
  }
  const top = 0.05 * H;
  const bottom = 0.95 * H;
  const y = (v) => bottom - ((v - min) / (max - min)) * (bottom - top);
  let grid = "";
  for (let k = 0; k <= 4; k++) {
    const gy = top + (k * (bottom - top)) / 4;
    const label = fmt(max - (k * (max - min)) / 4);
    grid += `<line class="grid" x1="${ML}" y1="${f1(gy)}" x2="${CHART_W - MR}" y2="${f1(gy)}"></line>` +
      `<text class="ylab" x="42" y="${f1(gy + 3)}" text-anchor="end">${label}</text>`;
  }
  return { y, grid, min, max };
}

// Move-number labels every `step` plies, always whole moves.
export function xAxisStep(n) {
  return Math.max(2, Math.ceil(n / 16) * 2);
}

export function xAxis(n, H) {
  let out = `<line class="axis" x1="${ML}" y1="${H}" x2="${CHART_W - MR}" y2="${H}"></line>`;
  if (n < 2) return out;
  const step = xAxisStep(n);
  for (let i = 0; i < n; i += step) {
    out += `<text class="xlab" x="${f1(chartX(i, n))}" y="${H + 12}" text-anchor="middle">${Math.floor(i / 2) + 1}</text>`;
  }
  return out;
}

// Stretched to the panel's width at a fixed height; the panel around it
// carries the description, so the drawing itself is hidden.
export function svgOpen(H) {
  return `<svg class="chart" viewBox="0 0 ${CHART_W} ${H + AXIS_H}" preserveAspectRatio="none" ` +
    `width="100%" height="${H + AXIS_H}" aria-hidden="true" focusable="false">`;
}

// Every st-th point plus always the last, so the line ends at the latest move.
export function thin(points) {
  const st = Math.max(1, Math.ceil(points.length / THIN_TO));
  if (st === 1) return points;
  const kept = points.filter((_, k) => k % st === 0);
  if ((points.length - 1) % st !== 0) kept.push(points[points.length - 1]);
  return kept;
}

// One path of zero-length subpaths with round caps: circular dots that stay
// round in a stretched drawing, one node per side.
export function dotsPath(xy, cls) {
  let d = "";
  for (const [x, yy] of xy) d += `M${f1(x)} ${f1(yy)}h0`;
  return `<path class="dots ${cls}" d="${d}"></path>`;
}

function polyline(xy, cls) {
  let d = "";
  xy.forEach(([x, yy], k) => {
    d += `${k === 0 ? "M" : "L"}${f1(x)} ${f1(yy)}`;
  });
  return `<path class="${cls}" d="${d}"></path>`;
}

// sides: {white: [{i, v}], black: [{i, v}]} with i the ply index among n.
export function sideLines(sides, n, y) {
  let out = "";
  for (const [side, cls, tag] of [["white", "w", "W"], ["black", "b", "B"]]) {
    const pts = thin(sides[side] ?? []);
    if (pts.length === 0) continue;
    const xy = pts.map((p) => [chartX(p.i, n), y(p.v)]);
    const [lx, ly] = xy[xy.length - 1];
    out += polyline(xy, `line ${cls}`) + dotsPath(xy, cls) +
      `<text class="tail ${cls}" x="${f1(Math.min(622, lx + 3))}" y="${f1(ly)}">${tag}</text>`;
  }
  return out;
}

function bySide(series, value) {
  const sides = { white: [], black: [] };
  series.forEach((pt, i) => {
    const v = value(pt);
    if (v === null || v === undefined || !isNum(v)) return;
    (pt?.side === "black" ? sides.black : sides.white).push({ i, v });
  });
  return sides;
}

function range(...lists) {
  let min = Infinity;
  let max = -Infinity;
  for (const list of lists) {
    for (const p of list) {
      if (p.v < min) min = p.v;
      if (p.v > max) max = p.v;
    }
  }
  return [min, max];
}

const hint = (kind) => `<p class="chart-hint">${HINTS[kind]}</p>`;

export function evalLabel(v) {
  if (Math.abs(v) >= 9.999) return v > 0 ? "+M" : "−M";
  const p = unboom(v);
  return (p >= 0 ? "+" : "") + p.toFixed(2);
}

export function timeLabel(v) {
  return (v < 10 ? v.toFixed(2) : v.toFixed(1)) + "s";
}

function chart(kind, series, sides, extra = {}) {
  const H = HEIGHTS[kind];
  const n = series.length;
  const [min, max] = range(sides.white, sides.black, ...(extra.rangeAlso ?? []));
  const scale = yScale(H, min, max, extra.fmt);
  let out = svgOpen(H) + scale.grid;
  if (extra.zeroLine && scale.min < 0 && scale.max > 0) {
    const zy = f1(scale.y(0));
    out += `<line class="zero" x1="${ML}" y1="${zy}" x2="${CHART_W - MR}" y2="${zy}"></line>`;
  }
  out += xAxis(n, H);
  if (extra.under) out += extra.under(n, scale.y);
  return out + sideLines(sides, n, scale.y) + "</svg>";
}

const seriesOf = (game) => (Array.isArray(game?.series) ? game.series : []);
const empty = (sides) => sides.white.length === 0 && sides.black.length === 0;

export function evalChart(game) {
  const series = seriesOf(game);
  const sides = bySide(series, povEval);
  if (empty(sides)) return hint("eval");
  return chart("eval", series, sides, { fmt: evalLabel, zeroLine: true });
}

export function depthChart(game) {
  const series = seriesOf(game);
  const sides = bySide(series, (pt) => (isNum(pt?.depth) ? pt.depth : null));
  if (empty(sides)) return hint("depth");
  const sel = bySide(series, (pt) => (isNum(pt?.seldepth) ? pt.seldepth : null));
  const under = (n, y) => {
    let out = "";
    for (const [side, cls] of [["white", "w"], ["black", "b"]]) {
      const pts = thin(sel[side]);
      if (pts.length >= 2) out += polyline(pts.map((p) => [chartX(p.i, n), y(p.v)]), `sel ${cls}`);
    }
    return out;
  };
  return chart("depth", series, sides, {
    fmt: (v) => String(Math.round(v)),
    rangeAlso: [sel.white, sel.black],
    under,
  });
}

export function timeChart(game) {
  const series = seriesOf(game);
  const sides = bySide(series, (pt) => (isNum(pt?.ms) ? pt.ms / 1000 : null));
  if (empty(sides)) return hint("time");
  return chart("time", series, sides, { fmt: timeLabel });
}

export function speedOf(pt) {
  return isNum(pt?.nodes) && pt.nodes !== 0 ? (pt.nodes / Math.max(isNum(pt.ms) ? pt.ms : 0, 1)) * 1000 : null;
}

export function speedChart(game) {
  const series = seriesOf(game);
  const sides = bySide(series, speedOf);
  if (empty(sides)) return hint("speed");
  return chart("speed", series, sides, { fmt: fmtN });
}

export const CHARTS = { eval: evalChart, depth: depthChart, time: timeChart, speed: speedChart };
