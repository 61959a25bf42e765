// Engine cards and the roster as data: the arguments' quoting, what an
// engine entry sends, option controls, compliance texts, and the paste
// format of the roster.

import assert from "node:assert/strict";
import { test } from "node:test";

import {
  cardFromEntry,
  collectPlayers,
  complianceText,
  engineEntry,
  formatArgs,
  newPlayerId,
  optionControl,
  optionDiff,
  parseArgs,
  parsePastedPlayers,
  pendingOntoControls,
  probeArgs,
  profileFields,
  profileName,
  readPendingOptions,
  rowFromPlayer,
} from "../../../frontend/js/setup_engines.js";

test("an argument list survives the Arguments field", () => {
  const lists = [
    [],
    ["--x", "a b"],
    ["--uci"],
    ['say "hi"'],
    ["it's"],
    [""],
    ["back\\slash"],
    ["a\\ b", 'q\\"'],
    ["tab\there", "new\nline"],
    ["ünïcode", "--weights=/opt/nets/big net.nnue"],
  ];
  for (const list of lists) {
    const shown = formatArgs(list);
    assert.deepEqual(parseArgs(shown), list, `${JSON.stringify(list)} shown as ${shown}`);
  }
  assert.equal(formatArgs(["--x", "a b"]), '--x "a b"');
  assert.equal(formatArgs(["plain", "C:\\dir"]), "plain C:\\dir", "no quotes where none are needed");
});

test("the Arguments field as typed", () => {
  const cases = [
    ["", []],
    ["   ", []],
    ["  -a   -b  ", ["-a", "-b"]],
    ['--x "a b"', ["--x", "a b"]],
    ['a"b c"d', ["ab cd"]],
    ['"unterminated quote', ["unterminated quote"]],
    ['"" x', ["", "x"]],
    ["it's fine", ["it's", "fine"]],
    ['"a \\"quoted\\" \\\\ word"', ['a "quoted" \\ word']],
    ["path\\with\\backslashes", ["path\\with\\backslashes"]],
  ];
  for (const [text, list] of cases) assert.deepEqual(parseArgs(text), list, text);
});

test("probe arguments: trimmed texts, auto protocol, quoted arguments", () => {
  assert.deepEqual(probeArgs({ cmd: " /usr/games/stockfish ", dir: "  ", proto: "", args: '--x "a b"' }), {
    cmd: "/usr/games/stockfish",
    dir: null,
    proto: "auto",
    args: ["--x", "a b"],
  });
  assert.deepEqual(probeArgs({ cmd: "", dir: "/tmp", proto: "cecp", args: "" }), { cmd: "", dir: "/tmp", proto: "cecp", args: [] });
});

test("option controls from a probe report", () => {
  assert.equal(optionControl({ name: "Clear Hash", type: "button" }), null, "a button gets no control");
  assert.equal(optionControl({ name: "Ponder", type: "check", default: "TRUE" }).checked, true);
  assert.equal(optionControl({ name: "Ponder", type: "check" }).checked, false);
  assert.deepEqual(optionControl({ name: "Hash", type: "spin", default: "16", min: 1, max: 33554432 }), {
    name: "Hash", otype: "spin", odefault: "16", kind: "spin", label: "Hash (1–33554432)", value: "16", min: 1, max: 33554432,
  });
  const onlyMin = optionControl({ name: "Move Overhead", type: "spin", default: "10", min: 0 });
  assert.equal(onlyMin.label, "Move Overhead", "no range without both bounds");
  assert.equal(onlyMin.min, 0);
  const combo = optionControl({ name: "Style", type: "combo", default: "Normal", vars: ["Solid", "Normal", "Risky"] });
  assert.deepEqual([combo.kind, combo.choices, combo.value], ["combo", ["Solid", "Normal", "Risky"], "Normal"]);
  assert.equal(optionControl({ name: "Style", type: "combo", default: "x", vars: [] }).kind, "text", "a combo without values is a text field");
  const hostile = '<img src=x onerror="alert(1)">';
  assert.equal(optionControl({ name: hostile, type: "string", default: hostile }).label, hostile, "texts stay as given; the DOM sets them as text");
});

