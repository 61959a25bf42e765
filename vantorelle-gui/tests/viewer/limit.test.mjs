// A viewer page turned away at the viewer limit.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { skip, sleep, until, Fixture, openPage, text, liveGame, snapshot, hello, shownBoard, chessBoard, sameBoard,
         chatLines, Chess, gamesDir, useBrowserAndFixture, theFixture } from "./viewer_harness.mjs";

useBrowserAndFixture();

test("a page beyond the viewer limit retries until a place is free", { skip }, async () => {
  const f = await Fixture.start(["--viewer-limit", "1"]);
  try {
    const first = await openPage(f.url);
    await until("the first greeting", async () => (await text(first, "#state")) === "Waiting");
    const second = await openPage(f.url);
    // Turned away and retrying about every 1.5 s.
    const states = await until("two retries", async () => {
      const now = await second.evaluate(() => window.__states);
      return now.filter((s) => s === "reconnecting…").length >= 2 ? now : null;
    }, 20000);
    const seen = new Set(states);
    assert.ok(seen.has("connected") && seen.has("reconnecting…"), [...seen].join(","));
    assert.ok(!seen.has("Waiting"));
    await first.close();
    await until("the second admitted", async () => (await text(second, "#state")) === "Waiting", 15000);
    await second.close();
  } finally {
    await f.stop();
  }
});
