// The Broadcast card: port check, the view of each server state, chat rows
// by id, and the one-at-a-time refresh.

import assert from "node:assert/strict";
import { test } from "node:test";

import {
  atBottom,
  chatInput,
  chatRow,
  checkPort,
  createBroadcastRefresher,
  newMessages,
  panelView,
  TEXTS,
  viewerText,
} from "../../../frontend/js/broadcastpanel.js";

test("only whole ports from 1024 to 65535 pass", () => {
  const cases = [
    ["8787", 8787], [" 1024 ", 1024], ["65535", 65535],
    ["80", null], ["1023", null], ["65536", null], ["70000", null], ["8787.5", null],
    ["", null], ["  ", null], ["0", null], ["abc", null], ["-8787", null], [undefined, null],
  ];
  for (const [text, port] of cases) assert.equal(checkPort(text), port, JSON.stringify(text));
});

test("viewer counts", () => {
  for (const [n, text] of [[0, "0 viewers"], [1, "1 viewer"], [2, "2 viewers"], [undefined, "0 viewers"]]) {
    assert.equal(viewerText(n), text);
  }
});

test("what the card shows when off, local, on the network and public", () => {
  const off = panelView({ running: false }, { running: false }, { internetSharing: true });
  assert.equal(off.state, TEXTS.off);
  assert.equal(off.address, "");
  assert.equal(off.scope, "");
  assert.deepEqual(
    [off.startLocalHidden, off.startInternetHidden, off.stopInternetHidden, off.stopAllHidden, off.addressHidden, off.chatHidden],
    [false, false, true, true, true, true]);
  assert.equal(off.startInternetDisabled, false);

  const local = { running: true, port: 8790, local_url: "http://127.0.0.1:8790/", network_url: null, chat_enabled: true, viewers: 2 };
  const cases = [
    [local, { running: false }, "http://127.0.0.1:8790/", "This computer", "Live on this computer · port 8790"],
    [{ ...local, network_url: "http://192.0.2.4:8790/" }, { running: false }, "http://192.0.2.4:8790/", "Local network",
      "Live on this network · port 8790"],
    [{ ...local, network_url: "http://192.0.2.4:8790/" }, { running: true, url: "https://x.example/" }, "https://x.example/",
      "Public HTTPS", "Live on the Internet · temporary Cloudflare address"],
  ];
  for (const [l, s, address, scope, state] of cases) {
    const v = panelView(l, s, { internetSharing: true });
    assert.deepEqual([v.address, v.scope, v.state, v.viewers], [address, scope, state, "2 viewers"]);
    assert.equal(v.startLocalHidden, true);
    assert.equal(v.stopAllHidden, false);
    assert.equal(v.settingsDisabled, true);
    assert.equal(v.chatHidden, false);
    assert.equal(v.stopInternetHidden, !s.running);
    assert.equal(v.startInternetHidden, !!s.running);
  }
  assert.equal(panelView({ ...local, chat_enabled: false }, {}).chatHidden, true);
});

test("Start Internet is disabled without Internet sharing or while a start runs", () => {
  assert.equal(panelView({}, {}, { internetSharing: false }).startInternetDisabled, true);
  assert.equal(panelView({}, {}, { internetSharing: true, busy: true }).startInternetDisabled, true);
  assert.equal(panelView({}, {}, { internetSharing: true, busy: true }).settingsDisabled, true);
});

test("chat rows are appended by id: none twice, older ids skipped", () => {
  const msgs = [{ id: 1 }, { id: 2 }, { id: 3 }];
  let r = newMessages(msgs, 0);
  assert.deepEqual(r.rows.map((m) => m.id), [1, 2, 3]);
  r = newMessages([...msgs, { id: 4 }], r.last);
  assert.deepEqual(r.rows.map((m) => m.id), [4]);
  assert.equal(r.last, 4);
  r = newMessages(msgs, 4);
  assert.deepEqual(r, { rows: [], last: 4 });
  r = newMessages([{ id: 5 }, { id: 2 }, { id: 6 }, { id: "x" }], 4);
  assert.deepEqual(r.rows.map((m) => m.id), [5, 6]);
});

test("a row's parts are plain text with local hours and minutes", () => {
  const ts = new Date(2026, 0, 2, 7, 5, 0).getTime() / 1000;
  assert.deepEqual(chatRow({ author: "<img src=x>", text: "\"hi\"", timestamp: ts }), { author: "<img src=x>", time: "07:05", text: "\"hi\"" });
  assert.equal(chatRow({ author: "a", text: "b", timestamp: "nope" }).time, "");
});