test("only values that differ from the declared default are sent, typed", () => {
  const cases = [
    ["check without a declared default, clear", { otype: "check", odefault: "", value: false }, false],
    ["check without a declared default, ticked", { otype: "check", odefault: "", value: true }, true],
    ["check equal to its default", { otype: "check", odefault: "false", value: false }, undefined],
    ["check default in capitals, clear", { otype: "check", odefault: "TRUE", value: false }, false],
    ["spin as a number", { otype: "spin", odefault: "16", value: "256" }, 256],
    ["spin equal to its default", { otype: "spin", odefault: "16", value: " 16 " }, undefined],
    ["text emptied by the operator", { otype: "string", odefault: "book.bin", value: "  " }, undefined],
    ["text changed", { otype: "string", odefault: "", value: " <nn.bin> " }, "<nn.bin>"],
    ["combo changed", { otype: "combo", odefault: "Normal", value: "Risky" }, "Risky"],
    ["spin that is not a number stays text", { otype: "spin", odefault: "1", value: "many" }, "many"],
  ];
  for (const [what, control, expected] of cases) {
    const table = optionDiff([{ name: "X", ...control }]);
    assert.deepEqual(table === null ? undefined : table.X, expected, what);
  }
  assert.equal(optionDiff([]), null, "no table when nothing differs");
});

test("check defaults: UCI true/false and CECP 1/0 start the box the same way and are not sent while left alone", () => {
  // [declared default, starts ticked]
  const cases = [
    ["true", true], ["false", false], ["TRUE", true], ["False", false],
    ["1", true], ["0", false],
  ];
  for (const [declared, ticked] of cases) {
    const control = optionControl({ name: "Resign", type: "check", default: declared });
    assert.equal(control.checked, ticked, `default ${declared} starts ticked: ${ticked}`);
    // what the card reads back: the declared default as drawn, the box's state
    const left = { name: control.name, otype: control.otype, odefault: control.odefault, value: control.checked };
    assert.equal(optionDiff([left]), null, `default ${declared} left alone is not sent`);
    assert.deepEqual(optionDiff([{ ...left, value: !ticked }]), { Resign: !ticked }, `default ${declared} flipped is sent`);
  }
  const odd = { name: "X", otype: "check", odefault: "yes" };
  assert.equal(optionControl({ name: "X", type: "check", default: "yes" }).checked, false, "another default leaves the box clear");
  assert.deepEqual(optionDiff([{ ...odd, value: false }]), { X: false }, "and is sent either way");
});

test("an engine entry keeps what the card has no field for and sends loaded options until they land", () => {
  const loaded = {
    name: "SF",
    cmd: "/usr/games/stockfish",
    args: ["--x", "a b"],
    env: { NNUE: "1" },
    init: ["setoption name X value 1"],
    st: 0.5,
    restart: "on",
    timemargin: 20,
    whitepov: true,
    option: { Hash: 64, NoSuchOption: "x" },
    "book-depth": 4,
  };
  const card = cardFromEntry(loaded);
  assert.equal(card.fields.args, '--x "a b"');
  assert.deepEqual(card.extra, { env: { NNUE: "1" }, init: ["setoption name X value 1"], st: 0.5, restart: "on", timemargin: 20, whitepov: true });

  const state = { fields: card.fields, extra: card.extra, loadedOptions: card.pending, options: null };
  const before = engineEntry(state);
  assert.deepEqual(before, {
    cmd: "/usr/games/stockfish",
    name: "SF",
    args: ["--x", "a b"],
    option: { Hash: 64, NoSuchOption: "x" },
    env: { NNUE: "1" },
    init: ["setoption name X value 1"],
    st: 0.5,
    restart: "on",
    timemargin: 20,
    whitepov: true,
  }, "no probe answer yet (or a failed one): loaded options unchanged, book depth without a book dropped");

  // The probe answered: the options land on the drawn controls.
  const controls = [optionControl({ name: "Hash", type: "spin", default: "16", min: 1, max: 1024 }),
    optionControl({ name: "Threads", type: "spin", default: "1", min: 1, max: 512 })];
  const { values, undeclared } = pendingOntoControls(controls, card.pending);
  assert.deepEqual(undeclared, ["NoSuchOption"]);
  const drawn = controls.map((c) => ({ ...c, value: values[c.name] ?? c.value }));
  const after = engineEntry({ ...state, options: drawn });
  assert.deepEqual(after.option, { Hash: 64 }, "the undeclared option is dropped");
  assert.deepEqual(after.env, { NNUE: "1" });
});

test("engine entry fields: empty is absent, numbers typed, auto protocol and per-move clock", () => {
  const fields = {
    cmd: " e ", name: "", dir: " ", args: "", proto: "auto", tc: "10+0.1", depth: "12", nodes: "", book: "",
    "book-depth": "6", "resource-threads": "2", "resource-memory-mb": "", priority: "idle",
  };
  assert.deepEqual(engineEntry({ fields }), { cmd: "e", tc: "10+0.1", depth: 12, "resource-threads": 2, priority: "idle" });
  assert.deepEqual(engineEntry({ fields }, { perMove: true }).tc, undefined, "the override is not sent with a fixed time per move");
  assert.equal(engineEntry({ fields: { ...fields, proto: "uci", book: "b.bin" } })["book-depth"], 6);
  assert.equal(engineEntry({ fields: { ...fields, proto: "uci" } }).proto, "uci");
});

