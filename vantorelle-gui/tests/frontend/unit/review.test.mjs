// The game review's walk, keys and texts, on a real game of an engine run.

import assert from "node:assert/strict";
import { test } from "node:test";

import {
  AUTOPLAY_MS,
  boardLabel,
  createReview,
  cycleIndex,
  reviewInfo,
  reviewKeyAction,
  reviewMovetext,
  reviewResult,
  reviewTitle,
  transportState,
} from "../../../frontend/js/review.js";
import { markupTokens, readReviews, reviewAnswer } from "../support/games.mjs";

// Timers the test advances by hand.
function fakeTimers() {
  const t = { now: 0, next: 1, intervals: new Map() };
  t.setInterval = (fn, ms) => {
    const id = t.next++;
    t.intervals.set(id, { fn, ms, due: t.now + ms });
    return id;
  };
  t.clearInterval = (id) => t.intervals.delete(id);
  t.advance = (ms) => {
    const end = t.now + ms;
    for (;;) {
      const due = [...t.intervals.entries()].filter(([, v]) => v.due <= end).sort((a, b) => a[1].due - b[1].due)[0];
      if (!due) break;
      t.now = due[1].due;
      due[1].due += due[1].ms;
      due[1].fn();
    }
    t.now = end;
  };
  return t;
}

const games = readReviews("engine-run");
const long = reviewAnswer(games.find((g) => g.plies.length === 82));

function walker(data = long) {
  const timers = fakeTimers();
  let draws = 0;
  const r = createReview({ timers, onChange: () => draws++ });
  r.open(structuredClone(data));
  return { r, timers, draws: () => draws };
}

test("a finished game opens at its last position, unflipped, with the forward buttons disabled", () => {
  const { r } = walker();
  assert.equal(r.idx, 82);
  assert.equal(r.flip, false);
  assert.deepEqual(transportState(82, r.idx), { first: false, prev: false, next: true, last: true });
  assert.deepEqual(transportState(82, 0), { first: true, prev: true, next: false, last: false });
  assert.deepEqual(transportState(0, 0), { first: true, prev: true, next: true, last: true }, "a game without plies");
  r.toggleFlip();
  r.open(structuredClone(long));
  assert.equal(r.flip, false, "every opening starts unflipped");
});

test("seeking clamps to the game and does nothing without data", () => {
  const { r } = walker();
  const cases = [[-3, 0], [5, 5], [500, 82], ["17", 17], [2.7, 2], ["x", 2]];
  for (const [to, want] of cases) {
    r.seek(to);
    assert.equal(r.idx, want, String(to));
  }
  r.close();
  r.seek(4);
  assert.equal(r.data, null);
});

test("Space at the end jumps to the start and plays a ply every 700 ms, stopping at the last", () => {
  const { r, timers } = walker();
  r.act(reviewKeyAction({ key: " " }, false));
  assert.equal(r.idx, 0);
  assert.notEqual(r.timer, null);
  timers.advance(AUTOPLAY_MS - 1);
  assert.equal(r.idx, 0);
  timers.advance(1);
  assert.equal(r.idx, 1);
  timers.advance(AUTOPLAY_MS * 80);
  assert.equal(r.idx, 81);
  timers.advance(AUTOPLAY_MS);
  assert.equal(r.idx, 82);
  assert.equal(r.timer, null, "stopped at the last position");
  assert.equal(timers.intervals.size, 0);
});

test("ArrowLeft during autoplay stops it and goes back one ply; Space toggles it off", () => {
  const { r, timers } = walker();
  r.seek(10);
  r.toggleAutoplay();
  assert.equal(r.idx, 10, "autoplay from the middle starts where it is");
  timers.advance(AUTOPLAY_MS * 3);
  assert.equal(r.idx, 13);
  r.act(reviewKeyAction({ key: "ArrowLeft" }, false));
  assert.equal(r.timer, null);
  assert.equal(r.idx, 12);
  timers.advance(AUTOPLAY_MS * 5);
  assert.equal(r.idx, 12);
  r.act("autoplay");
  r.act("autoplay");
  assert.equal(r.timer, null);
  assert.equal(timers.intervals.size, 0);
});

test("closing stops autoplay and drops the game", () => {
  const { r, timers } = walker();
  r.toggleAutoplay();
  r.close();
  assert.equal(r.timer, null);
  assert.equal(timers.intervals.size, 0);
  assert.equal(r.data, null);
});

test("a game without plies opens at the opening position; autoplay stops at its first tick", () => {
  const { r, timers } = walker({ ...long, plies: [] });
  assert.equal(r.idx, 0);
  assert.equal(reviewInfo(r.data, r.idx), "Opening position");
  r.toggleAutoplay();
  assert.notEqual(r.timer, null);
  timers.advance(AUTOPLAY_MS);
  assert.equal(r.timer, null);
  assert.equal(r.idx, 0);
});

