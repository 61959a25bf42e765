// The viewer page in headless Chromium, served by a real spectator server
// on 127.0.0.1 (viewer_fixture). Rendering tables feed crafted messages
// through a stand-in WebSocket; chat, injection and the viewer limit go
// through the real feed.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import { createHash } from "node:crypto";
import { once } from "node:events";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";

const fixturePath = process.env.VT_VIEWER_FIXTURE;
const modules = process.env.VT_VIEWER_MODULES || "";
const chromium = process.env.VT_CHROMIUM || "";
const gamesDir = process.env.VT_GAMES_DIR || "/usr/games";

let puppeteer = null;
let Chess = null;
let missing = null;
try {
  const require = createRequire(path.join(modules, "x.js"));
  puppeteer = require("puppeteer-core");
  ({ Chess } = require("chess.js"));
} catch (e) {
  missing = "puppeteer-core or chess.js is not installed in the build tree";
}
if (!missing && (!chromium || !fs.existsSync(chromium))) missing = "chromium is not installed";
if (!missing && (!fixturePath || !fs.existsSync(fixturePath))) missing = "the fixture program is not built";
const skip = missing ? missing : false;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(what, fn, ms = 8000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > deadline) throw new Error("timed out waiting for " + what);
    await sleep(50);
  }
}

// One fixture server: commands on its standard input, one answer line each.
class Fixture {
  static async start(args = []) {
    const f = new Fixture();
    f.child = spawn(fixturePath, args, { stdio: ["pipe", "pipe", "inherit"] });
    f.lines = [];
    f.waiters = [];
    readline.createInterface({ input: f.child.stdout }).on("line", (line) => {
      const w = f.waiters.shift();
      if (w) w(line); else f.lines.push(line);
    });
    const first = await f.next();
    f.port = Number(first.split(" ")[1]);
    f.url = `http://127.0.0.1:${f.port}/`;
    return f;
  }
  next() {
    if (this.lines.length) return Promise.resolve(this.lines.shift());
    return new Promise((r) => this.waiters.push(r));
  }
  async cmd(line) {
    this.child.stdin.write(line + "\n");
    return this.next();
  }
  async stop() {
    this.child.stdin.write("quit\n");
    this.child.stdin.end();
    if (this.child.exitCode === null) await once(this.child, "exit");
  }
}

let browser = null;
before(async () => {
  if (skip) return;
  browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-dev-shm-usage"],
  });
});
after(async () => {
  if (browser) await browser.close();
});

// Installed before the page's own script: policy violations are recorded,
// and with `standIn` the feed is a stand-in fed by `window.__feed`.
function preamble(standIn) {
  window.__violations = [];
  window.__states = [];
  document.addEventListener("DOMContentLoaded", () => {
    const state = document.getElementById("state");
    window.__states.push(state.textContent);
    new MutationObserver(() => window.__states.push(state.textContent))
      .observe(state, { childList: true, characterData: true, subtree: true });
  });
  document.addEventListener("securitypolicyviolation", (e) => window.__violations.push(e.violatedDirective));
  const Real = window.WebSocket;
  window.__sockets = [];
  if (standIn) {
    window.WebSocket = function (url) {
      this.url = url;
      window.__sockets.push(this);
      setTimeout(() => this.onopen && this.onopen(), 0);
    };
    window.WebSocket.prototype.close = function () { if (this.onclose) this.onclose(); };
    window.WebSocket.prototype.send = function () {};
    window.__feed = (m) => {
      const s = window.__sockets[window.__sockets.length - 1];
      s.onmessage({ data: typeof m === "string" ? m : JSON.stringify(m) });
    };
  } else {
    window.WebSocket = function (url) {
      const s = new Real(url);
      window.__sockets.push(s);
      return s;
    };
  }
}

async function openPage(url, { standIn = false, storage = null, width = 1280 } = {}) {
  // A context of its own: an empty profile, storage included.
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  page.on("close", () => context.close().catch(() => {}));
  await page.setViewport({ width, height: 900 });
  await page.evaluateOnNewDocument(preamble, standIn);
  if (storage) {
    await page.evaluateOnNewDocument((s) => {
      if (!sessionStorage.getItem("__seeded")) {
        for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v);
        sessionStorage.setItem("__seeded", "1");
      }
    }, storage);
  }
  await page.goto(url, { waitUntil: "load" });
  return page;
}

const text = (page, sel) => page.$eval(sel, (e) => e.textContent);

