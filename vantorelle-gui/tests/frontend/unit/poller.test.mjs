// The snapshot poll loop with a fake bridge and fake timers.

import assert from "node:assert/strict";
import { test } from "node:test";

import { createPoller, renderSignature, sameSignature } from "../../../frontend/js/poller.js";

// A bridge whose snapshot answers the test releases one by one.
function fakeBridge() {
  const calls = [];
  return {
    calls,
    invoke(name, args) {
      return new Promise((resolve, reject) => calls.push({ name, args, resolve, reject }));
    },
    async answer(i, value) {
      calls[i].resolve(value);
      await settle();
    },
    async fail(i, why = "window closed") {
      calls[i].reject(why);
      await settle();
    },
  };
}

function fakeTimers() {
  let now = 0;
  let nextId = 1;
  const timers = new Map();
  return {
    setTimer: (fn, ms) => {
      const id = nextId++;
      timers.set(id, { fn, at: now + ms, ms });
      return id;
    },
    clearTimer: (id) => timers.delete(id),
    pending: () => [...timers.values()].map((t) => t.ms),
    async advance(ms) {
      now += ms;
      for (const [id, t] of [...timers]) {
        if (t.at <= now && timers.has(id)) {
          timers.delete(id);
          t.fn();
        }
      }
      await settle();
    },
  };
}

const settle = () => new Promise((r) => setImmediate(r));

function setup(extra = {}) {
  const bridge = fakeBridge();
  const timers = fakeTimers();
  const rendered = [];
  const unchanged = [];
  let selected = null;
  const poller = createPoller({
    invoke: (n, a) => bridge.invoke(n, a),
    selected: () => selected,
    onRender: (s) => rendered.push(s),
    onUnchanged: (s) => unchanged.push(s),
    setTimer: timers.setTimer,
    clearTimer: timers.clearTimer,
    ...extra,
  });
  return { bridge, timers, rendered, unchanged, poller, select: (g) => { selected = g; } };
}

const snap = (over = {}) => ({
  running: true, completed: 3, active_elapsed_ms: 1000, paused_elapsed_ms: 0, games_per_hour: 12.5, eta_ms: 5000,
  live: [], ...over,
});

test("ten polls during a request give exactly one more", async () => {
  const { bridge, poller, rendered } = setup();
  const first = poller.poll();
  for (let i = 0; i < 10; ++i) poller.poll();
  assert.equal(bridge.calls.length, 1);
  await bridge.answer(0, snap({ completed: 1 }));
  assert.equal(bridge.calls.length, 2);
  await bridge.answer(1, snap({ completed: 2 }));
  assert.equal((await first).completed, 2);
  await settle();
  assert.equal(bridge.calls.length, 2);
  assert.deepEqual(rendered.map((s) => s.completed), [1, 2]);
  assert.deepEqual(bridge.calls[0].args, { selectedGame: null });
});

test("a burst of events costs one poll per debounce window", async () => {
  const { bridge, poller, timers } = setup();
  for (let i = 0; i < 100; ++i) poller.onEvent();
  assert.deepEqual(timers.pending(), [50]);
  await timers.advance(49);
  assert.equal(bridge.calls.length, 0);
  await timers.advance(1);
  assert.equal(bridge.calls.length, 1);
  poller.onEvent();  // a new window opens once the last one fired
  assert.deepEqual(timers.pending(), [50]);
});

test("a selection changed in flight drops the answer and asks with the new one", async () => {
  const { bridge, poller, rendered, select } = setup();
  select(4);
  const done = poller.poll();
  assert.deepEqual(bridge.calls[0].args, { selectedGame: 4 });
  select(7);
  await bridge.answer(0, snap({ detailed: 4 }));
  assert.equal(rendered.length, 0, "the answer for game 4 is not drawn");
  assert.deepEqual(bridge.calls[1].args, { selectedGame: 7 });
  await bridge.answer(1, snap({ detailed: 7 }));
  assert.equal((await done).detailed, 7);
  assert.deepEqual(rendered.map((s) => s.detailed), [7]);
});

test("while a command is held no answer is drawn, and after it only answers asked afterwards", async () => {
  const { bridge, poller, rendered } = setup();
  poller.poll();                        // asked before the command
  const release = poller.hold();
  poller.poll();
  await bridge.answer(0, snap({ completed: 1 }));
  assert.equal(rendered.length, 0, "an answer arriving during the command is not drawn");
  assert.equal(bridge.calls.length, 2, "the waiting poll is asked during the command");
  release();
  const done = poller.poll();
  await bridge.answer(1, snap({ completed: 2 }));
  assert.equal(rendered.length, 0, "an answer asked before the release is not drawn");
  assert.equal(bridge.calls.length, 3);
  await bridge.answer(2, snap({ completed: 3 }));
  assert.equal((await done).completed, 3);
  // Later polls draw as usual.
  poller.poll();
  await bridge.answer(3, snap({ completed: 4 }));
  assert.deepEqual(rendered.map((s) => s.completed), [3, 4]);
});

