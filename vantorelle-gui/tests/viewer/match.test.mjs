// The viewer page following a short real match.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { skip, sleep, until, Fixture, openPage, text, liveGame, snapshot, hello, shownBoard, shownFocus, chessBoard, sameBoard,
         chatLines, Chess, gamesDir, useBrowserAndFixture, theFixture } from "./viewer_harness.mjs";

useBrowserAndFixture();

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
      const seen = await shownFocus(page);
      if (!seen.hidden && seen.moves !== "Moves will appear here.") {
        const chess = new Chess();
        for (const tok of seen.moves.split(" ")) {
          if (/^\d+[.…]$/.test(tok) || tok === "◇") continue;
          chess.move(tok);
        }
        assert.ok(sameBoard(seen.board, chess.fen()), `${seen.moves}`);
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