test("pending options: unreadable text is an empty table; check boxes take truthy values", () => {
  assert.deepEqual(readPendingOptions("{broken"), {});
  assert.deepEqual(readPendingOptions("[1]"), {});
  assert.deepEqual(readPendingOptions('{"Hash":8}'), { Hash: 8 });
  const controls = [{ name: "Ponder", otype: "check" }, { name: "Book", otype: "string" }];
  assert.deepEqual(pendingOntoControls(controls, { Ponder: "true", Book: 7 }).values, { Ponder: true, Book: "7" });
  assert.deepEqual(pendingOntoControls(controls, { Ponder: false }).values, { Ponder: false });
});

test("profiles: fields from a value, the name trimmed", () => {
  const f = profileFields({ cmd: "/e", args: ["a b"], depth: 9 });
  assert.equal(f.args, '"a b"');
  assert.equal(f.depth, "9");
  assert.equal(f.name, "");
  assert.equal(profileName("  Fast SF \t"), "Fast SF");
  assert.equal(profileFields({ proto: "auto" }).proto, "", "auto is the choice's empty value");
  assert.equal(cardFromEntry({ proto: "auto" }).fields.proto, "");
  assert.equal(cardFromEntry({ proto: "cecp" }).fields.proto, "cecp");
});

test("compliance result texts", () => {
  const checks = [
    { id: "handshake", status: "pass", summary: "ok" },
    { id: "stop", status: "warning", summary: "slow" },
    { id: "quit", status: "pass", summary: "ok" },
  ];
  assert.deepEqual(complianceText({ compliant: true, checks }), { text: "✓ UCI compliant (3 checks, 1 warning(s)).", error: false });
  assert.deepEqual(complianceText({ compliant: true, checks: checks.slice(0, 1), benchmark: { nodes: 1000, nps: null } }), {
    text: "✓ UCI compliant (1 checks). Benchmark: 1000 nodes, ? nps.",
    error: false,
  });
  const failed = [
    { id: "handshake", status: "fail", summary: "no uciok", detail: "timed out after 5 s" },
    { id: "search", status: "fail", summary: "no bestmove" },
    { id: "quit", status: "pass", summary: "ok" },
  ];
  assert.deepEqual(complianceText({ compliant: false, checks: failed }), {
    text: "✗ UCI compliance failed: handshake: timed out after 5 s; search: no bestmove.",
    error: true,
  });
});

test("pasted players: tabs, commas, blank lines and CR LF", () => {
  const text = "Ann\t2100\tIM\tfra\t123\r\n\r\n  Bob , 1900 \nCarl,,gm,,\n   \nDora,strong";
  assert.deepEqual(parsePastedPlayers(text), [
    { name: "Ann", rating: 2100, title: "IM", federation: "fra", "fide-id": "123" },
    { name: "Bob", rating: 1900 },
    { name: "Carl", rating: 0, title: "gm" },
    { name: "Dora", rating: 0 },
  ]);
  assert.deepEqual(parsePastedPlayers("Ann, 2100, IM, fra, 123"), [
    { name: "Ann", rating: 2100, title: "IM", federation: "fra", "fide-id": "123" },
  ]);
  assert.deepEqual(parsePastedPlayers("Smith, John\t2000"), [{ name: "Smith, John", rating: 2000 }], "a tab wins over commas");
});

test("the player list: named rows only, federation in capitals, FIDE ID a number or null", () => {
  const rows = [
    rowFromPlayer({ id: "a", ...parsePastedPlayers("Ann\t2100\tIM\tfra\t123")[0] }),
    rowFromPlayer({ id: "b", name: "  ", rating: 1500 }),
    rowFromPlayer({ id: "c", ...parsePastedPlayers("Carl,x,gm,,FIDE-9")[0] }),
    rowFromPlayer({ id: "d", name: "Dora", fide_id: 77, "birth-date": "2001-02-03" }),
  ];
  assert.equal(rows[2].title, "", "a title in lower case is not recognised");
  assert.deepEqual(collectPlayers(rows), [
    { id: "a", name: "Ann", rating: 2100, title: "IM", federation: "FRA", "fide-id": 123 },
    { id: "c", name: "Carl", rating: 0, "fide-id": null },
    { id: "d", name: "Dora", rating: 0, "fide-id": 77, "birth-date": "2001-02-03" },
  ]);
});

test("player ids without the platform's UUIDs", () => {
  const a = newPlayerId(null, () => 1700000000000);
  const b = newPlayerId(null, () => 1700000000000);
  assert.match(a, /^player-1700000000000-\d+$/);
  assert.notEqual(a, b);
  assert.equal(newPlayerId({ randomUUID: () => "u-1" }), "u-1");
});