// ---- crafted snapshots ----
function liveGame(over = {}) {
  return {
    game: 1, round: 1, white: "Alpha", black: "Beta", ply: 0, turn: "white", finished: false, result: null,
    fen: "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", last_move: null,
    white_clock_ms: 60000, black_clock_ms: 60000, sans: [], series: [], white_eval: null, black_eval: null,
    white_pv: null, black_pv: null, ...over,
  };
}
function snapshot(over = {}) {
  return { running: true, paused: false, stopping: false, finished: false, completed: 0, planned_games: 10,
           standings: [], recent: [], live: [liveGame()], ...over };
}
const hello = (snap, chat = { enabled: true, messages: [] }) => ({ type: "hello", snapshot: snap, chat });

let fixture = null;
before(async () => {
  if (!skip) fixture = await Fixture.start();
});
after(async () => {
  if (fixture) await fixture.stop();
});

test("the policy's hash is the inline script's, and the page runs under it", { skip }, async () => {
  const r = await fetch(fixture.url);
  const html = await r.text();
  const script = html.replace(/\r\n/g, "\n").match(/<script>([\s\S]*?)<\/script>/)[1];
  const hash = "sha256-" + createHash("sha256").update(script, "utf8").digest("base64");
  const policy = r.headers.get("content-security-policy");
  assert.ok(policy.includes(`script-src 'self' '${hash}'`), policy);
  assert.ok(!policy.includes("unsafe-inline'; object") && !/script-src[^;]*unsafe-inline/.test(policy));
  const page = await openPage(fixture.url);
  await until("the idle greeting", async () => (await text(page, "#state")) === "Waiting");
  assert.equal(await page.title(), "Vantorelle Broadcast");
  assert.equal(await text(page, "#focus-empty"), "Waiting for a live game…");
  assert.equal(await page.$eval("#game-select", (e) => e.disabled), true);
  assert.deepEqual(await page.evaluate(() => window.__violations), []);
  await page.close();
});