test("only the four time fields changing updates the health strip, not the render pass", async () => {
  const { bridge, poller, rendered, unchanged } = setup();
  poller.poll();
  await bridge.answer(0, snap());
  poller.poll();
  await bridge.answer(1, snap({ active_elapsed_ms: 2000, paused_elapsed_ms: 5, games_per_hour: 13, eta_ms: null }));
  assert.equal(rendered.length, 1);
  assert.equal(unchanged.length, 1);
  assert.equal(poller.last.active_elapsed_ms, 2000, "the last snapshot is still replaced");
  poller.poll();
  await bridge.answer(2, snap({ active_elapsed_ms: 3000, completed: 4 }));
  assert.equal(rendered.length, 2, "any other change renders");
});

test("a failed or unreadable answer is silent and the waiting request still runs", async () => {
  const { bridge, poller, rendered } = setup();
  const done = poller.poll();
  poller.poll();
  await bridge.fail(0);
  assert.equal(bridge.calls.length, 2, "the queued request ran");
  await bridge.answer(1, "not a snapshot");
  assert.equal(await done, null);
  assert.equal(rendered.length, 0);
  poller.poll();
  await bridge.answer(2, snap());
  assert.equal(rendered.length, 1);
});

test("periodic polling follows the run: 400 ms while running, 1500 ms idle", async () => {
  const { bridge, poller, timers } = setup();
  poller.schedule();
  assert.deepEqual(timers.pending(), [1500]);
  await timers.advance(1500);
  await bridge.answer(0, snap({ running: true }));
  assert.deepEqual(timers.pending(), [400]);
  await timers.advance(400);
  await bridge.answer(1, snap({ running: false }));
  assert.deepEqual(timers.pending(), [1500]);
  poller.schedule();
  assert.deepEqual(timers.pending(), [1500], "a new timer cancels the pending one");
});

test("suspended polling sends nothing until resumed, then draws over whatever was shown meanwhile", async () => {
  const { bridge, poller, timers, rendered } = setup();
  poller.poll();
  await bridge.answer(0, snap());
  bridge.calls.length = 0;
  poller.schedule();
  poller.suspend(true);
  assert.deepEqual(timers.pending(), []);
  poller.poll();
  poller.onEvent();
  await timers.advance(2000);
  assert.equal(bridge.calls.length, 0);
  poller.suspend(false);
  assert.deepEqual(timers.pending(), [400]);
  poller.poll();
  await bridge.answer(0, snap());
  assert.equal(rendered.length, 2, "the same snapshot is drawn again after a pause");
});

test("the signature leaves out the time fields and survives 64-bit integers", () => {
  const a = renderSignature(snap({ seed: 18446744073709551615n }));
  const b = renderSignature(snap({ seed: 18446744073709551615n, eta_ms: 1, games_per_hour: null }));
  assert.equal(a, b);
  assert.notEqual(a, renderSignature(snap({ seed: 18446744073709551614n })));
  assert.ok(!a.includes("eta_ms") && !a.includes("active_elapsed_ms"));
});

test("the structural comparison agrees with comparing signatures", () => {
  const base = snap({ seed: 18446744073709551615n, live: [{ game: 1, sans: ["e4", "e5"], white_eval: { cp: 20 } }], recent: [] });
  const cases = [
    ["identical", base, structuredClone(base)],
    ["time fields only", base, { ...structuredClone(base), eta_ms: 9, games_per_hour: null, active_elapsed_ms: 1, paused_elapsed_ms: 7 }],
    ["a time field missing on one side", base, (({ eta_ms, ...rest }) => rest)(structuredClone(base))],
    ["a nested move added", base, snap({ seed: 18446744073709551615n, live: [{ game: 1, sans: ["e4", "e5", "Nf3"], white_eval: { cp: 20 } }], recent: [] })],
    ["a nested number changed", base, snap({ seed: 18446744073709551615n, live: [{ game: 1, sans: ["e4", "e5"], white_eval: { cp: 21 } }], recent: [] })],
    ["a key added", base, { ...structuredClone(base), stop_cause: null }],
    ["a key swapped for another", base, (({ recent, ...rest }) => ({ ...rest, notes: [] }))(structuredClone(base))],
    ["null against an object", { ...base, sprt: null }, { ...base, sprt: {} }],
    ["list against object", { ...base, recent: [] }, { ...base, recent: {} }],
    ["64-bit seed differs", base, { ...structuredClone(base), seed: 18446744073709551614n }],
    ["0 against false", { ...base, completed: 0 }, { ...base, completed: false }],
    ["against nothing", base, null],
  ];
  for (const [name, a, b] of cases) {
    const expected = b !== null && renderSignature(a) === renderSignature(b);
    assert.equal(sameSignature(a, b), expected, name);
    assert.equal(sameSignature(b, a), expected, `${name}, reversed`);
  }
});
