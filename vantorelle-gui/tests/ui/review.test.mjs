// The game review on the real back end: one game between two paced fake
// engines (UCI and CECP) started from the command line, reviewed while in
// progress and again later, then finished and reviewed from the Live page's
// finished list with the keyboard alone. Every visited position is read
// square by square and checked against chess.js replaying the game;
// screenshots at the start, middle, flipped and final positions are probed
// for the board's colours and the last move's mark.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

import { Keys, uiTest, useApp, waitFor } from "./harness.mjs";
import { fakeEngine } from "./setup_page.mjs";
import { loadChess, NO_ORACLE } from "../frontend/support/games.mjs";

const Chess = loadChess();

// Each move takes 250 ms and the game is cut at 12 moves: after its fourth
// ply the game has some 5 s left, four times what both in-progress reviews
// take on a machine loaded six times over. No clock, so no time loss cuts
// it short.
const TOML = `schema-version = 2
event = "Review window test"
format = "round-robin"
games = 1
seed = 11
concurrency = 1
maxmoves = 12

[each]
depth = 1

[[engine]]
name = "Paced UCI"
cmd = "${fakeEngine}"
args = ["--move-ms", "250", "--seed", "3"]

[[engine]]
name = "Paced CECP"
cmd = "${fakeEngine}"
args = ["--move-ms", "250", "--seed", "5", "--protocol", "cecp"]
proto = "cecp"
`;

const app = useApp({
  prepare: (a) => {
    const file = path.join(a.scratch, "review.toml");
    fs.writeFileSync(file, TOML);
    a.options.args = [file, "-r"];
    // Onboarding done, so no welcome surface covers the page.
    const data = path.join(a.dataHome, "org.vantorelle.Vantorelle");
    fs.mkdirSync(data, { recursive: true });
    fs.writeFileSync(path.join(data, "lifecycle.json"), JSON.stringify({ onboarding_completed: true }));
  },
});

const key = async (...keys) => {
  await app.driver.actions([{ type: "key", id: "keyboard", actions: keys.flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]) }]);
  await app.driver.request("DELETE", app.driver.sessionPath("/actions"));
};

// What the overlay shows: position, buttons, squares read from the board.
const VIEW = `
  const $ = (id) => document.getElementById(id);
  const box = (node) => { const r = node.getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height }; };
  const squares = [...$("rv-board").querySelectorAll(".sq")];
  return {
    shown: !$("review-overlay").hidden,
    idx: Number($("rv-slider").value),
    max: Number($("rv-slider").max),
    disabled: ["rv-first", "rv-prev", "rv-next", "rv-last"].filter((id) => $(id).disabled),
    play: $("rv-play").textContent,
    result: $("rv-result").textContent,
    squares: squares.map((s) => [s.dataset.sq, s.dataset.pc ?? null]),
    marked: squares.filter((s) => s.classList.contains("lm")).map((s) => s.dataset.sq).sort(),
    boxes: Object.fromEntries(squares.map((s) => [s.dataset.sq, box(s)])),
    focus: document.activeElement?.id || document.activeElement?.className || document.activeElement?.tagName,
    focusInside: $("review-overlay").contains(document.activeElement),
  };`;
const view = () => app.driver.execute(VIEW);

async function snapshot() {
  const snap = await app.invoke("snapshot", { selectedGame: null });
  assert.ok(snap.ok, snap.error);
  return snap.value;
}

// The placement after each ply, from chess.js replaying the review's moves.
function oracle(review) {
  const chess = new Chess(review.start_fen);
  const boards = [chess.board()];
  for (const ply of review.plies) {
    chess.move({ from: ply.uci.slice(0, 2), to: ply.uci.slice(2, 4), promotion: ply.uci[4] });
    boards.push(chess.board());
  }
  return boards.map((board) => {
    const out = {};
    for (const row of board) for (const sq of row) if (sq) out[sq.square] = sq.color === "w" ? sq.type.toUpperCase() : sq.type;
    return out;
  });
}
const pieces = (squares) => Object.fromEntries(squares.filter(([, pc]) => pc).map(([sq, pc]) => [sq, pc]));

// Square colours of the brown board and the last move's mark laid over them.
const hex = (h) => [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16));
const over = (top, alpha, base) => top.map((c, i) => c * alpha + base[i] * (1 - alpha));
const LIGHT = hex("#f0d9b5");
const DARK = hex("#b58863");
const MARK = hex("#cdd26a");
const darkSquare = (sq) => ("abcdefgh".indexOf(sq[0]) + Number(sq[1])) % 2 === 1;

// A probe at the left edge of a square, clear of the piece and the
// coordinates, against the colour it must have.
function probe(png, v, sq) {
  const b = v.boxes[sq];
  const got = png.region({ x: b.x + b.width * 0.04, y: b.y + b.height * 0.45, width: Math.max(2, b.width * 0.05), height: b.height * 0.1 }).mean;
  const base = darkSquare(sq) ? DARK : LIGHT;
  const want = v.marked.includes(sq) ? over(MARK, 0x99 / 255, base) : base;
  const off = Math.max(...want.map((c, i) => Math.abs(c - got[i])));
  assert.ok(off <= 8, `${sq}: colour ${got.slice(0, 3).map(Math.round)} is not ${want.map(Math.round)}`);
}
function probeBoard(png, v) {
  for (const sq of [...v.marked, "a8", "b8", "h1", "g1", "d4", "e4"]) probe(png, v, sq);
}

