// The viewer page's chat through the real server, and hostile texts.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { skip, sleep, until, Fixture, openPage, text, liveGame, snapshot, hello, shownBoard, chessBoard, sameBoard,
         chatLines, Chess, gamesDir, useBrowserAndFixture, theFixture } from "./viewer_harness.mjs";

useBrowserAndFixture();

test("chat through the real server", { skip }, async () => {
  const page = await openPage(theFixture().url);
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

  assert.equal(await theFixture().cmd("post Arbiter\tRound two at noon"), "ok");
  await until("the operator post", async () => (await chatLines(page)).length === 2);
  const lines = await chatLines(page);
  assert.deepEqual(lines.map((l) => [l.author, l.op]), [["Ann", false], ["Arbiter", true]]);
  assert.ok(lines[1].text.endsWith(" Round two at noon"));

  // A reconnection's greeting adds only messages not shown yet.
  await page.evaluate(() => window.__sockets[window.__sockets.length - 1].close());
  await until("reconnecting", async () => (await text(page, "#state")) === "reconnecting…", 10000);
  await until("the new greeting", () => page.evaluate(() => window.__sockets.length === 2 && window.__sockets[1].readyState === 1), 15000);
  await sleep(300);
  assert.equal((await chatLines(page)).length, 2);

  assert.equal(await theFixture().cmd("clear"), "ok");
  await until("the clearing", async () => (await chatLines(page)).length === 0);
  assert.equal(await theFixture().cmd("post Arbiter\tafter the clearing"), "ok");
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