test("snapshots on screen", { skip }, async () => {
  const page = await openPage(fixture.url, { standIn: true });
  await until("the stand-in", () => page.evaluate(() => window.__sockets.length === 1));
  assert.equal(await text(page, "#state"), "connected");
  const feed = (m) => page.evaluate((x) => window.__feed(x), m);
  const opening = "rnbqkbnr/pppp1ppp/8/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R b KQkq - 1 23";
  const cases = [
    { name: "count without a plan", snap: snapshot({ planned_games: null, completed: 12 }),
      expect: { "#count": "12 complete" }, bar: "0%" },
    { name: "count of a plan", snap: snapshot({ planned_games: 48, completed: 12 }),
      expect: { "#count": "12 / 48" }, bar: "25%" },
    { name: "paused", snap: snapshot({ paused: true }), expect: { "#state": "Paused" }, dot: false },
    { name: "stopping", snap: snapshot({ stopping: true, paused: true }), expect: { "#state": "Stopping" } },
    { name: "running", snap: snapshot(), expect: { "#state": "Running" }, dot: true },
    { name: "finished", snap: snapshot({ running: false, finished: true, live: [] }),
      expect: { "#state": "Finished", "#focus-empty": "Waiting for a live game…" }, dot: false },
    { name: "White first", snap: snapshot({ live: [liveGame({
        sans: ["e4", "e5", "Nf3"], fen: "rnbqkbnr/pppp1ppp/8/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R b KQkq - 1 2",
        series: [{ side: "white", ms: 10, book: true }, { side: "black", ms: 10, book: true }, { side: "white", ms: 10, book: false }] })] }),
      expect: { "#moves": "1. e4 ◇ e5 ◇ 2. Nf3" } },
    { name: "Black first", snap: snapshot({ live: [liveGame({
        sans: ["e5", "Nf3"], fen: "rnbqkbnr/pppp1ppp/8/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R b KQkq - 1 2",
        series: [{ side: "black", ms: 10 }, { side: "white", ms: 10 }] })] }),
      expect: { "#moves": "1… e5 2. Nf3" } },
    { name: "an opening position at move 23", snap: snapshot({ live: [liveGame({
        sans: ["Nf3"], fen: opening, series: [{ side: "white", ms: 10 }] })] }),
      expect: { "#moves": "23. Nf3" } },
    { name: "no moves", snap: snapshot(), expect: { "#moves": "Moves will appear here.", "#game-ply": "Ply 0" } },
    { name: "clocks", snap: snapshot({ live: [liveGame({ white_clock_ms: 65001, black_clock_ms: null })] }),
      expect: { "#strip-bottom .clock": "1:06", "#strip-top .clock": "—" } },
    { name: "evaluations", snap: snapshot({ live: [liveGame({
        white_eval: { score_cp: 35, depth: 12, seldepth: 18, nodes: 1500000, time_ms: 1000 },
        black_eval: { mate: 3, depth: 9, nodes: 999, time_ms: 0 } })] }),
      duel: [["Alpha", "", "Beta"], ["+0.35", "Eval", "−#3"], ["12/18", "Depth/SD", "9/–"],
             ["1.5M/s", "Speed", "—"], ["1.5M", "Nodes", "999"], ["—", "Time", "—"], ["1:00", "Clock", "1:00"]] },
    { name: "Black's centipawns", snap: snapshot({ live: [liveGame({ black_eval: { score_cp: 35 } })] }),
      duel_eval: "-0.35" },
    { name: "standings and recent games", snap: snapshot({
        standings: [{ name: "Alpha", points: 2.5, games: 4, wins: 2, losses: 1, draws: 1 },
                    { name: "Beta", points: 1, games: 4, wins: 0, losses: 3, draws: 1 }],
        recent: Array.from({ length: 14 }, (_, i) => ({ game: i + 1, white: "W" + (i + 1), black: "B", result: "1-0" })) }),
      standings: [["Alpha", "2.5", "4", "2", "1", "1"], ["Beta", "1", "4", "0", "3", "1"]],
      recentFirst: "#14 W14 1-0 B", recentCount: 12 },
    { name: "the drop-down", snap: snapshot({ live: [liveGame({ game: 3, round: 2 }), liveGame({ game: 5, round: 2, white: "C" })] }),
      options: ["#3 · R2 · Alpha vs Beta", "#5 · R2 · C vs Beta"], expect: { "#focus-meta": "Round 2 · game #3" } },
  ];
  await feed(hello(cases[0].snap));
  for (const c of cases) {
    await feed({ type: "snapshot", data: c.snap });
    for (const [sel, want] of Object.entries(c.expect || {})) assert.equal(await text(page, sel), want, `${c.name}: ${sel}`);
    if (c.bar) assert.equal(await page.$eval("#bar", (e) => e.style.width), c.bar, c.name);
    if (c.dot !== undefined) assert.equal(await page.$eval("#dot", (e) => e.classList.contains("on")), c.dot, c.name);
    if (c.duel) assert.deepEqual(await page.$$eval("#duel tr", (rows) => rows.map((r) => [...r.cells].map((d) => d.textContent))), c.duel, c.name);
    if (c.duel_eval) assert.equal(await page.$eval("#duel tr.big td.b", (e) => e.textContent), c.duel_eval, c.name);
    if (c.standings) assert.deepEqual(await page.$$eval("#standings tr", (rows) => rows.map((r) => [...r.cells].map((d) => d.textContent))), c.standings);
    if (c.recentFirst) {
      const lines = await page.$$eval("#recent div", (d) => d.map((x) => x.textContent));
      assert.equal(lines.length, c.recentCount);
      assert.equal(lines[0], c.recentFirst);
    }
    if (c.options) assert.deepEqual(await page.$$eval("#game-select option", (o) => o.map((x) => x.textContent)), c.options);
  }
  // Not JSON and unknown types change nothing.
  const before = await text(page, "#focus-meta");
  await feed("not json {");
  await feed({ type: "full", message: "this broadcast has reached its viewer limit" });
  await feed({ type: "later-kind", data: 1 });
  assert.equal(await text(page, "#focus-meta"), before);
  assert.deepEqual(await page.evaluate(() => window.__violations), []);
  await page.close();
});

