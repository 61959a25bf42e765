// The setup as a document: questions, where findings point, the report's
// lines, the draft timer, and the preset and duplicate copies.

import assert from "node:assert/strict";
import { test } from "node:test";

import {
  ACTIONS,
  archiveQuestion,
  createDraftTimer,
  duplicateConfig,
  findPreset,
  mergeLifecycle,
  preflightControl,
  presetAction,
  presetNameProposal,
  presetOptions,
  presetValue,
  replacementQuestion,
  reportModel,
  saveDisabled,
  windowTitle,
} from "../../../frontend/js/files.js";

test("finding fields lead to form controls, the first match winning", () => {
  const cases = [
    ["engine[0].cmd", { card: 0, key: "cmd" }],
    ["engine[1].cmd", { card: 1, key: "cmd" }],
    ["engine[12].book", { card: 12, key: "book" }],
    ["engine[1].name", null],
    ["engine[x].cmd", null],
    ["engine[1].cmd.extra", null],
    ["openings.genfens", { id: "o-genfens" }],
    ["openings.file", { id: "o-file" }],
    ["openings", { id: "o-file" }],
    ["pairings-file", { id: "c-pairings" }],
    ["pairing-engine", { id: "c-pairing-engine" }],
    ["tb.path", { id: "a-tbpath" }],
    ["tb.pieces", null],
    ["output.dir", { id: "p-dir" }],
    ["output", { id: "p-dir" }],
    ["tournament", { id: "c-format" }],
    ["tournament.rounds", null],
    ["variant", null],
    ["", null],
    [undefined, null],
  ];
  for (const [field, control] of cases) assert.deepEqual(preflightControl(field), control, String(field));
});

const finding = (field, extra = {}) => ({
  code: "engine-missing", severity: "error", field, problem: "no such file", remediation: "choose the executable", ...extra,
});

test("report lines: ready, result-dependent, host, admission and their unknowns", () => {
  const cases = [
    {
      name: "ready with host and plan",
      report: {
        blocking_errors: [], warnings: [], resolved_participants: ["Stockfish 15.1", "Fairy-Max 5.0b"],
        planned_games: 4, opening_summary: { source: "none" },
        hardware: { fingerprint: "x86_64-16", logical_cpus: 16, physical_memory_mb: 24000 },
        resource_plan: { thread_capacity: 14, memory_capacity_mb: 2048, affinity: "none", concurrency: 7 },
      },
      lines: [
        "Ready — participants: Stockfish 15.1, Fairy-Max 5.0b; planned games: 4; openings: none.",
        "Host x86_64-16: 16 logical CPUs, 24000 MiB RAM.",
        "Admission: 14 threads, 2048 MiB memory, none affinity, concurrency ceiling 7.",
      ],
    },
    {
      name: "result-dependent, unknown memory, unlimited plan",
      report: {
        resolved_participants: ["A"], planned_games: null, opening_summary: { source: "file" },
        hardware: { fingerprint: "h", logical_cpus: 2, physical_memory_mb: null },
        resource_plan: { thread_capacity: null, memory_capacity_mb: null, affinity: "pinned", concurrency: 1 },
      },
      lines: [
        "Ready — participants: A; planned games: result-dependent; openings: file.",
        "Host h: 2 logical CPUs, unknown RAM.",
        "Admission: unlimited threads, unlimited memory, pinned affinity, concurrency ceiling 1.",
      ],
    },
    {
      name: "zero planned games is a number, no plan gives no admission line",
      report: { resolved_participants: [], planned_games: 0, opening_summary: { source: "none" } },
      lines: ["Ready — participants: ; planned games: 0; openings: none."],
    },
  ];
  for (const c of cases) {
    const model = reportModel(c.report);
    assert.equal(model.blocked, false, c.name);
    assert.deepEqual(model.lines, c.lines, c.name);
    assert.deepEqual(model.groups, [], c.name);
  }
});