test("scrolled to the bottom means less than 28 px below the view", () => {
  assert.equal(atBottom({ scrollHeight: 500, scrollTop: 300, clientHeight: 200 }), true);
  assert.equal(atBottom({ scrollHeight: 500, scrollTop: 273, clientHeight: 200 }), true);
  assert.equal(atBottom({ scrollHeight: 500, scrollTop: 272, clientHeight: 200 }), false);
});

test("Send needs a trimmed name and message", () => {
  assert.deepEqual(chatInput(" Op ", " hello "), { author: "Op", text: "hello" });
  for (const [n, t] of [["", "x"], ["x", "  "], [null, "x"]]) assert.equal(chatInput(n, t), null);
});

function backend() {
  const b = {
    local: { running: true, port: 9000, local_url: "http://127.0.0.1:9000/", chat_enabled: true, viewers: 0 },
    share: { running: false },
    messages: [],
    calls: [],
    gate: null,
    async invoke(name) {
      b.calls.push(name);
      if (b.gate && (!b.gateOnly || b.gateOnly === name)) await b.gate;
      if (name === "broadcast_status") {
        if (b.fail) throw b.fail;
        return b.local;
      }
      if (name === "internet_broadcast_status") return b.share;
      if (name === "broadcast_messages") return b.messages;
      throw new Error(name);
    },
  };
  return b;
}

async function waitUntil(cond) {
  for (let i = 0; i < 100 && !cond(); i++) await new Promise((res) => setImmediate(res));
  assert.ok(cond());
}

function refresher(b, extra = {}) {
  const seen = { views: [], rows: [], cleared: 0, errors: [] };
  const r = createBroadcastRefresher({
    invoke: b.invoke,
    busy: () => !!extra.busy,
    internetSharing: () => false,
    show: (v) => seen.views.push(v),
    append: (rows) => seen.rows.push(...rows.map((m) => m.id)),
    clearLog: () => seen.cleared++,
    fail: (e) => seen.errors.push(String(e)),
  });
  return { r, seen };
}

test("refresh: one in flight, none while an Internet start runs", async () => {
  const b = backend();
  let release;
  b.gate = new Promise((res) => (release = res));
  const { r, seen } = refresher(b);
  const first = r.refresh();
  await r.refresh();
  await r.refresh();
  release();
  await first;
  assert.deepEqual(b.calls, ["broadcast_status", "internet_broadcast_status", "broadcast_messages"]);
  assert.equal(seen.views.length, 1);

  const busy = backend();
  await refresher(busy, { busy: true }).r.refresh();
  assert.deepEqual(busy.calls, []);
});

test("refresh: chat continues after Clear, empties when the server stops, errors go out and the next try runs", async () => {
  const b = backend();
  const { r, seen } = refresher(b);
  b.messages = [{ id: 1 }, { id: 2 }];
  await r.refresh();
  await r.refresh();
  assert.deepEqual(seen.rows, [1, 2]);
  // Clear: the back end's ids continue.
  r.reset();
  b.messages = [{ id: 3 }];
  await r.refresh();
  assert.deepEqual(seen.rows, [1, 2, 3]);
  assert.equal(r.last, 3);

  b.local = { running: false };
  await r.refresh();
  assert.equal(seen.cleared, 1);
  assert.equal(r.last, 0);
  assert.equal(seen.views.at(-1).state, TEXTS.off);

  b.fail = "broadcast state unavailable";
  await r.refresh();
  assert.deepEqual(seen.errors, ["broadcast state unavailable"]);
  b.fail = null;
  b.local = { running: true, port: 9000, chat_enabled: false };
  const before = b.calls.length;
  await r.refresh();
  assert.deepEqual(b.calls.slice(before), ["broadcast_status", "internet_broadcast_status"], "no chat fetch with chat off");
});

test("messages fetched before Clear are not shown after it", async () => {
  const b = backend();
  const { r, seen } = refresher(b);
  b.messages = [{ id: 1 }, { id: 2 }];
  let release;
  b.gate = new Promise((res) => (release = res));
  b.gateOnly = "broadcast_messages";
  const inFlight = r.refresh();
  await waitUntil(() => b.calls.includes("broadcast_messages"));
  r.reset();
  release();
  await inFlight;
  assert.deepEqual(seen.rows, []);
  assert.equal(r.last, 0);
  b.gate = null;
  b.messages = [{ id: 3 }];
  await r.refresh();
  assert.deepEqual(seen.rows, [3]);
});
