// Run health, alert lines, Diagnostics facts, the pause question and the
// PGN of Copy PGN, read back by chess.js and by pgn-extract.

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";

import {
  alertCounts,
  alertsButtonName,
  alertsHtml,
  alertSummary,
  diagnosticFacts,
  diagnosticIncident,
  durationText,
  healthCells,
  incidentLines,
  metadataRows,
  pauseQuestion,
  pgnText,
  recentEventsHtml,
  transcriptText,
} from "../../../frontend/js/health.js";
import { loadChess, NO_ORACLE } from "../support/games.mjs";

const Chess = loadChess();
const PGN_EXTRACT = "/usr/games/pgn-extract";
const NO_PGN_EXTRACT = fs.existsSync(PGN_EXTRACT) ? false : "pgn-extract is not installed";

test("durations", () => {
  const cases = [
    [59400, "59s"], [59600, "1m"], [3599000, "59m"], [3600000, "1h 0m"], [-5, "0s"], [125000, "2m"],
    [7500000, "2h 5m"], [null, "—"], [undefined, "—"], [NaN, "—"], [Infinity, "—"],
  ];
  for (const [ms, text] of cases) assert.equal(durationText(ms), text, String(ms));
});

test("health cells, derived counts and the accessible summary", () => {
  const base = { running: true, completed: 3, planned_games: 10, configured_workers: 2, live: [{ game: 4 }, { game: 5, finished: true }] };
  const cases = [
    {
      name: "three games, no ETA yet",
      snap: { ...base, throughput_state: "warming-up", games_per_hour: 99.5 },
      cells: ["Warming up", "3 / 10", "1 / 2", "6", "99.5", "Calculating…"],
      label: "Tournament health: Warming up, 3 / 10 complete, 1 of 2 workers active, 6 queued, 99.5 games per hour, ETA Calculating…",
    },
    { name: "four games without an ETA", snap: { ...base, completed: 4, games_per_hour: 150.4, active_games: 2, queued_games: 1 }, cells: ["Running", "4 / 10", "2 / 2", "1", "150", "—"] },
    { name: "an ETA given", snap: { ...base, eta_ms: 3600000, throughput_state: "possible-stall" }, cells: ["Possible stall", "3 / 10", "1 / 2", "6", "—", "1h 0m"] },
    {
      name: "nothing known",
      snap: { completed: 1 },
      cells: ["Idle", "1 game", "0 / —", "—", "—", "—"],
      label: "Tournament health: Idle, 1 game complete, 0 of unknown workers active, unknown queued, — games per hour, ETA —",
    },
    { name: "unknown state: the flags", snap: { running: true, paused: true, throughput_state: "round 3 pairing" }, cells: ["Paused", "0 games"] },
    { name: "finished with a cause", snap: { finished: true, stop_cause: "sprt accepted", completed: 2, throughput_state: "" }, cells: ["sprt accepted", "2 games"] },
    { name: "recording failed", snap: { persistence_failure: { failed_seq: 3 } }, cells: ["Recording failed"] },
  ];
  for (const c of cases) {
    const h = healthCells(c.snap);
    assert.deepEqual(h.cells.map(([, v]) => v).slice(0, c.cells.length), c.cells, c.name);
    if (c.label) assert.equal(h.label, c.label, c.name);
  }
  assert.deepEqual(healthCells(base).cells.map(([k]) => k), ["State", "Progress", "Workers", "Queued", "Games/hour", "ETA"]);
  assert.match(healthCells({ throughput_state: "possible-stall" }).warning, /^Possible stall: at least one active game/);
  assert.equal(healthCells({ throughput_state: "slow" }).warning, "Throughput is slower than this run's lifetime rate.");
  assert.equal(healthCells({ throughput_state: "healthy" }).warning, null);
});

const incident = (extra = {}) => ({
  id: "i1", severity: "critical", code: "crash", engine: "Fake", game: 7, last_seen: Date.UTC(2026, 0, 1, 3, 4, 5),
  occurrence_count: 1, summary: "Fake crashed", detail: "signal 11", recovery_attempted: false, recovery_result: null,
  tournament_continues: true, recent_events: [], ...extra,
});