test("a blocked report leads with the refusal and lists blocking errors before warnings", () => {
  const model = reportModel({
    blocking_errors: [finding("engine[1].cmd"), finding("variant", { code: "variant-unknown" })],
    warnings: [finding("output.dir", { code: "dir-exists", problem: "exists", remediation: "pick another" })],
    resolved_participants: ["A", "B"],
    planned_games: 2,
    opening_summary: { source: "none" },
  });
  assert.equal(model.blocked, true);
  assert.deepEqual(model.lines, ["Not ready — resolve every blocking finding before Start."]);
  assert.deepEqual(model.groups.map((g) => g.heading), ["Blocking errors (2)", "Warnings (1)"]);
  assert.deepEqual(model.groups[0].findings[0], {
    code: "engine-missing · engine[1].cmd", problem: "no such file", fix: "Fix: choose the executable",
    field: "engine[1].cmd", control: { card: 1, key: "cmd" },
  });
  assert.equal(model.groups[0].findings[1].control, null);
  assert.deepEqual(model.groups[1].findings[0].control, { id: "p-dir" });

  const warnedOnly = reportModel({ blocking_errors: [], warnings: [finding("tb.path")], resolved_participants: ["A"], planned_games: 1, opening_summary: { source: "none" } });
  assert.equal(warnedOnly.blocked, false);
  assert.deepEqual(warnedOnly.groups.map((g) => g.heading), ["Warnings (1)"]);
});

test("replacement questions carry each action text after two line breaks", () => {
  const cases = [
    [ACTIONS.new, "create a new tournament"],
    [ACTIONS.open, "open another config"],
    [ACTIONS.recorded, "open a recorded tournament"],
    [ACTIONS.resume, "resume this tournament"],
    [presetAction("Blitz 5+3"), "apply preset “Blitz 5+3”"],
  ];
  for (const [action, text] of cases) {
    assert.equal(replacementQuestion(action), `This setup has unsaved changes.\n\nDiscard them and ${text}?`);
  }
});

test("the archive question tells what a capped archive does", () => {
  assert.equal(archiveQuestion("/tmp/run"),
    "/tmp/run holds an unfinished tournament.\n\nStarting a new run archives that log aside (it is kept, not deleted), but it will no longer be resumable from the app.\nArchive it and start fresh?");
  const capped = archiveQuestion("/tmp/run", 2);
  assert.ok(capped.startsWith("/tmp/run holds an unfinished tournament.\n\n"));
  assert.ok(!capped.includes("not deleted"), capped);
  assert.ok(capped.includes("archives beyond the newest 2 are deleted (the one just made always stays)"), capped);
  assert.ok(capped.endsWith("\nArchive it and start fresh?"));
  assert.ok(archiveQuestion("/d", 0).includes("newest 0 are deleted"));
});

test("title and the menu's Save follow the unsaved state", () => {
  assert.equal(windowTitle(false), "Vantorelle");
  assert.equal(windowTitle(true), "• Vantorelle");
  const cases = [
    [false, "/a.toml", true],
    [true, "/a.toml", false],
    [false, null, false],
    [true, null, false],
  ];
  for (const [dirty, path, disabled] of cases) assert.equal(saveDisabled(dirty, path), disabled, `${dirty} ${path}`);
});

test("presets never pin a run folder; duplicates always get a fresh one", () => {
  const cfg = { event: "E", output: { dir: "/runs/x", pgn: "g.pgn" }, engine: [{ cmd: "a" }] };
  const preset = presetValue(cfg);
  assert.deepEqual(preset, { event: "E", output: { pgn: "g.pgn" }, engine: [{ cmd: "a" }] });
  assert.equal(cfg.output.dir, "/runs/x", "the source stays untouched");
  preset.engine[0].cmd = "b";
  assert.equal(cfg.engine[0].cmd, "a", "a deep copy");
  assert.deepEqual(presetValue({ event: "E" }), { event: "E" });

  assert.deepEqual(duplicateConfig(cfg).output, { pgn: "g.pgn" });
  assert.deepEqual(duplicateConfig({ event: "E" }), { event: "E", output: {} });
  assert.deepEqual(duplicateConfig({ event: "E", output: null }), { event: "E", output: {} });
});

