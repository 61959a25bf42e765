// The analytics charts: scale, frame, thinning and the four panels.

import assert from "node:assert/strict";
import { test } from "node:test";

import {
  boom,
  chartX,
  depthChart,
  evalChart,
  evalLabel,
  HINTS,
  povEval,
  speedChart,
  thin,
  timeChart,
  unboom,
  xAxis,
  xAxisStep,
  yScale,
} from "../../../frontend/js/charts.js";

const close = (a, b, eps = 1e-9) => Math.abs(a - b) <= eps;

test("the evaluation scale: one pawn at 2.212, mates on the rail, inverse for labels", () => {
  assert.ok(close(boom(1), 2.2119922, 1e-6));
  assert.ok(close(boom(-1), -2.2119922, 1e-6));
  assert.equal(boom(0), 0);
  assert.ok(boom(40) < 10 && boom(40) > 9.999);
  for (const p of [-7.5, -1, -0.01, 0.3, 2, 6]) assert.ok(close(unboom(boom(p)), p, 1e-9), String(p));
  assert.ok(Number.isFinite(unboom(10)) && Number.isFinite(unboom(-10)), "the rail has a finite inverse");
  const cases = [
    [{ side: "white", cp: 100 }, boom(1)],
    [{ side: "black", cp: 100 }, -boom(1)],
    [{ side: "white", mate: 3, cp: 50 }, 10],
    [{ side: "white", mate: -2 }, -10],
    [{ side: "black", mate: -2 }, 10],
    [{ side: "black", mate: 4 }, -10],
    [{ side: "white", depth: 9 }, null],
  ];
  for (const [pt, want] of cases) assert.equal(povEval(pt), want, JSON.stringify(pt));
});

test("evaluation labels: +M at a mate, pawns elsewhere, and +1.00 on the grid line at one pawn", () => {
  assert.deepEqual([evalLabel(10), evalLabel(-10), evalLabel(9.999), evalLabel(0)], ["+M", "−M", "+M", "+0.00"]);
  const { grid } = yScale(160, boom(1) - 2 * 1, boom(1) + 2 * 1, evalLabel);
  const labels = [...grid.matchAll(/<text[^>]*>([^<]*)<\/text>/g)].map((m) => m[1]);
  assert.equal(labels[2], "+1.00", "the middle line sits at one pawn");
  const top = yScale(160, -1, 10, evalLabel);
  assert.equal([...top.grid.matchAll(/>([^<]+)<\/text>/g)][0][1], "+M");
});

test("the vertical scale puts the largest value at 95 % and the smallest at 5 %, widening a flat range", () => {
  const s = yScale(100, 2, 6, String);
  assert.ok(close(s.y(6), 5) && close(s.y(2), 95));
  const flat = yScale(100, 3, 3, String);
  assert.deepEqual([flat.min, flat.max], [2, 4]);
  assert.ok(close(flat.y(3), 50));
  const ys = [...s.grid.matchAll(/<line class="grid" x1="46" y1="([\d.]+)"/g)].map((m) => m[1]);
  assert.deepEqual(ys, ["5.0", "27.5", "50.0", "72.5", "95.0"]);
  const labels = [...s.grid.matchAll(/<text class="ylab" x="42" y="([\d.]+)" text-anchor="end">([^<]*)/g)].map((m) => [m[1], m[2]]);
  assert.deepEqual(labels, [["8.0", "6"], ["30.5", "5"], ["53.0", "4"], ["75.5", "3"], ["98.0", "2"]]);
});

test("the x axis labels whole moves", () => {
  const labels = (n) => [...xAxis(n, 120).matchAll(/<text[^>]*>(\d+)<\/text>/g)].map((m) => Number(m[1]));
  assert.equal(xAxisStep(34), 6);
  assert.deepEqual(labels(34), [1, 4, 7, 10, 13, 16]);
  assert.equal(xAxisStep(10), 2);
  assert.deepEqual(labels(10), [1, 2, 3, 4, 5]);
  assert.deepEqual(labels(1), []);
  assert.match(xAxis(1, 120), /<line class="axis" x1="46" y1="120" x2="630" y2="120">/);
  assert.deepEqual([chartX(0, 5), chartX(4, 5), chartX(0, 1)], [46, 630, 46]);
});

test("thinning keeps about 600 points per side and always the last", () => {
  const pts = (n) => Array.from({ length: n }, (_, k) => k);
  const cases = [
    { n: 1250, step: 3 },
    { n: 1200, step: 2 },
    { n: 601, step: 2 },
    { n: 600, step: 1 },
    { n: 1, step: 1 },
    { n: 0, step: 1 },
  ];
  for (const { n, step } of cases) {
    const kept = thin(pts(n));
    const want = pts(n).filter((k) => k % step === 0);
    if (n > 0 && want[want.length - 1] !== n - 1) want.push(n - 1);
    assert.deepEqual(kept, want, `${n} points`);
  }
  assert.equal(thin(pts(1250)).length, 418);
});