test("alert lines and counts", () => {
  const lines = (inc) => incidentLines(inc, "en-GB");
  const time = new Date(Date.UTC(2026, 0, 1, 3, 4, 5)).toLocaleTimeString("en-GB", { hour: "2-digit", minute: "2-digit", second: "2-digit" });
  assert.deepEqual(lines(incident({ occurrence_count: 3 })), { title: "Fake crashed ×3", second: `Fake · game #7 · ${time} · play continues` });
  assert.deepEqual(lines(incident({ engine: null, game: null, tournament_continues: false, last_seen: null })), {
    title: "Fake crashed", second: "Tournament · Unknown time · play stopped",
  });
  assert.equal(lines(incident({ game: null, recovery_attempted: true })).second, `Fake · ${time} · play continues · recovery pending`);
  assert.equal(lines(incident({ engine: null, recovery_attempted: true, recovery_result: "restarted" })).second, `game #7 · ${time} · play continues · restarted`);

  const snap = { incidents: [incident(), incident({ id: "i2", severity: "warning" }), incident({ id: "i3", severity: "warning" })] };
  assert.deepEqual(alertCounts(snap), { warning: 2, critical: 1 });
  assert.deepEqual(alertCounts({ ...snap, warning_count: 5, critical_count: 0 }), { warning: 5, critical: 0 });
  assert.equal(alertSummary(snap), "1 critical · 2 warning");
  assert.equal(alertSummary({ incidents: [] }), "No incidents");
  assert.equal(alertsButtonName(snap), "Alert Center, 1 critical and 2 warning incidents");
  assert.match(alertsHtml({}), /No engine or recording incidents\./);
  const html = alertsHtml({ incidents: [incident({ summary: "<b>x</b>", engine: "<i>e</i>" })] });
  assert.ok(!html.includes("<b>") && !html.includes("<i>"), html);
  assert.match(html, /&lt;b&gt;x&lt;\/b&gt;/);
});

test("Diagnostics: which incident, process state and last response", () => {
  const live = [{ game: 7, ply: 12, last_move: "e2e4" }, { game: 8, finished: true }];
  const snap = { live, incidents: [incident({ id: "a", game: 8 }), incident({ id: "b", game: 7 })] };
  assert.equal(diagnosticIncident(snap, "b", 8).id, "b");
  assert.equal(diagnosticIncident(snap, "gone", 8).id, "a");
  assert.equal(diagnosticIncident(snap, null, 9), null);
  assert.equal(diagnosticIncident(snap, null, null), null);

  const facts = (inc) => Object.fromEntries(diagnosticFacts(inc, snap, "en-GB"));
  const cases = [
    [incident({ game: 7 }), "Active and responding", "Move e2e4 at ply 12"],
    [incident({ game: 8 }), "Game ended", "No successful move response is available"],
    [incident({ game: 3 }), "No longer active", "No successful move response is available"],
    [incident({ game: null }), "Tournament-level incident", "No successful move response is available"],
  ];
  for (const [inc, state, response] of cases) {
    assert.equal(facts(inc)["Process state"], state, String(inc.game));
    assert.equal(facts(inc)["Last successful response"], response, String(inc.game));
  }
  const f = facts(incident({ game: null, engine: null, recovery_attempted: true, tournament_continues: false }));
  assert.deepEqual([f.Engine, f.Game, f.Tournament, f.Recovery, f.Code], ["—", "—", "Play stopped", "Attempt pending", "crash"]);

  const events = recentEventsHtml(incident({ recent_events: [
    { seq: 4, t_ms: 61000, kind: "engine_error", detail: "<b>x</b>" },
    { seq: 9, t_ms: 1000, kind: "game_ended", detail: "done" },
  ] }));
  assert.ok(events.indexOf("#9 · 1s active") < events.indexOf("#4 · 1m active"));
  assert.match(events, /engine_error — &lt;b&gt;x&lt;\/b&gt;/);
  assert.match(recentEventsHtml(incident()), /No structured source events retained\./);

  assert.equal(transcriptText({ available: true, truncated: true, text: "<b>x</b>\nbestmove" }), "… earlier transcript omitted …\n<b>x</b>\nbestmove");
  assert.equal(transcriptText({ available: true, truncated: false, text: "abc" }), "abc");
  assert.equal(transcriptText({ available: false }), "No debug transcript is available for this engine.");
});

