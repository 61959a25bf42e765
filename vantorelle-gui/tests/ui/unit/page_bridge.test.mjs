// The page's bridge script in a node context standing in for the page: a
// fake message port answers as the application does.

import assert from "node:assert/strict";
import fs from "node:fs";
import { test } from "node:test";
import vm from "node:vm";

const SOURCE = fs.readFileSync(new URL("../../../src/shell/page_bridge.js", import.meta.url), "utf8");
const KEY = "k3y-for-tests";

// A page with the bridge installed. `answer(message)` gives the reply string.
function page(answer = () => "1null", { dialogs = true } = {}) {
  const sent = [];
  const port = (name) => ({
    postMessage(text) {
      const message = JSON.parse(text.replace(/(-?\d{16,})/g, '"$1"'));
      sent.push({ port: name, text, message });
      const reply = answer(message, text);
      if (reply instanceof Error) throw reply;
      return Promise.resolve(reply);
    },
  });
  const handlers = { vantorelle: port("vantorelle") };
  if (dialogs) handlers["vantorelle-dialog"] = port("vantorelle-dialog");
  const context = vm.createContext({ webkit: { messageHandlers: handlers }, console });
  vm.runInContext(SOURCE.replace("@BRIDGE_KEY@", KEY), context);
  return { context, sent, bridge: context.__vantorelleBridge, ipc: context.__vantorelleIpc };
}

test("results keep integers beyond 2^53 exact and parse like JSON.parse otherwise", async () => {
  const cases = [
    { text: '{"seed":18446744073709551615}', check: (v) => assert.equal(v.seed, 18446744073709551615n) },
    { text: '[-9223372036854775808, 9007199254740993]', check: (v) => assert.deepEqual(v, [-9223372036854775808n, 9007199254740993n]) },
    // The largest exact double stays a Number.
    { text: '{"n":9007199254740991,"m":-9007199254740991}', check: (v) => assert.deepEqual(v, { n: 9007199254740991, m: -9007199254740991 }) },
    // Fractions and exponents are doubles whatever their length.
    { text: '[12345678901234567.5, 1e300, 1234567890123456789e0]', check: (v) => assert.deepEqual(v, [12345678901234567.5, 1e300, 1234567890123456789]) },
    // Long digit runs inside strings stay text, escapes read as JSON reads them.
    {
      text: '{"a\\"b":"12345678901234567890","u":"\\u00e9\\n","n":[true,false,null,{}],"big":123456789012345678901234567890}',
      check: (v) => assert.deepEqual(v, { 'a"b': "12345678901234567890", u: "é\n", n: [true, false, null, {}], big: 123456789012345678901234567890n }),
    },
    { text: ' \n{ "x" : [ 1 , 2 ] , "y" : 99999999999999999 } \t', check: (v) => assert.deepEqual(v, { x: [1, 2], y: 99999999999999999n }) },
    { text: '{"__proto__":{"polluted":1},"k":10000000000000000}', check: (v) => {
      // An own member named "__proto__", not a changed prototype.
      assert.equal(v.polluted, undefined);
      assert.deepEqual([...Object.keys(v)], ["__proto__", "k"]);
    } },
    { text: '"plain"', check: (v) => assert.equal(v, "plain") },
    { text: "-12345678901234567890", check: (v) => assert.equal(v, -12345678901234567890n) },
    // Around 2^53: the first integer a double cannot tell apart is exact.
    { text: "[9007199254740991,9007199254740992,9007199254740993,-9007199254740993]", check: (v) => assert.deepEqual(v, [9007199254740991, 9007199254740992n, 9007199254740993n, -9007199254740993n]) },
    // Nested and repeated, in arrays and objects, every one found.
    {
      text: '{"a":[{"b":[11111111111111111111,{"c":-22222222222222222222}]},33333333333333333333],"d":{"e":{"f":44444444444444444444}},"g":1}',
      check: (v) => assert.deepEqual(v, { a: [{ b: [11111111111111111111n, { c: -22222222222222222222n }] }, 33333333333333333333n], d: { e: { f: 44444444444444444444n } }, g: 1 }),
    },
    // Digits in strings next to escaped quotes and backslashes, and a member
    // name made of digits, stay text.
    {
      text: '{"12345678901234567890":"x\\\\\\"12345678901234567890\\\\","\\\\":"\\\\\\\\","n":98765432109876543210}',
      check: (v) => assert.deepEqual(v, { "12345678901234567890": 'x\\"12345678901234567890\\', "\\": "\\\\", n: 98765432109876543210n }),
    },
    // Long fractions and exponents, in any digit position, stay doubles.
    {
      text: "[0.12345678901234567890,-1234567890123456789.0,1e12345678901234567,12345678901234567890E-5,-12345678901234567e+2,1.5e-1234567890123456789,98765432109876543210]",
      check: (v) => assert.deepEqual(v, [0.1234567890123456789, -1234567890123456789, Infinity, 123456789012345.6789, -1234567890123456700, 0, 98765432109876543210n]),
    },
    // A string shaped like the bridge's own stand-in for a big integer.
    { text: '["#0:0","#x:0",12345678901234567890]', check: (v) => assert.deepEqual(v, ["#0:0", "#x:0", 12345678901234567890n]) },
    // Nesting deeper than any snapshot's.
    { text: "[".repeat(3000) + "12345678901234567890" + "]".repeat(3000), check: (v) => {
      let x = v;
      for (let i = 0; i < 3000; i++) x = x[0];
      assert.equal(x, 12345678901234567890n);
    } },
  ];
  for (const c of cases) {
    const { bridge } = page(() => "1" + c.text);
    const value = await bridge.invoke("anything", {});
    // Compared as values of this realm.
    c.check(typeof value === "object" && value !== null && !Object.hasOwn(value, "__proto__") ? structuredClone(value) : value);
  }
});