// A game of n plies, alternating from White, with a score, depth, time and
// node count per ply.
function gameOf(n, make = (i) => ({ cp: (i % 7) * 10 - 30, depth: 10 + (i % 5), seldepth: 20 + (i % 3), ms: 100 + i, nodes: 1000 * (i + 1) })) {
  return { game: 4, series: Array.from({ length: n }, (_, i) => ({ side: i % 2 === 0 ? "white" : "black", book: false, ...make(i) })) };
}

test("a chart without data shows only its hint", () => {
  const none = { game: 1, series: [] };
  const bookOnly = gameOf(4, () => ({ ms: 0, nodes: 0 }));
  const cases = [
    [evalChart, none, "eval"], [depthChart, none, "depth"], [timeChart, none, "time"], [speedChart, none, "speed"],
    [evalChart, bookOnly, "eval"], [depthChart, bookOnly, "depth"], [speedChart, bookOnly, "speed"],
    [evalChart, {}, "eval"],
  ];
  for (const [chart, game, kind] of cases) assert.equal(chart(game), `<p class="chart-hint">${HINTS[kind]}</p>`, kind);
  assert.match(timeChart(bookOnly), /^<svg/, "book plies have a time");
});

test("each side is one line, one dots path and a tail label; the dots of 1,250 plies stay thinned", () => {
  const svg = evalChart(gameOf(2500));
  assert.equal((svg.match(/<path class="dots w"/g) ?? []).length, 1);
  assert.equal((svg.match(/<path class="dots b"/g) ?? []).length, 1);
  const dots = (cls) => (svg.match(new RegExp(`<path class="dots ${cls}" d="([^"]*)"`))[1].match(/h0/g) ?? []).length;
  assert.equal(dots("w"), 418);
  assert.equal(dots("b"), 418);
  assert.match(svg, /<text class="tail w" x="622\.0" y="[\d.]+">W<\/text>/);
  assert.match(svg, /<text class="tail b" x="622\.0" y="[\d.]+">B<\/text>/);
  assert.match(svg, /<svg class="chart" viewBox="0 0 640 176" preserveAspectRatio="none" width="100%" height="176" aria-hidden="true"/);
  const order = ["grid", "zero", "axis", "line w", "line b"].map((c) => svg.indexOf(`class="${c}"`));
  assert.deepEqual([...order].sort((a, b) => a - b), order, "grid, zero line, axis, then the lines");
});

test("the last dot sits at the latest ply", () => {
  const svg = timeChart(gameOf(7));
  const d = svg.match(/<path class="dots w" d="([^"]*)"/)[1];
  assert.match(d, /M630\.0 [\d.]+h0$/, "White moved last, at the right edge");
});

test("the zero line appears only when the evaluations cross zero", () => {
  assert.match(evalChart(gameOf(10)), /class="zero"/);
  assert.doesNotMatch(evalChart(gameOf(10, (i) => ({ cp: i % 2 === 0 ? 20 + i : -(20 + i), ms: 5 }))), /class="zero"/,
    "both engines see White ahead");
});

test("depth charts draw each side's selective depth dashed when two points have one", () => {
  const svg = depthChart(gameOf(6));
  assert.equal((svg.match(/<path class="sel [wb]"/g) ?? []).length, 2);
  const labels = [...svg.matchAll(/class="ylab"[^>]*>(\d+)</g)].map((m) => Number(m[1]));
  assert.equal(labels[0], 22, "the range covers the selective depths");
  const one = depthChart(gameOf(6, (i) => ({ depth: 10, seldepth: i === 0 ? 30 : undefined, ms: 1 })));
  assert.doesNotMatch(one, /class="sel/);
});

test("time and speed labels", () => {
  const ylabels = (svg) => [...svg.matchAll(/class="ylab"[^>]*>([^<]+)</g)].map((m) => m[1]);
  const slow = timeChart(gameOf(4, (i) => ({ ms: [1000, 5000, 12000, 33000][i] })));
  assert.deepEqual(ylabels(slow), ["33.0s", "25.0s", "17.0s", "9.00s", "1.00s"], "two decimals below ten seconds");
  const fast = speedChart(gameOf(4, (i) => ({ ms: 0, nodes: (i + 1) * 1e6 })));
  assert.deepEqual(ylabels(fast), ["4000.0M", "3250.0M", "2500.0M", "1750.0M", "1000.0M"],
    "nodes over a time of at least one millisecond");
});