test("the principal-variation panel steps through the display line", { skip }, async () => {
  const page = await openPage(fixture.url, { standIn: true, storage: { "vantorelle-broadcast-panel": "pv" } });
  await until("the stand-in", () => page.evaluate(() => window.__sockets.length === 1));
  const pv = { tokens: ["1. e4", "1… e5", "2. Nf3"],
    fens: ["rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1",
           "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2",
           "rnbqkbnr/pppp1ppp/8/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R b KQkq - 1 2"],
    ucis: ["e2e4", "e7e5", "g1f3"] };
  await page.evaluate((m) => window.__feed(m), hello(snapshot({ live: [liveGame({
    white_eval: { score_cp: 20, depth: 10, nodes: 2500 }, white_pv: pv })] })));
  const rows = () => page.$$eval("#pv-panel .pv-row", (r) => r.map((x) => ({
    head: x.querySelector(".pv-head").textContent,
    step: x.querySelector(".pv-step") ? x.querySelector(".pv-step").textContent : null,
    rest: x.textContent })));
  let r = await rows();
  assert.equal(r[0].head, "Alpha d10 · +0.20 · 2.5k nodes");
  assert.equal(r[0].step, "3/3");
  assert.equal(r[1].head, "Beta no report yet");
  assert.ok(r[1].rest.includes("No principal variation yet."));
  assert.equal(await page.$eval("#chart-wrap", (e) => e.hidden), true);
  // Last move marked on the small board; back steps one token.
  assert.deepEqual(await page.$$eval("#pv-panel .pv-row:first-child .board .sq.last", (s) => s.map((x) => x.dataset.square).sort()), ["f3", "g1"]);
  const nav = await page.$$("#pv-panel .pv-row:first-child .pv-nav button");
  assert.equal(await nav[1].evaluate((b) => b.disabled), true);
  await nav[0].click();
  r = await rows();
  assert.equal(r[0].step, "2/3");
  await (await page.$$("#pv-panel .pv-row:first-child .pv-tokens button"))[0].click();
  assert.equal((await rows())[0].step, "1/3");
  assert.equal(await page.$eval("#pv-panel .pv-row:first-child .pv-nav button", (b) => b.disabled), true);
  // The same line again keeps the position; a new line jumps to its end.
  await page.evaluate((m) => window.__feed(m), { type: "snapshot", data: snapshot({ live: [liveGame({ white_pv: pv })] }) });
  assert.equal((await rows())[0].step, "1/3");
  await page.evaluate((m) => window.__feed(m), { type: "snapshot", data: snapshot({ live: [liveGame({
    white_pv: { tokens: ["1. d4"], fens: ["rnbqkbnr/pppppppp/8/8/3P4/8/PPP1PPPP/RNBQKBNR b KQkq - 0 1"], ucis: ["d2d4"] } })] }) });
  assert.equal((await rows())[0].step, "1/1");
  await page.close();
});

// The 64 squares as the page shows them, in board order from a8 to h1.
function shownBoard(page) {
  return page.$$eval("#focus-board .sq", (sqs) => {
    const map = { "♔": "K", "♕": "Q", "♖": "R", "♗": "B", "♘": "N", "♙": "P",
                  "♚": "k", "♛": "q", "♜": "r", "♝": "b", "♞": "n", "♟": "p" };
    const out = {};
    for (const s of sqs) {
      const pc = s.querySelector(".pc");
      out[s.dataset.square] = pc ? map[pc.textContent] : "";
    }
    return { squares: out, order: sqs.map((s) => s.dataset.square),
             label: document.querySelector("#focus-board").getAttribute("aria-label") };
  });
}
function chessBoard(fen) {
  const board = new Chess(fen).board();
  const out = {};
  for (const row of board) for (const cell of row) if (cell) out[cell.square] = cell.color === "w" ? cell.type.toUpperCase() : cell.type;
  return out;
}
function sameBoard(shown, fen) {
  const want = chessBoard(fen);
  for (const [sq, p] of Object.entries(shown.squares)) if ((want[sq] || "") !== p) return false;
  return Object.keys(shown.squares).length === 64;
}