test("preset choice keeps a selection that still exists", () => {
  const presets = [{ name: "Blitz", value: {} }, { name: "Rapid", value: {} }];
  const kept = presetOptions(presets, "Rapid");
  assert.deepEqual(kept.options.map((o) => o.label), ["Choose a saved preset…", "Blitz", "Rapid"]);
  assert.equal(kept.options[0].value, "");
  assert.equal(kept.value, "Rapid");
  assert.equal(presetOptions(presets, "Gone").value, "");
  assert.equal(presetOptions(null, "x").options.length, 1);
  assert.equal(findPreset(presets, "Blitz"), presets[0]);
  assert.equal(findPreset(presets, "blitz"), null, "exactly the selected name");
  assert.equal(findPreset(presets, ""), null);
  assert.equal(presetNameProposal("  Club match "), "Club match");
  assert.equal(presetNameProposal("   "), "Tournament preset");
  assert.equal(presetNameProposal(null), "Tournament preset");
});

test("an overview replaces only the fields it carries", () => {
  const base = { recent_configs: [], presets: [], draft: null, onboarding_completed: true, notifications_enabled: true };
  const merged = mergeLifecycle(base, { presets: [{ name: "p" }], notifications_enabled: false });
  assert.deepEqual(merged, { ...base, presets: [{ name: "p" }], notifications_enabled: false });
  assert.equal(mergeLifecycle(base, null), base);
  assert.equal(mergeLifecycle(base, "text"), base);
  assert.equal(mergeLifecycle(base, []), base);
});

test("steady typing saves one draft 700 ms after the last keystroke, with the setup as it then is", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  let text = "";
  const saved = [];
  const timer = createDraftTimer({
    dirty: () => true,
    running: () => false,
    save: () => saved.push(text),
    timers: globalThis,
  });
  for (let ms = 0; ms < 2000; ms += 100) {
    text += "x";
    timer.schedule();
    t.mock.timers.tick(100);
  }
  assert.deepEqual(saved, []);
  t.mock.timers.tick(599);
  assert.deepEqual(saved, []);
  text += "!";
  t.mock.timers.tick(1);
  await Promise.resolve();
  await Promise.resolve();
  assert.equal(saved.length, 1);
  assert.equal(saved[0], "x".repeat(20) + "!");
  assert.equal(timer.pending(), false);
});

test("no draft while clean or while a run is active; a failing save is swallowed; cancel drops a pending save", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  const cases = [
    { dirty: false, running: false, saves: 0 },
    { dirty: true, running: true, saves: 0 },
    { dirty: true, running: false, saves: 1 },
  ];
  for (const c of cases) {
    let saves = 0;
    const timer = createDraftTimer({ dirty: () => c.dirty, running: () => c.running, save: () => { saves++; } });
    assert.equal(timer.schedule(), c.saves === 1);
    t.mock.timers.tick(700);
    await Promise.resolve();
    assert.equal(saves, c.saves, JSON.stringify(c));
  }

  const failing = createDraftTimer({ dirty: () => true, running: () => false, save: () => Promise.reject(new Error("disk")) });
  failing.schedule();
  t.mock.timers.tick(700);
  await new Promise((r) => setImmediate(r));

  let saves = 0;
  const cancelled = createDraftTimer({ dirty: () => true, running: () => false, save: () => { saves++; } });
  cancelled.schedule();
  t.mock.timers.tick(600);
  cancelled.cancel();
  t.mock.timers.tick(1000);
  await Promise.resolve();
  assert.equal(saves, 0);
});
