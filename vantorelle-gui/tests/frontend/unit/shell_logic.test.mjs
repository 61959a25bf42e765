// The header's reading of a snapshot, the finish and close texts, and the
// shortcut map.

import assert from "node:assert/strict";
import { test } from "node:test";

import {
  closeQuestion,
  DIRTY_QUESTION,
  finishedNotification,
  finishedRows,
  progressText,
  RUNNING_QUESTION,
  runState,
  transportState,
} from "../../../frontend/js/runstate.js";
import { preventsDefault, shortcutAction, tabTarget } from "../../../frontend/js/shortcuts.js";

test("state word and data-run: the first match wins", () => {
  const cases = [
    [null, "not started", "idle"],
    [{}, "not started", "idle"],
    [{ running: true, paused: true, stopping: true }, "paused", "paused"],
    [{ running: true, stopping: true }, "stopping", "stopping"],
    [{ running: true, persistence_failure: { error: "disk full" } }, "running", "running"],
    [{ persistence_failure: { error: "disk full" }, finished: true, stop_cause: "stopped" }, "recording failed", "failed"],
    [{ finished: true, stop_cause: "sprt accepted H1" }, "sprt accepted H1", "finished"],
    [{ finished: true, stop_cause: null }, "finished", "finished"],
    [{ paused: true }, "not started", "idle"],
  ];
  for (const [snap, word, state] of cases) {
    assert.deepEqual(runState(snap), { word, state }, JSON.stringify(snap));
  }
});

test("progress text with and without planned games", () => {
  assert.equal(progressText({ completed: 3, planned_games: 16 }), "3 / 16");
  assert.equal(progressText({ completed: 0, planned_games: 0 }), "0 / 0");
  assert.equal(progressText({ completed: 5, planned_games: null }), "5 games");
  assert.equal(progressText(null), "0 games");
});

test("transport buttons follow the run, the page and a pending start", () => {
  const idle = transportState({ running: false }, { page: "run" });
  assert.deepEqual(idle.start, { hidden: false, disabled: false });
  assert.equal(transportState({}, { page: "setup" }).start.hidden, true, "Setup has its own Start");
  assert.equal(transportState({}, { page: "run", startPending: true }).start.disabled, true);
  assert.equal(transportState({}, { startPending: true }).setupStart.disabled, true);
  assert.deepEqual([idle.pause.hidden, idle.resume.hidden, idle.stop.hidden], [true, true, true]);

  const running = transportState({ running: true }, { page: "run" });
  assert.equal(running.start.hidden, true);
  assert.deepEqual(running.pause, { hidden: false, disabled: false });
  assert.deepEqual(running.stop, { hidden: false, disabled: false });
  assert.equal(running.resume.hidden, true);
  assert.deepEqual(running.resumeSaved, { hidden: true, disabled: true });
  assert.equal(running.chooseEngines.hidden, true);
  assert.equal(running.setupStart.disabled, true);

  const paused = transportState({ running: true, paused: true });
  assert.deepEqual(paused.pause, { hidden: true, disabled: true });
  assert.deepEqual(paused.resume, { hidden: false, disabled: false });

  const stopping = transportState({ running: true, stopping: true });
  assert.deepEqual(stopping.stop, { hidden: true, disabled: true });
  assert.equal(stopping.pause.hidden, true);

  const human = transportState({ running: true, human_mode: true });
  assert.equal(human.pause.hidden, true);
  assert.equal(human.stop.hidden, true);
});

test("finished games: all of recent, newest first, in the row format", () => {
  const recent = [
    { game: 1, white: "A", black: "B", result: "1-0", reason: "checkmate", plies: 41 },
    { game: 2, white: "B", black: "A", result: "1/2-1/2", reason: "repetition", plies: 88 },
  ];
  assert.deepEqual(finishedRows(recent), [
    { game: 2, text: "#2 B vs A — 1/2-1/2 (repetition) 88 plies" },
    { game: 1, text: "#1 A vs B — 1-0 (checkmate) 41 plies" },
  ]);
  assert.deepEqual(recent.map((g) => g.game), [1, 2], "the snapshot's list is left alone");
  assert.deepEqual(finishedRows(undefined), []);
});

test("finished notification with and without the snapshot's texts", () => {
  assert.deepEqual(finishedNotification({ event_name: "", completed: 12, stop_cause: null }), {
    title: "Tournament finished",
    body: "Tournament: 12 game(s), completed.",
  });
  assert.equal(finishedNotification({ event_name: "Gauntlet", completed: 3, stop_cause: "stopped" }).body,
    "Gauntlet: 3 game(s), stopped.");
  assert.equal(finishedNotification(null).body, "Tournament: 0 game(s), completed.");
});

test("close question: running beats dirty, neither closes at once", () => {
  assert.equal(closeQuestion(true, true), RUNNING_QUESTION);
  assert.equal(closeQuestion(true, false), RUNNING_QUESTION);
  assert.equal(closeQuestion(false, true), DIRTY_QUESTION);
  assert.equal(closeQuestion(false, false), null);
  assert.ok(RUNNING_QUESTION.endsWith("resumable.\n\nClose Vantorelle?"));
});

test("shortcut map", () => {
  const k = (key, mods = {}) => ({ key, ctrlKey: false, altKey: false, metaKey: false, shiftKey: false, ...mods });
  const cases = [
    // key, context, action
    [k("1"), {}, "page:setup"],
    [k("4"), {}, "page:history"],
    [k("2"), { inField: true }, null],
    [k("3", { altKey: true }), {}, null],
    [k("s", { ctrlKey: true }), { inField: true }, "save"],
    [k("S", { ctrlKey: true, shiftKey: true }), {}, "save"],
    [k("n", { ctrlKey: true }), {}, "new"],
    [k("O", { ctrlKey: true }), {}, "open"],
    [k("s", { ctrlKey: true, altKey: true }), {}, null],
    [k("s", { ctrlKey: true, metaKey: true }), {}, null],
    [k("Enter", { ctrlKey: true }), { running: false }, "start"],
    [k("Enter", { ctrlKey: true }), { running: true }, null],
    [k("Escape"), {}, "disarm"],
    [k("r"), { selectedGame: 5 }, "review-selected"],
    [k("R", { shiftKey: true }), { selectedGame: 5 }, "review-selected"],
    [k("r"), { selectedGame: null }, null],
    [k("r"), { selectedGame: 5, inField: true }, null],
    [k("1"), { reviewOpen: true }, "review"],
    [k("s", { ctrlKey: true }), { reviewOpen: true }, "review"],
  ];
  for (const [key, ctx, action] of cases) {
    assert.equal(shortcutAction(key, ctx), action, `${JSON.stringify(key)} ${JSON.stringify(ctx)}`);
  }
  assert.ok(preventsDefault("save") && preventsDefault("start"));
  assert.ok(!preventsDefault("page:setup") && !preventsDefault("disarm"));
});

test("tab keys wrap at the ends", () => {
  assert.equal(tabTarget("ArrowRight", 3, 4), 0);
  assert.equal(tabTarget("ArrowLeft", 0, 4), 3);
  assert.equal(tabTarget("ArrowRight", 1, 4), 2);
  assert.equal(tabTarget("Home", 2, 4), 0);
  assert.equal(tabTarget("End", 0, 4), 3);
  assert.equal(tabTarget("Enter", 0, 4), null);
});