test("the board against the move generator, flipped and not; stored choices", { skip }, async () => {
  const page = await openPage(fixture.url, { standIn: true, storage: {
    "vantorelle-broadcast-flipped": "true", "vantorelle-broadcast-game": "7", "vantorelle-broadcast-name": "Zed" } });
  await until("the stand-in", () => page.evaluate(() => window.__sockets.length === 1));
  assert.equal(await page.$eval("#name", (e) => e.value), "Zed");
  const fens = [
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r1bqkb1r/pppp1ppp/2n2n2/4p2Q/2B1P3/8/PPPP1PPP/RNB1K1NR w KQkq - 4 4",
    "8/8/4k3/8/2p5/8/B2K4/8 w - - 0 50",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
  ];
  await page.evaluate((m) => window.__feed(m), hello(snapshot({ live: [liveGame({ game: 4 }), liveGame({ game: 7 })] })));
  assert.equal(await text(page, "#focus-meta"), "Round 1 · game #7");
  for (const flipped of [true, false]) {
    for (const fen of fens) {
      await page.evaluate((m) => window.__feed(m), { type: "snapshot", data: snapshot({ live: [liveGame({ game: 4 }), liveGame({ game: 7, fen, last_move: "e2e4" })] }) });
      const shown = await shownBoard(page);
      assert.ok(sameBoard(shown, fen), `${fen} flipped=${flipped}`);
      assert.equal(shown.order[0], flipped ? "h1" : "a8");
      assert.equal(shown.label, flipped ? "Chess position viewed from Black" : "Chess position viewed from White");
      assert.equal(await text(page, "#strip-top .name"), flipped ? "Alpha" : "Beta");
    }
    if (flipped) {
      await page.click("#flip-board");
      assert.equal(await page.evaluate(() => localStorage.getItem("vantorelle-broadcast-flipped")), "false");
    }
  }
  // The focused game ends: the first live game takes the focus and is stored.
  await page.evaluate((m) => window.__feed(m), { type: "snapshot", data: snapshot({ live: [liveGame({ game: 4 }), liveGame({ game: 9 })] }) });
  assert.equal(await text(page, "#focus-meta"), "Round 1 · game #4");
  assert.equal(await page.evaluate(() => localStorage.getItem("vantorelle-broadcast-game")), "4");
  await page.select("#game-select", "9");
  assert.equal(await page.evaluate(() => localStorage.getItem("vantorelle-broadcast-game")), "9");
  await page.click("#analysis-tabs button[data-tab=depth]");
  assert.equal(await page.evaluate(() => localStorage.getItem("vantorelle-broadcast-panel")), "depth");
  await page.evaluate((m) => window.__feed(m), { type: "snapshot", data: snapshot({ live: [] }) });
  assert.equal(await page.evaluate(() => localStorage.getItem("vantorelle-broadcast-game")), "");
  await page.close();
});

async function chatLines(page) {
  return page.$$eval("#chat-log .msg", (m) => m.map((x) => ({ id: x.dataset.id, author: x.querySelector(".author").textContent,
    op: !!x.querySelector(".op"), text: x.lastChild.textContent })));
}

test("chat through the real server", { skip }, async () => {
  const page = await openPage(fixture.url);
  await until("the greeting", async () => (await text(page, "#chat-note")).startsWith("Be respectful"));
  await page.type("#name", "  Ann ");
  await page.type("#message", "first post");
  await page.click("#send");
  await until("the post from the feed", async () => (await chatLines(page)).length === 1);
  assert.equal(await page.$eval("#message", (e) => e.value), "");
  assert.equal(await page.evaluate(() => localStorage.getItem("vantorelle-broadcast-name")), "Ann");
  // Too soon: the server's text in the note, the message kept.
  await page.type("#message", "second post");
  await page.keyboard.press("Enter");
  await until("the refusal", async () => (await text(page, "#chat-note")) === "please wait before posting again");
  assert.equal(await page.$eval("#message", (e) => e.value), "second post");
  assert.equal(await page.$eval("#send", (e) => e.disabled), false);
  // Blank name: nothing sent.
  await page.$eval("#name", (e) => { e.value = "   "; });
  await page.click("#send");
  assert.equal(await page.$eval("#send", (e) => e.disabled), false);

  assert.equal(await fixture.cmd("post Arbiter\tRound two at noon"), "ok");
  await until("the operator post", async () => (await chatLines(page)).length === 2);
  const lines = await chatLines(page);
  assert.deepEqual(lines.map((l) => [l.author, l.op]), [["Ann", false], ["Arbiter", true]]);
  assert.ok(lines[1].text.endsWith(" Round two at noon"));

  // A reconnection's greeting adds only messages not shown yet.
  await page.evaluate(() => window.__sockets[window.__sockets.length - 1].close());
  await until("reconnecting", async () => (await text(page, "#state")) === "reconnecting…", 2000);
  await until("the new greeting", () => page.evaluate(() => window.__sockets.length === 2 && window.__sockets[1].readyState === 1), 5000);
  await sleep(300);
  assert.equal((await chatLines(page)).length, 2);

  assert.equal(await fixture.cmd("clear"), "ok");
  await until("the clearing", async () => (await chatLines(page)).length === 0);
  assert.equal(await fixture.cmd("post Arbiter\tafter the clearing"), "ok");
  await until("a message after the clearing", async () => (await chatLines(page)).length === 1);
  await page.close();
});

