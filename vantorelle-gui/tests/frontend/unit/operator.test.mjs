// Operator interventions: gate, arming with fake timers, captured targets,
// and what a confirmed action sends.

import assert from "node:assert/strict";
import { test } from "node:test";

import {
  actionRequest,
  ARM_MS,
  confirmText,
  createArming,
  gateOpen,
  liveGameOptions,
} from "../../../frontend/js/operator.js";

function fakeClock() {
  let now = 0;
  let seq = 0;
  const timers = new Map();
  return {
    setTimer(fn, ms) {
      const id = ++seq;
      timers.set(id, { at: now + ms, fn });
      return id;
    },
    clearTimer(id) {
      timers.delete(id);
    },
    advance(ms) {
      now += ms;
      for (const [id, t] of [...timers]) {
        if (t.at <= now) {
          timers.delete(id);
          t.fn();
        }
      }
    },
    get pending() {
      return timers.size;
    },
  };
}

function arming() {
  const clock = fakeClock();
  const changes = [];
  const a = createArming({ setTimer: clock.setTimer, clearTimer: clock.clearTimer, onChange: (x) => changes.push(x) });
  return { a, clock, changes };
}

test("the reason gate opens only for a non-blank reason", () => {
  for (const [reason, open] of [["", false], ["   ", false], ["\n\t", false], [null, false], ["x", true], ["  engine crashed ", true]]) {
    assert.equal(gateOpen(reason), open, JSON.stringify(reason));
  }
});

test("confirmation texts name the target", () => {
  assert.equal(confirmText("override", { game: 12, result: "1/2-1/2" }), "Confirm game #12 → 1/2-1/2");
  assert.equal(confirmText("void", { game: 3 }), "Confirm void game #3 and replay");
  assert.equal(confirmText("withdraw", { engine: "Phalanx" }), "Confirm withdraw Phalanx from the tournament");
});

test("a first click arms without acting; the second click acts on the captured target", () => {
  const { a, clock } = arming();
  assert.equal(a.click("override", { game: 12, result: "1/2-1/2" }), null);
  assert.deepEqual(a.armed, { action: "override", target: { game: 12, result: "1/2-1/2" } });
  // Whatever the lists show at the second click, the captured values act.
  const acted = a.click("override", { game: 99, result: "1-0" });
  assert.deepEqual(acted, { game: 12, result: "1/2-1/2" });
  assert.equal(a.armed, null);
  assert.equal(clock.pending, 0);
});

test("an armed button disarms itself after 3 s and a later click arms again", () => {
  const { a, clock, changes } = arming();
  a.click("withdraw", { engine: "Phalanx" });
  clock.advance(ARM_MS - 1);
  assert.notEqual(a.armed, null);
  clock.advance(1);
  assert.equal(a.armed, null);
  assert.deepEqual(changes.at(-1), null);
  assert.equal(a.click("withdraw", { engine: "Phalanx" }), null, "after the timeout the first click only arms");
});

test("arming another button disarms the first and restarts the timer", () => {
  const { a, clock } = arming();
  a.click("override", { game: 1, result: "1-0" });
  clock.advance(2000);
  assert.equal(a.click("void", { game: 1 }), null);
  assert.equal(a.armed.action, "void");
  assert.equal(clock.pending, 1, "only the new arming's timer is left");
  clock.advance(2000);
  assert.equal(a.armed.action, "void", "the new arming has its own 3 s");
  clock.advance(1000);
  assert.equal(a.armed, null);
});

test("Escape, an emptied reason or a changed selection disarm; a disarm with nothing armed says nothing", () => {
  for (const cancel of [(a) => a.disarm(), (a) => a.selectionChanged()]) {
    const { a, clock, changes } = arming();
    a.click("void", { game: 4 });
    cancel(a);
    assert.equal(a.armed, null);
    assert.equal(clock.pending, 0);
    const count = changes.length;
    a.disarm();
    assert.equal(changes.length, count);
  }
});

test("a rebuilt game list keeps the arming while the captured game is still there", () => {
  const cases = [
    { action: "override", target: { game: 7, result: "0-1" }, list: ["5", "7", "9"], kept: true },
    { action: "void", target: { game: 7 }, list: [7, 8], kept: true },
    { action: "override", target: { game: 7, result: "0-1" }, list: ["5", "9"], kept: false },
    { action: "void", target: { game: 7 }, list: [], kept: false },
    { action: "withdraw", target: { engine: "Fairy-Max" }, list: [], kept: true },
  ];
  for (const c of cases) {
    const { a } = arming();
    a.click(c.action, c.target);
    a.gamesChanged(c.list);
    assert.equal(a.armed !== null, c.kept, JSON.stringify(c));
    if (c.kept) assert.deepEqual(a.click(c.action, {}), c.target);
  }
});

test("confirmed actions send the trimmed reason, or stop at a missing target", () => {
  const cases = [
    ["override", { game: "12", result: "1/2-1/2" }, "  flagged twice ",
      { command: "override_result", args: { game: 12, result: "1/2-1/2", reason: "flagged twice" }, success: "Game #12 set to 1/2-1/2." }],
    ["void", { game: 3 }, "crash",
      { command: "void_game", args: { game: 3, reason: "crash" }, success: "Game #3 voided." }],
    ["withdraw", { engine: "Phalanx" }, " ill ",
      { command: "withdraw_engine", args: { engine: "Phalanx", reason: "ill" }, success: "Phalanx withdrawn." }],
    ["override", { game: "", result: "1-0" }, "r", { error: "No game selected." }],
    ["void", { game: null }, "r", { error: "No game selected." }],
    ["withdraw", { engine: "" }, "r", { error: "No engine selected." }],
  ];
  for (const [action, target, reason, want] of cases) assert.deepEqual(actionRequest(action, target, reason), want, action);
});

test("the game list holds the unfinished live games only", () => {
  const snap = {
    live: [
      { game: 2, white: "A", black: "B", finished: false },
      { game: 3, white: "C", black: "D", finished: true },
      { game: 5, white: "<E>", black: "F", finished: false },
    ],
  };
  assert.deepEqual(liveGameOptions(snap), [
    { value: "2", text: "#2 A vs B" },
    { value: "5", text: "#5 <E> vs F" },
  ]);
  assert.deepEqual(liveGameOptions({}), []);
});
