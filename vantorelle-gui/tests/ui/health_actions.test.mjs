// The inspector's Actions on live games: Copy FEN and Copy PGN read back
// from the X clipboard and checked with chess.js, and "Pause after current
// batch" asking with the active count, Dismiss leaving the run going and
// Accept pausing it. Engine names carry a quote and a backslash.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

import { endLiveGames, uiTest, useApp, waitFor } from "./harness.mjs";
import { fakeEngine } from "./setup_page.mjs";
import { loadChess, NO_ORACLE } from "../frontend/support/games.mjs";

const Chess = loadChess();

// Two paced fake engines, 250 ms a move, no clock: both games would stay
// in progress for some 30 s, far longer than the checks take, so a copied
// PGN is always of a game under way and the active count cannot change
// under the question. The teardown ends them by an override.
const TOML = `schema-version = 2
event = "Actions window test"
format = "round-robin"
games = 2
seed = 12
concurrency = 2
maxmoves = 60

[each]
depth = 1

[[engine]]
name = "Paced \\"A\\""
cmd = "${fakeEngine}"
args = ["--move-ms", "250", "--seed", "1"]

[[engine]]
name = "Paced\\\\B"
cmd = "${fakeEngine}"
args = ["--move-ms", "250", "--seed", "2"]
`;

const app = useApp({
  beforeClose: endLiveGames,
  prepare: (a) => {
    const file = path.join(a.scratch, "actions.toml");
    fs.writeFileSync(file, TOML);
    a.options.args = [file, "-r"];
    const data = path.join(a.dataHome, "org.vantorelle.Vantorelle");
    fs.mkdirSync(data, { recursive: true });
    fs.writeFileSync(path.join(data, "lifecycle.json"), JSON.stringify({ onboarding_completed: true }));
  },
});

const exec = (script) => app.driver.execute(script);
// Clicks from a timer, so the question the click opens does not hold up
// the driver's command.
const clickLater = (id) => app.driver.execute(`setTimeout(() => document.getElementById(arguments[0]).click(), 0)`, id);
const clipboard = () =>
  execFileSync("xclip", ["-o", "-selection", "clipboard"], { env: { ...process.env, DISPLAY: app.display }, encoding: "utf8", timeout: 5000 });

async function snapshot(selectedGame = null) {
  const s = await app.invoke("snapshot", { selectedGame });
  assert.ok(s.ok, s.error);
  return s.value;
}

let game = null;

uiTest("Copy FEN and Copy PGN of a live game", { skip: Chess ? false : NO_ORACLE }, async () => {
  const snap = await waitFor(async () => {
    const s = await snapshot();
    return s.running && s.live?.filter((g) => !g.finished && g.ply >= 2).length >= 2 ? s : null;
  }, { timeoutMs: 30_000, what: "two live games under way" });
  game = snap.live.find((g) => !g.finished);
  await app.driver.click(await app.driver.find("#tab-run"));
  await app.driver.clickSelector(`#live-boards [data-game="${game.game}"]`);
  await app.driver.click(await app.driver.find("#itab-actions"));
  await waitFor(async () => (await exec(`return document.getElementById("actions-context").textContent`)) === `Game #${game.game} · ${game.white} vs ${game.black}`,
    { what: "the selected game in Actions" });

  await app.driver.click(await app.driver.find("#act-fen"));
  const fen = await waitFor(() => {
    const text = clipboard();
    return text.split(" ").length === 6 ? text : null;
  }, { what: "a FEN on the clipboard" });
  // The toast follows the clipboard write: wait for it.
  await waitFor(async () => (await exec(`return document.querySelector(".toast")?.textContent`)) === `FEN for game #${game.game} copied.`, { what: "the FEN toast" });
  const board = new Chess(fen);
  assert.equal(board.fen(), fen);

  await app.driver.click(await app.driver.find("#act-pgn"));
  const pgn = await waitFor(() => {
    const text = clipboard();
    return text.startsWith("[White ") ? text : null;
  }, { what: "a PGN on the clipboard" });
  const [tags, movetext] = pgn.split("\n\n");
  assert.deepEqual(tags.split("\n"), [`[White "${game.white.replace(/[\\"]/g, "\\$&")}"]`, `[Black "${game.black.replace(/[\\"]/g, "\\$&")}"]`, '[Result "*"]']);
  const replay = new Chess();
  replay.loadPgn(`[Result "*"]\n\n${movetext}`);
  const review = (await app.invoke("game_review", { game: game.game })).value;
  assert.ok(replay.history().length >= 2);
  assert.deepEqual(replay.history(), review.plies.slice(0, replay.history().length).map((p) => p.san));
});

uiTest("Pause after current batch asks with the active count; Dismiss keeps playing, Accept pauses", async () => {
  await app.driver.click(await app.driver.find("#tab-run"));
  await app.driver.click(await app.driver.find("#itab-actions"));
  const active = (await snapshot()).active_games;
  assert.equal(await exec(`return document.getElementById("act-pause").disabled`), false);
  await clickLater("act-pause");
  const question = await waitFor(() => app.driver.alertText().catch(() => null), { what: "the question" });
  assert.equal(question, `Pause after the current batch of ${active} active game${active === 1 ? "" : "s"} finishes?`);
  await app.driver.dismissAlert();
  const after = await snapshot();
  assert.equal(after.running, true);
  assert.notEqual(after.paused, true);

  await clickLater("act-pause");
  await waitFor(() => app.driver.alertText().catch(() => null), { what: "the question again" });
  await app.driver.acceptAlert();
  await waitFor(async () => (await exec(`return document.getElementById("status-word").textContent`)) === "paused", { timeoutMs: 20_000, what: "the state word paused" });
  assert.equal(await exec(`return document.getElementById("act-pause").disabled`), true);
});
