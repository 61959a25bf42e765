// The Results page after a real round robin of four Debian engines started
// from the command line: standings and crosstable as the snapshot has them,
// a crosstable cell listing the games the back end answers for that pair,
// the summaries on the X clipboard, the CSV export through the picker
// queue, "Reveal folder" reaching a folder handler through xdg-open, and the
// completed games walked with the keyboard into the review.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

import { Keys, uiTest, useApp, waitFor } from "./harness.mjs";
import { summaryMarkdown, summaryText } from "../../frontend/js/results.js";

const ENGINES = [
  ["Stockfish", "/usr/games/stockfish", "uci"],
  ["Fairy-Max", "/usr/games/fairymax", "cecp"],
  ["Phalanx", "/usr/games/phalanx", "cecp"],
  ["Toga", "/usr/games/toga2", "uci"],
];

// One-ply searches and a 10-move cap keep twelve games to a few seconds;
// the clock is only a bound.
const TOML = `schema-version = 2
event = "Results window test"
format = "round-robin"
games = 2
seed = 5
concurrency = 4
maxmoves = 10

[each]
tc = "10+0.1"
depth = 1

${ENGINES.map(([name, cmd, proto]) => `[[engine]]\nname = "${name}"\ncmd = "${cmd}"\nproto = "${proto}"\n`).join("\n")}`;

const app = useApp({
  env: { XDG_CURRENT_DESKTOP: "" },
  prepare: (a) => {
    const file = path.join(a.scratch, "results.toml");
    fs.writeFileSync(file, TOML);
    a.csvPath = path.join(a.scratch, "exported.csv");
    const answers = path.join(a.scratch, "dialog-answers.txt");
    fs.writeFileSync(answers, `${a.csvPath}\n`);
    a.options.args = [`--dialog-answers=${answers}`, file, "-r"];
    const data = path.join(a.dataHome, "org.vantorelle.Vantorelle");
    fs.mkdirSync(data, { recursive: true });
    fs.writeFileSync(path.join(data, "lifecycle.json"), JSON.stringify({ onboarding_completed: true }));
    // A folder handler of our own: xdg-open finds it through mimeapps.list.
    a.revealed = path.join(a.scratch, "revealed.txt");
    const handler = path.join(a.scratch, "reveal-recorder.sh");
    fs.writeFileSync(handler, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${a.revealed}'\n`, { mode: 0o755 });
    const apps = path.join(a.dataHome, "applications");
    fs.mkdirSync(apps, { recursive: true });
    fs.writeFileSync(path.join(apps, "reveal-recorder.desktop"),
      `[Desktop Entry]\nType=Application\nName=Reveal recorder\nExec=${handler} %f\nMimeType=inode/directory;\nNoDisplay=true\n`);
    fs.mkdirSync(a.configHome, { recursive: true });
    fs.writeFileSync(path.join(a.configHome, "mimeapps.list"), "[Default Applications]\ninode/directory=reveal-recorder.desktop\n");
  },
});

async function snapshot() {
  const snap = await app.invoke("snapshot", { selectedGame: null });
  assert.ok(snap.ok, snap.error);
  return snap.value;
}

const click = async (selector) => app.driver.click(await app.driver.find(selector));
const key = async (...keys) => {
  await app.driver.actions([{ type: "key", id: "keyboard", actions: keys.flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]) }]);
  await app.driver.request("DELETE", app.driver.sessionPath("/actions"));
};

// The toast is drawn after the clipboard or the file is written: wait for it.
const toastSays = (text) =>
  waitFor(async () => (await app.driver.execute(`return document.querySelector(".toast")?.textContent`)) === text, { what: `the toast "${text}"` });
const clipboard = () =>
  execFileSync("xclip", ["-o", "-selection", "clipboard"], { env: { ...process.env, DISPLAY: app.display }, encoding: "utf8", timeout: 5000 });

// The page's tables as text, cell by cell.
const TABLES = `
  const cells = (tr) => [...tr.children].map((c) => c.innerText.trim());
  const rows = (id) => [...document.querySelectorAll("#" + id + " tr")].map(cells);
  return {
    standings: rows("standings-final"),
    crosstable: rows("crosstable"),
    games: [...document.querySelectorAll("#cg-rows tr[data-game]")].map((tr) => Number(tr.dataset.game)),
    summary: document.getElementById("cg-summary").textContent,
    verdict: document.getElementById("verdict").hidden ? null : document.getElementById("verdict").textContent,
    verdictClass: document.getElementById("verdict").className,
  };`;
const tables = () => app.driver.execute(TABLES);

let final = null;