test("metadata rows and the pause question", () => {
  const rows = Object.fromEntries(metadataRows({ game: 3, round: 2, white: "A", black: "B", turn: "black", ply: 5, last_move: null, white_clock_ms: 61000, black_clock_ms: 9500 }));
  assert.deepEqual(rows, {
    Game: "#3", Round: "2", White: "A", Black: "B", Position: "black to move", Ply: "5", "Last move": "—",
    "White clock": "1:01", "Black clock": "9.5s", State: "In progress",
  });
  assert.equal(Object.fromEntries(metadataRows({ game: 3, finished: true, result: "1-0", reason: "White mates" })).State, "1-0 White mates");

  assert.equal(pauseQuestion({ active_games: 1 }), "Pause after the current batch of 1 active game finishes?");
  assert.equal(pauseQuestion({ active_games: 2 }), "Pause after the current batch of 2 active games finishes?");
  assert.equal(pauseQuestion({ live: [{}, {}, {}] }), "Pause after the current batch of 3 active games finishes?");
  assert.equal(pauseQuestion({}), "Pause after the current batch of 0 active games finishes?");
});

// Plies of a real line from a position, with the side that moved.
function plies(fen, sans) {
  const chess = new Chess(fen);
  return sans.map((san) => {
    const side = chess.turn() === "w" ? "white" : "black";
    chess.move(san);
    return { san, side };
  });
}

test("Copy PGN reads back in chess.js and pgn-extract", { skip: Chess ? NO_PGN_EXTRACT : NO_ORACLE }, () => {
  const setUp = "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R b KQkq - 5 12";
  const initial = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
  const cases = [
    { name: "set-up, Black to move at 12", start_fen: setUp, sans: ["Bc5", "O-O", "d6"], result: null, begins: "12... Bc5 13. O-O d6 *" },
    { name: "initial position", start_fen: initial, sans: ["e4", "e5", "Nf3"], result: "1-0", begins: "1. e4 e5 2. Nf3 1-0" },
  ];
  // Names and their tag lines as PGN requires them.
  const names = [
    ["Plain", "Other", '[White "Plain"]', '[Black "Other"]'],
    ['Say "hi"', "Back\\slash", '[White "Say \\"hi\\""]', '[Black "Back\\\\slash"]'],
    ["Tab\there", 'q"\\"', '[White "Tab here"]', '[Black "q\\"\\\\\\""]'],
  ];
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "pgn-"));
  try {
    for (const c of cases) {
      for (const [white, black, whiteTag, blackTag] of names) {
        const review = { white, black, result: c.result, start_fen: c.start_fen, plies: plies(c.start_fen, c.sans) };
        const pgn = pgnText(review);
        const label = `${c.name} / ${white} / ${black}`;
        assert.equal(pgn.split("\n\n")[1], c.begins, label);
        assert.equal(pgn.includes("[SetUp"), c.start_fen !== initial, label);
        assert.deepEqual(pgn.split("\n").slice(0, 2), [whiteTag, blackTag], label);

        // chess.js 1.4 reads no escapes in tag values, so it gets the
        // position tags and the moves; pgn-extract below reads every tag.
        const chess = new Chess();
        const [tagText, movetext] = pgn.split("\n\n");
        const positionTags = tagText.split("\n").filter((t) => /^\[(SetUp|FEN|Result) /.test(t));
        chess.loadPgn(`${positionTags.join("\n")}\n\n${movetext}`);
        assert.deepEqual(chess.history(), c.sans, label);
        if (!/[\\"\t]/.test(white + black)) {
          chess.loadPgn(pgn);
          assert.deepEqual([chess.getHeaders().White, chess.getHeaders().Black], [white, black], label);
        }

        const file = path.join(dir, "game.pgn");
        fs.writeFileSync(file, `${pgn}\n`);
        // pgn-extract writes the game back with its tags as given and says
        // nothing on standard error unless something did not parse.
        const run = spawnSync(PGN_EXTRACT, ["-s", file], { encoding: "utf8" });
        assert.equal(run.status, 0, label);
        assert.equal(run.stderr, "", `${label}: ${run.stderr}`);
        const out = run.stdout;
        for (const tag of pgn.split("\n\n")[0].split("\n")) assert.ok(out.includes(tag), `${label}: ${tag} in ${out}`);
        for (const san of c.sans) assert.ok(out.includes(san), `${label}: ${san} in ${out}`);
      }
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