test("keys while the overlay is shown", () => {
  const cases = [
    [{ key: "Escape" }, false, "close"],
    [{ key: "Escape" }, true, "close"],
    [{ key: "Tab" }, true, "focus-next"],
    [{ key: "Tab", shiftKey: true }, false, "focus-prev"],
    [{ key: "ArrowLeft" }, false, "prev"],
    [{ key: "ArrowLeft" }, true, null],
    [{ key: "ArrowRight" }, false, "next"],
    [{ key: "Home" }, false, "first"],
    [{ key: "End" }, false, "last"],
    [{ key: " " }, false, "autoplay"],
    [{ key: " " }, true, null],
    [{ key: "f" }, false, "flip"],
    [{ key: "F" }, false, "flip"],
    [{ key: "r" }, false, null],
    [{ key: "Enter" }, false, null],
  ];
  for (const [key, inField, want] of cases) assert.equal(reviewKeyAction(key, inField), want, `${key.key} ${inField}`);
  const { r } = walker();
  for (const [action, idx] of [["first", 0], ["next", 1], ["last", 82], ["next", 82], ["prev", 81]]) {
    r.act(action);
    assert.equal(r.idx, idx, action);
  }
  r.act("flip");
  assert.equal(r.flip, true);
});

test("the focus cycle wraps at both ends", () => {
  const cases = [[0, 5, false, 1], [4, 5, false, 0], [0, 5, true, 4], [-1, 5, false, 0], [-1, 5, true, 4], [0, 0, false, -1]];
  for (const [cur, n, back, want] of cases) assert.equal(cycleIndex(cur, n, back), want, `${cur}/${n}/${back}`);
});

test("title, result, board label and information line", () => {
  const data = {
    game: 7, round: 2, white: 'Eng <"W">', black: "Eng B", start_fen: "8/8/8/8/8/8/8/8 b - - 0 20",
    plies: [
      { san: "e5", uci: "e7e5", fen: "x", side: "black", book: true, ms: 0 },
      { san: "Nf3", uci: "g1f3", fen: "x", side: "white", book: false, cp: 35, depth: 18, ms: 1250 },
      { san: "Nc6", uci: "b8c6", fen: "x", side: "black", book: false, mate: -4, depth: 30, ms: 40 },
      { san: "Bb5<", uci: "f1b5", fen: "x", side: "white", book: false, cp: 0, depth: 0, ms: 7 },
      { san: "a6", uci: "a7a6", fen: "x", side: "black", book: false, mate: 3, ms: 7 },
      { san: "Ba4", fen: "x", side: "white", book: false, cp: -12, ms: 7 },
    ],
  };
  assert.equal(reviewTitle(data), 'Game 7 · round 2 — Eng <"W"> vs Eng B');
  assert.equal(reviewResult(data), "in progress");
  assert.equal(reviewResult({ ...data, result: "1-0", reason: "checkmate" }), "1-0 checkmate");
  assert.equal(reviewResult({ ...data, result: "1/2-1/2" }), "1/2-1/2");
  assert.equal(boardLabel(data, 0), 'Game 7: Eng <"W"> versus Eng B. Opening position.');
  assert.equal(boardLabel(data, 2), 'Game 7: Eng <"W"> versus Eng B. White played Nf3.');
  const cases = [
    [0, "Opening position"],
    [1, "<b>e5</b> · Eng B · book move"],
    [2, "<b>Nf3</b> · Eng &lt;&quot;W&quot;&gt; · +0.35 · depth 18 · 1.25s"],
    [3, "<b>Nc6</b> · Eng B · mated in 4 · depth 30 · 0.04s"],
    [4, "<b>Bb5&lt;</b> · Eng &lt;&quot;W&quot;&gt; · 0.00 · 0.01s"],
    [5, "<b>a6</b> · Eng B · mate in 3 · 0.01s"],
    [6, "<b>Ba4</b> · Eng &lt;&quot;W&quot;&gt; · -0.12 · 0.01s"],
  ];
  for (const [idx, want] of cases) assert.equal(reviewInfo(data, idx), want, String(idx));
  const list = reviewMovetext(data, 3);
  assert.deepEqual(markupTokens(list), ["20…", "e5", "21.", "Nf3", "Nc6", "22.", "Bb5<", "a6", "23.", "Ba4"]);
  assert.match(list, /<span class="mvi bk" data-i="1">e5<\/span>/);
  assert.match(list, /<span class="mvi cur" data-i="3" aria-current="true">Nc6<\/span>/);
  assert.equal((list.match(/ cur"/g) ?? []).length, 1);
  assert.doesNotMatch(reviewMovetext(data, 0), / cur"/, "nothing current at the opening position");
  for (const fen of ["8/8/8/8/8/8/8/8 b - - 0 0", "8/8/8/8/8/8/8/8 b - - 0 x", "8/8/8/8/8/8/8/8"]) {
    assert.equal(markupTokens(reviewMovetext({ ...data, start_fen: fen }, 0))[0], "1…", fen);
  }
});
