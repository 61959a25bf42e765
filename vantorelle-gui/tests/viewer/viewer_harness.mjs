// What the viewer page's browser tests share: a real spectator server on
// 127.0.0.1 (viewer_fixture), headless Chromium through puppeteer-core, a
// stand-in WebSocket for crafted messages, and the move generator.
import { before, after } from "node:test";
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
export const skip = missing ? missing : false;

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function until(what, fn, ms = 8000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > deadline) throw new Error("timed out waiting for " + what);
    await sleep(50);
  }
}

// One fixture server: commands on its standard input, one answer line each.
export class Fixture {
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
let fixture = null;
// Registers the browser and one fixture server around a test file.
export function useBrowserAndFixture() {
  before(async () => {
    if (skip) return;
    browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
      args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-dev-shm-usage"],
    });
    fixture = await Fixture.start();
  });
  after(async () => {
    if (fixture) await fixture.stop();
    if (browser) await browser.close();
  });
}
export const theFixture = () => fixture;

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

export async function openPage(url, { standIn = false, storage = null, width = 1280 } = {}) {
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

export const text = (page, sel) => page.$eval(sel, (e) => e.textContent);

// ---- crafted snapshots ----
export function liveGame(over = {}) {
  return {
    game: 1, round: 1, white: "Alpha", black: "Beta", ply: 0, turn: "white", finished: false, result: null,
    fen: "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", last_move: null,
    white_clock_ms: 60000, black_clock_ms: 60000, sans: [], series: [], white_eval: null, black_eval: null,
    white_pv: null, black_pv: null, ...over,
  };
}
export function snapshot(over = {}) {
  return { running: true, paused: false, stopping: false, finished: false, completed: 0, planned_games: 10,
           standings: [], recent: [], live: [liveGame()], ...over };
}
export const hello = (snap, chat = { enabled: true, messages: [] }) => ({ type: "hello", snapshot: snap, chat });

// The 64 squares as the page shows them, in board order from a8 to h1.
export function shownBoard(page) {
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
// The focus pane's board and move text read in one step: the page draws
// both in one go, so they always belong together.
export function shownFocus(page) {
  return page.evaluate(() => {
    const map = { "♔": "K", "♕": "Q", "♖": "R", "♗": "B", "♘": "N", "♙": "P",
                  "♚": "k", "♛": "q", "♜": "r", "♝": "b", "♞": "n", "♟": "p" };
    const squares = {};
    for (const s of document.querySelectorAll("#focus-board .sq")) {
      const pc = s.querySelector(".pc");
      squares[s.dataset.square] = pc ? map[pc.textContent] : "";
    }
    return { hidden: document.querySelector("#focus-content").hidden,
             moves: document.querySelector("#moves").textContent, board: { squares } };
  });
}
export function chessBoard(fen) {
  const board = new Chess(fen).board();
  const out = {};
  for (const row of board) for (const cell of row) if (cell) out[cell.square] = cell.color === "w" ? cell.type.toUpperCase() : cell.type;
  return out;
}
export function sameBoard(shown, fen) {
  const want = chessBoard(fen);
  for (const [sq, p] of Object.entries(shown.squares)) if ((want[sq] || "") !== p) return false;
  return Object.keys(shown.squares).length === 64;
}

export async function chatLines(page) {
  return page.$$eval("#chat-log .msg", (m) => m.map((x) => ({ id: x.dataset.id, author: x.querySelector(".author").textContent,
    op: !!x.querySelector(".op"), text: x.lastChild.textContent })));
}
export { Chess, gamesDir };