test("malformed result text rejects the call", async () => {
  for (const text of ['{"a":12345678901234567', '[1,]12345678901234567', '{"a" 12345678901234567}', "tru 1234567890123456", "", "{12345678901234567890:1}", "[012345678901234567890]", '["a 12345678901234567890]', "[12345678901234567890 12345678901234567890]"]) {
    const { bridge } = page(() => "1" + text);
    await assert.rejects(bridge.invoke("x", {}), undefined, JSON.stringify(text));
  }
  const { bridge } = page(() => 42);
  await assert.rejects(bridge.invoke("x", {}), (e) => e === "malformed answer from the application");
});

test("a failed call rejects with the application's text unchanged", async () => {
  const { bridge } = page(() => "0no tournament is running");
  await assert.rejects(bridge.invoke("pause"), (e) => e === "no tournament is running");
  const broken = page(() => new Error("view gone"));
  await assert.rejects(broken.bridge.invoke("pause"), (e) => e === "view gone");
});

test("calls carry the key, a fresh id, the name and the arguments with BigInt as literals", async () => {
  const { bridge, sent } = page();
  await bridge.invoke("save_config", { path: "/tmp/a.toml", cfg: { seed: 18446744073709551615n, neg: -5n, name: "\u0001x:1" } });
  await bridge.invoke("pause");
  assert.equal(sent.length, 2);
  const [first, second] = sent;
  assert.match(first.text, /"seed":18446744073709551615[,}]/);
  assert.match(first.text, /"neg":-5[,}]/);
  assert.equal(first.message.key, KEY);
  assert.equal(first.message.name, "save_config");
  assert.equal(first.message.argument.cfg.name, "\u0001x:1");
  assert.deepEqual(second.message.argument, {});
  assert.notEqual(first.message.id, second.message.id);
});

test("events reach every listener as {payload}; unsubscribing stops them", () => {
  const { bridge, ipc } = page();
  const seen = [];
  const off = bridge.listen("vantorelle://event", (record) => seen.push(["a", record]));
  bridge.listen("vantorelle://event", (record) => seen.push(["b", record]));
  bridge.listen("vantorelle://finished", () => seen.push(["finished"]));
  ipc.event("vantorelle://event", '{"kind":"game_started","seed":18446744073709551615}');
  off();
  ipc.event("vantorelle://event", "null");
  ipc.event("vantorelle://close-requested", '{"running":true}');
  assert.deepEqual(JSON.parse(JSON.stringify(seen, (k, v) => (typeof v === "bigint" ? `${v}n` : v))), [
    ["a", { payload: { kind: "game_started", seed: "18446744073709551615n" } }],
    ["b", { payload: { kind: "game_started", seed: "18446744073709551615n" } }],
    ["b", { payload: null }],
  ]);
});

test("pickers go to their own port with the kind and options", async () => {
  const { bridge, sent } = page((m) => (m.kind === "open" ? '1"/home/u/a.toml"' : "1null"));
  assert.equal(await bridge.dialog.open({ title: "Open", filters: [{ name: "Tournament", extensions: ["toml"] }] }), "/home/u/a.toml");
  assert.equal(await bridge.dialog.save(), null);
  assert.deepEqual(sent.map((s) => [s.port, s.message.kind, s.message.key]), [
    ["vantorelle-dialog", "open", KEY],
    ["vantorelle-dialog", "save", KEY],
  ]);
  assert.deepEqual(sent[1].message.options, {});
  assert.deepEqual(sent[0].message.options.filters, [{ name: "Tournament", extensions: ["toml"] }]);
  const refused = page(() => "0choosing several files is not supported");
  await assert.rejects(refused.bridge.dialog.open({ multiple: true }), (e) => e === "choosing several files is not supported");
});

test("the page cannot replace the bridge, and a page without the ports gets none", () => {
  const { context } = page();
  vm.runInContext('try { globalThis.__vantorelleBridge = null; } catch {} try { __vantorelleBridge.invoke = null; } catch {}', context);
  assert.equal(typeof context.__vantorelleBridge.invoke, "function");
  assert.throws(() => vm.runInContext('"use strict"; __vantorelleIpc.event = () => 0;', context));
  const bare = vm.createContext({});
  vm.runInContext(SOURCE, bare);
  assert.equal(bare.__vantorelleBridge, undefined);
});