function checkPosition(v, boards, what) {
  assert.deepEqual(pieces(v.squares), boards[v.idx], `${what}: position ${v.idx}`);
  assert.equal(v.squares.length, 64);
}

uiTest("a game in progress, reviewed twice, then a finished game walked with the keyboard", { skip: Chess ? false : NO_ORACLE }, async () => {
  const { driver } = app;

  // In progress: the plies so far, positioned at the latest.
  const live = await waitFor(async () => (await snapshot()).live?.find((g) => g.ply >= 4), { timeoutMs: 30_000, what: "a game in progress" });
  await driver.execute(`import("./js/reviewview.js").then((m) => m.openReview(arguments[0]));`, live.game);
  const first = await waitFor(async () => { const v = await view(); return v.shown && v.max > 0 && v; }, { what: "the review of the game in progress" });
  assert.equal(first.result, "in progress");
  assert.equal(first.idx, first.max);
  await key(Keys.ESCAPE);
  await waitFor(async () => (await snapshot()).live?.find((g) => g.game === live.game && g.ply >= first.max + 2) ?? (await snapshot()).finished,
    { timeoutMs: 30_000, what: "more plies" });
  await driver.execute(`import("./js/reviewview.js").then((m) => m.openReview(arguments[0]));`, live.game);
  const again = await waitFor(async () => { const v = await view(); return v.shown && v.max > first.max && v; }, { what: "the new plies" });
  assert.equal(again.idx, again.max, "reopened at the latest position");
  await key(Keys.ESCAPE);

  // The game finishes and is opened from the finished list.
  await waitFor(async () => { const s = await snapshot(); return s.finished && !s.running && s.recent?.length === 1; },
    { timeoutMs: 60_000, intervalMs: 250, what: "the game to finish" });
  await driver.click(await driver.find('[role="tab"][data-page="run"]'));
  const row = await waitFor(async () => (await driver.findAll(`#finished-list .finished-row[data-game="${live.game}"]`))[0],
    { what: "the finished row" });
  await driver.click(row);
  const answer = await app.invoke("game_review", { game: live.game });
  assert.ok(answer.ok, answer.error);
  const review = answer.value;
  const n = review.plies.length;
  const boards = oracle(review);

  const opened = await waitFor(async () => { const v = await view(); return v.shown && v.focus === "rv-close" && v; }, { what: "the review open with the focus on Close" });
  assert.equal(opened.idx, n);
  assert.equal(opened.max, n);
  assert.deepEqual(opened.disabled, ["rv-next", "rv-last"]);
  assert.equal(opened.result, `${review.result} ${review.reason}`.trim());
  checkPosition(opened, boards, "opened");
  const lastUci = review.plies[n - 1].uci;
  assert.deepEqual(opened.marked, [lastUci.slice(0, 2), lastUci.slice(2, 4)].sort());
  probeBoard(await app.screenshot("review-final"), opened);

  await key(Keys.HOME);
  const start = await view();
  assert.equal(start.idx, 0);
  assert.deepEqual(start.disabled, ["rv-first", "rv-prev"]);
  assert.deepEqual(start.marked, []);
  checkPosition(start, boards, "Home");
  probeBoard(await app.screenshot("review-start"), start);

  const middle = Math.floor(n / 2);
  for (let i = 1; i <= middle; i++) {
    await key(Keys.ARROW_RIGHT);
    const v = await view();
    assert.equal(v.idx, i);
    checkPosition(v, boards, "ArrowRight");
  }
  const mid = await view();
  probeBoard(await app.screenshot("review-middle"), mid);

  await key("f");
  const flipped = await view();
  assert.equal(flipped.squares[0][0], "h1", "seen from Black's side");
  checkPosition(flipped, boards, "flipped");
  assert.ok(flipped.boxes.a1.x > flipped.boxes.h1.x && flipped.boxes.a1.y < flipped.boxes.a8.y, "a1 drawn top right");
  probeBoard(await app.screenshot("review-flipped"), flipped);
  await key("F");
  assert.equal((await view()).squares[0][0], "a8");

  await key(Keys.ARROW_LEFT);
  assert.equal((await view()).idx, middle - 1);
  await key(Keys.END);
  const end = await view();
  assert.equal(end.idx, n);
  checkPosition(end, boards, "End");

  // Autoplay from three plies before the end runs to it and stops.
  await key(Keys.ARROW_LEFT, Keys.ARROW_LEFT, Keys.ARROW_LEFT);
  await key(" ");
  assert.equal((await view()).play, "Stop");
  const done = await waitFor(async () => { const v = await view(); return v.play === "Auto" && v; }, { timeoutMs: 5_000, what: "autoplay to end" });
  assert.equal(done.idx, n);
  checkPosition(done, boards, "autoplay");

  // Tab keeps the focus inside the dialog.
  for (let i = 0; i < 9; i++) {
    await key(Keys.TAB);
    const v = await view();
    assert.ok(v.focusInside, `Tab ${i + 1} left the dialog for ${v.focus}`);
  }

  // Escape closes and gives the focus back to the row.
  await key(Keys.ESCAPE);
  const closed = await driver.execute(
    `return { shown: !document.getElementById("review-overlay").hidden, game: document.activeElement?.dataset?.game ?? null };`);
  assert.deepEqual(closed, { shown: false, game: String(live.game) });
});
