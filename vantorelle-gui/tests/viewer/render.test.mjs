// The viewer page rendering crafted snapshots, and its policy.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { skip, sleep, until, Fixture, openPage, text, liveGame, snapshot, hello, shownBoard, chessBoard, sameBoard,
         chatLines, Chess, gamesDir, useBrowserAndFixture, theFixture } from "./viewer_harness.mjs";

useBrowserAndFixture();

test("the policy's hash is the inline script's, and the page runs under it", { skip }, async () => {
  const r = await fetch(theFixture().url);
  const html = await r.text();
  const script = html.replace(/\r\n/g, "\n").match(/<script>([\s\S]*?)<\/script>/)[1];
  const hash = "sha256-" + createHash("sha256").update(script, "utf8").digest("base64");
  const policy = r.headers.get("content-security-policy");
  assert.ok(policy.includes(`script-src 'self' '${hash}'`), policy);
  assert.ok(!policy.includes("unsafe-inline'; object") && !/script-src[^;]*unsafe-inline/.test(policy));
  const page = await openPage(theFixture().url);
  await until("the idle greeting", async () => (await text(page, "#state")) === "Waiting");
  assert.equal(await page.title(), "Vantorelle Broadcast");
  assert.equal(await text(page, "#focus-empty"), "Waiting for a live game…");
  assert.equal(await page.$eval("#game-select", (e) => e.disabled), true);
  assert.deepEqual(await page.evaluate(() => window.__violations), []);
  await page.close();
});

test("snapshots on screen", { skip }, async () => {
  const page = await openPage(theFixture().url, { standIn: true });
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
  const page = await openPage(theFixture().url, { standIn: true, storage: { "vantorelle-broadcast-panel": "pv" } });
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

test("the board against the move generator, flipped and not; stored choices", { skip }, async () => {
  const page = await openPage(theFixture().url, { standIn: true, storage: {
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