uiTest("the finished round robin's standings and crosstable are the snapshot's", async () => {
  final = await waitFor(async () => {
    const s = await snapshot();
    return s.finished && !s.running ? s : null;
  }, { timeoutMs: 60_000, intervalMs: 250, what: "the round robin to finish" });
  assert.equal(final.completed, 12);
  await click("#tab-results");
  await waitFor(async () => (await tables()).standings.length === 5, { what: "the final standings" });
  const t = await tables();

  assert.equal(t.verdict, `Winner: ${final.standings[0].name}` + (await app.driver.execute(`return document.querySelector(".verdict-detail").textContent`)));
  assert.match(t.verdictClass, /\bpass\b/);
  final.standings.forEach((row, i) => {
    const shown = t.standings[i + 1];
    assert.equal(shown[1], row.name);
    assert.equal(shown[2], row.points.toFixed(1));
    assert.deepEqual(shown.slice(-9, -5).map(Number), [row.games, row.wins, row.losses, row.draws]);
  });

  const { names, cells } = final.crosstable;
  assert.deepEqual(t.crosstable[0], ["Engine", "(1)", "(2)", "(3)", "(4)"]);
  names.forEach((name, r) => {
    assert.equal(t.crosstable[r + 1][0], `${name} (${r + 1})`);
    names.forEach((_, c) => {
      const cell = cells.find((x) => x.row === r && x.col === c);
      const want = r === c || !cell ? "·" : `+${cell.wins} -${cell.losses} =${cell.draws}`;
      assert.equal(t.crosstable[r + 1][c + 1], want, `cell ${r},${c}`);
    });
  });
  await app.screenshot("results-verdict-standings");
});

uiTest("a crosstable cell lists exactly the games the back end has for that pair", async () => {
  const { names } = final.crosstable;
  await click('#crosstable tbody tr:nth-child(1) td:nth-child(4) button');
  await waitFor(async () => (await tables()).summary.endsWith("games") && (await tables()).games.length > 0, { what: "the pair's games" });
  const direct = await app.invoke("completed_games", {
    filters: { engine: names[0], opponent: names[2], page: 1, page_size: 50 },
  });
  assert.ok(direct.ok, direct.error);
  const t = await tables();
  assert.deepEqual(t.games, direct.value.items.map((g) => g.game));
  assert.equal(t.games.length, 2);
  assert.equal(t.summary, "1–2 of 2 games");
  assert.deepEqual(await app.driver.execute(`return [document.getElementById("cg-engine").value, document.getElementById("cg-opponent").value]`), [names[0], names[2]]);
  await app.driver.execute(`document.getElementById("crosstable").scrollIntoView()`);
  await app.screenshot("results-crosstable");
});

uiTest("copy buttons put the summaries on the clipboard", async () => {
  const info = (await app.invoke("app_info")).value;
  await click("#btn-copy-text");
  await waitFor(() => clipboard() === summaryText(final, info), { what: "the plain-text summary on the clipboard" });
  await toastSays("Plain-text results copied.");
  await click("#btn-copy-markdown");
  await waitFor(() => clipboard() === summaryMarkdown(final, info), { what: "the Markdown summary on the clipboard" });
});

uiTest("Export CSV… writes the back end's file at the chosen path; Reveal folder opens the run folder", async () => {
  await click("#btn-export-csv");
  await waitFor(() => fs.existsSync(app.csvPath), { what: "the exported CSV" });
  const direct = path.join(app.scratch, "direct.csv");
  assert.ok((await app.invoke("export_results_csv", { path: direct })).ok);
  assert.equal(fs.readFileSync(app.csvPath, "utf8"), fs.readFileSync(direct, "utf8"));
  await toastSays("Results CSV exported.");

  await click('#results-files button[data-action="reveal"]');
  const revealed = await waitFor(() => fs.existsSync(app.revealed) && fs.readFileSync(app.revealed, "utf8"), { what: "the folder handler" });
  assert.equal(revealed.trim(), fs.realpathSync(final.run_dir));
});

uiTest("rows and pager by keyboard; Enter opens the game's review", async () => {
  await click("#cg-clear");
  await waitFor(async () => (await tables()).summary === "1–12 of 12 games", { what: "all twelve games" });
  // Tab from the Clear button reaches the first row through the table.
  await app.driver.execute(`document.getElementById("cg-clear").focus()`);
  let focused = null;
  for (let i = 0; i < 5 && !focused; i++) {
    await key(Keys.TAB);
    focused = await app.driver.execute(`const a = document.activeElement; return a?.dataset?.game ?? null`);
  }
  assert.equal(Number(focused), (await tables()).games[0]);
  await key(Keys.ENTER);
  await waitFor(() => app.driver.execute(`return !document.getElementById("review-overlay").hidden`), { what: "the review" });
  assert.match(await app.driver.execute(`return document.getElementById("rv-title").textContent`), new RegExp(`${focused}`));
  await key(Keys.ESCAPE);
  assert.deepEqual(
    await app.driver.execute(`return [document.getElementById("cg-prev").disabled, document.getElementById("cg-next").disabled]`),
    [true, true],
  );
});
