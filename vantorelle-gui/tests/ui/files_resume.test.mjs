// A run killed half-way and resumed from the window, and the archive
// question on a folder holding an unfinished run: its texts, Dismiss
// sending no start, Accept archiving the old log and starting fresh.

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

import { uiTest, useApp, waitFor } from "./harness.mjs";
import { page as inPage } from "./setup_page.mjs";

const app = useApp({
  prepare(a) {
    a.runDir = path.join(a.scratch, "runs", "match");
    a.copyDir = path.join(a.scratch, "runs", "copy");
    const answers = path.join(a.scratch, "dialog-answers.txt");
    fs.writeFileSync(answers, `${a.runDir}\n`);
    a.options.args = [`--dialog-answers=${answers}`];
  },
});

const page = (body, ...args) => inPage(app, `
  const F = await import("/js/filesview.js");
  if (!window.__asked) {
    window.__asked = [];
    window.__answers = [];
    window.confirm = (q) => { window.__asked.push(q); return window.__answers.length ? window.__answers.shift() : true; };
  }
  const asked = window.__asked;
  const toastText = () => document.querySelector(".toast")?.textContent ?? null;
  ${body}`, ...args);

// Shallow searches and a move cap keep each game to a second or so.
const matchSetup = (dir) => `
  $("welcome-overlay").hidden = true;
  await S.applyConfig({
    format: "match", games: 4, concurrency: 1, maxmoves: 24, each: { tc: "10+0.1", depth: 3 },
    engine: [{ cmd: "/usr/games/stockfish", name: "Stockfish" }, { cmd: "/usr/games/fairymax", name: "Fairy-Max", proto: "cecp" }],
    output: { dir: ${JSON.stringify(dir)} },
  });
  await S.probesSettled();`;

const finishedGames = (dir) => {
  try {
    return fs.readFileSync(path.join(dir, "events.jsonl"), "utf8").split("\n").filter((l) => l.includes('"type":"game_ended"')).length;
  } catch {
    return 0;
  }
};

uiTest("killed half-way, resumed from its folder; the archive question dismissed and accepted", async () => {
  await page(`${matchSetup(app.runDir)} $("setup-start").click();`);
  await waitFor(() => finishedGames(app.runDir) >= 2, { timeoutMs: 60_000, intervalMs: 100, what: "two finished games" });
  process.kill(app.pids.app, "SIGKILL");
  await waitFor(() => { try { process.kill(app.pids.app, 0); return false; } catch { return true; } }, { what: "the application to end" });
  const done = finishedGames(app.runDir);
  assert.ok(done >= 2 && done < 4, `${done} games before the kill`);
  fs.mkdirSync(app.copyDir);
  for (const f of ["events.jsonl", "config.toml"]) fs.copyFileSync(path.join(app.runDir, f), path.join(app.copyDir, f));
  try { await app.driver.deleteSession(); } catch {}
  app.pids.app = undefined;
  await app.startSession();

  // Dismissing the question sends no start; the keep-logs variant says what goes.
  const dismissed = await page(`
    ${matchSetup(app.runDir)}
    window.__answers.push(false);
    await F.startRun();
    const plain = asked.at(-1);
    await S.applyConfig({ ...S.buildConfig(), output: { dir: ${JSON.stringify(app.runDir)}, "keep-logs": 2 } });
    window.__answers.push(false);
    await F.startRun();
    return { plain, capped: asked.at(-1), run: document.body.dataset.run, start: $("setup-start").textContent };`);
  assert.equal(dismissed.plain,
    `${app.runDir} holds an unfinished tournament.\n\nStarting a new run archives that log aside (it is kept, not deleted), but it will no longer be resumable from the app.\nArchive it and start fresh?`);
  assert.match(dismissed.capped, /archives beyond the newest 2 are deleted \(the one just made always stays\)/);
  assert.deepEqual([dismissed.run, dismissed.start], ["idle", "Start"]);
  assert.equal(finishedGames(app.runDir), done, "no run started");

  await page(`$("btn-resume-saved").click();`);
  await waitFor(() => page(`return toastText();`).then((t) => t === `Resuming ${done} finished game(s).`), { what: "the resuming toast" });
  await app.screenshot("files-resumed");
  await waitFor(() => page(`return document.body.dataset.run === "finished";`), { timeoutMs: 60_000, intervalMs: 250, what: "the resumed run to finish" });
  assert.equal(finishedGames(app.runDir), 4);
  const pgn = path.join(app.runDir, "games.pgn");
  const checked = spawnSync("/usr/games/pgn-extract", ["-r", pgn], { encoding: "utf8" });
  assert.equal(checked.status, 0, checked.stderr);
  assert.doesNotMatch(checked.stdout + checked.stderr, /error|illegal/i);
  assert.equal((fs.readFileSync(pgn, "utf8").match(/^\[Result /gm) ?? []).length, 4);

  // Accepting archives the copy's unfinished log and starts afresh there.
  const before = fs.readdirSync(app.copyDir);
  const accepted = await page(`
    ${matchSetup(app.copyDir)}
    const n = asked.length;
    window.__answers.push(true);
    await F.startRun();
    return { asked: asked.length - n, run: document.body.dataset.run };`);
  assert.equal(accepted.asked, 1);
  await app.stopRun();
  const after = fs.readdirSync(app.copyDir);
  assert.ok(after.length > before.length && after.some((f) => !before.includes(f) && f !== "vantorelle.lock"), after.join(", "));

  // Without an output folder nothing is asked.
  const empty = await page(`
    ${matchSetup("")}
    const n = asked.length;
    await F.startRun();
    return asked.length - n;`);
  assert.equal(empty, 0);
  await app.stopRun();
});