test("chat disabled hides the form", { skip }, async () => {
  const off = await Fixture.start(["--no-chat"]);
  try {
    const page = await openPage(off.url);
    await until("the greeting", async () => (await text(page, "#chat-note")) === "Chat is disabled for this broadcast.");
    assert.equal(await page.$eval("#compose", (e) => e.hidden && getComputedStyle(e).display === "none"), true);
    await page.close();
  } finally {
    await off.stop();
  }
});

test("hostile names and messages stay text", { skip }, async () => {
  const hostile = '<img src=x onerror="window.__hit=1">';
  const f = await Fixture.start();
  try {
    assert.equal(await f.cmd(`game ${hostile}\tBlack`), "ok");
    const page = await openPage(f.url);
    await until("the game", async () => (await text(page, "#game-title")) === `${hostile} vs Black`);
    await page.type("#name", "<b>x</b>");
    await page.type("#message", "<script>window.__hit=1</script>");
    await page.click("#send");
    await until("the post", async () => (await chatLines(page)).length === 1);
    const [line] = await chatLines(page);
    assert.equal(line.author, "<b>x</b>");
    assert.equal(line.text, " <script>window.__hit=1</script>");
    await sleep(200);
    assert.equal(await page.evaluate(() => window.__hit), undefined);
    assert.equal(await page.$$eval("main img, main b, main script", (e) => e.length), 0);
    assert.equal(await page.$$eval("#game-select option", (o) => o[0].textContent), `#1 · R1 · ${hostile} vs Black`);
    assert.deepEqual(await page.evaluate(() => window.__violations), []);
    await page.close();
  } finally {
    await f.stop();
  }
});

test("a page beyond the viewer limit retries until a place is free", { skip }, async () => {
  const f = await Fixture.start(["--viewer-limit", "1"]);
  try {
    const first = await openPage(f.url);
    await until("the first greeting", async () => (await text(first, "#state")) === "Waiting");
    const second = await openPage(f.url);
    await sleep(4000);
    const states = await second.evaluate(() => window.__states);
    const seen = new Set(states);
    // Turned away and retrying about every 1.5 s.
    assert.ok(states.filter((s) => s === "reconnecting…").length >= 2, states.join(","));
    assert.ok(seen.has("connected") && seen.has("reconnecting…"), [...seen].join(","));
    assert.ok(!seen.has("Waiting"));
    await first.close();
    await until("the second admitted", async () => (await text(second, "#state")) === "Waiting", 5000);
    await second.close();
  } finally {
    await f.stop();
  }
});

test("a short real match followed to its end", { skip: skip || (!fs.existsSync(path.join(gamesDir, "stockfish")) || !fs.existsSync(path.join(gamesDir, "fairymax")) ? "stockfish or fairymax is not installed" : false) }, async () => {
  const f = await Fixture.start();
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "vt-viewer-match-"));
  try {
    const page = await openPage(f.url);
    await until("the greeting", async () => (await text(page, "#state")) !== "Connecting…");
    assert.equal(await f.cmd(`match ${path.join(dir, "run")}`), "ok");
    const checked = new Set();
    const deadline = Date.now() + 60000;
    for (;;) {
      const seen = await page.evaluate(() => ({
        hidden: document.querySelector("#focus-content").hidden,
        moves: document.querySelector("#moves").textContent,
      }));
      const shown = await shownBoard(page);
      const after = await page.evaluate(() => document.querySelector("#moves").textContent);
      if (!seen.hidden && seen.moves === after && seen.moves !== "Moves will appear here.") {
        const chess = new Chess();
        for (const tok of seen.moves.split(" ")) {
          if (/^\d+[.…]$/.test(tok) || tok === "◇") continue;
          chess.move(tok);
        }
        assert.ok(sameBoard(shown, chess.fen()), `${seen.moves}`);
        checked.add(seen.moves);
      }
      if ((await f.cmd("finished")) === "finished yes") break;
      assert.ok(Date.now() < deadline, "the match did not end in time");
      await sleep(100);
    }
    assert.ok(checked.size >= 2, `only ${checked.size} positions checked`);
    await until("the final standings", async () => (await page.$$eval("#standings tr", (r) => r.length)) === 2, 5000);
    await page.close();
  } finally {
    await f.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
