// The Setup page in a real browser engine (headless Chromium) against a
// stand-in bridge: cards probed once per command, engine texts shown as
// text, benching, availability reasons, the roster, parameter help, and the
// form built from the page equal to the pure mapping for the core's
// tournament-file fixtures. One browser start for the whole scenario.

import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { createServer } from "node:http";
import { extname, join, normalize } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
const frontend = fileURLToPath(new URL("../../../frontend/", import.meta.url));
const fixtures = fileURLToPath(new URL("../../../../vantorelle-core/tests/testdata/config/", import.meta.url));
const chromium = ["/usr/bin/chromium", "/usr/bin/chromium-browser"].find(existsSync);

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".mjs": "text/javascript", ".css": "text/css", ".json": "application/json" };

function serve() {
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, "http://x").pathname);
    let file;
    if (path === "/" || path === "/index.html") {
      const html = readFileSync(join(frontend, "index.html"), "utf8").replace(
        '<script type="module" src="app.js"></script>',
        '<script src="/__test/fake_bridge.js"></script><script type="module" src="app.js"></script>' +
          '<script type="module" src="/__test/setup_scenario.js"></script>');
      res.writeHead(200, { "content-type": "text/html" });
      res.end(html);
      return;
    }
    if (path.startsWith("/__test/")) file = join(here, normalize(path.slice(8)));
    else if (path.startsWith("/__fixtures/")) file = join(fixtures, normalize(path.slice(12)));
    else file = join(frontend, normalize(path));
    if (!existsSync(file)) {
      res.writeHead(404);
      res.end("not found");
      return;
    }
    res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
    res.end(readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

function dumpDom(url) {
  return new Promise((resolve, reject) => {
    execFile(chromium, ["--headless", "--no-sandbox", "--disable-gpu", "--window-size=1440,900",
      "--virtual-time-budget=20000", "--dump-dom", url], { timeout: 60000, maxBuffer: 1 << 24 },
    (error, stdout) => (error ? reject(error) : resolve(stdout)));
  });
}

test("the Setup page driven in a browser", { skip: chromium ? false : "chromium is not installed" }, async () => {
  const server = await serve();
  let dom;
  try {
    dom = await dumpDom(`http://127.0.0.1:${server.address().port}/index.html`);
  } finally {
    server.close();
  }
  const match = dom.match(/<pre id="results">([^<]*)<\/pre>/);
  assert.ok(match, "the scenario ran to its end");
  const text = match[1].replace(/&lt;/g, "<").replace(/&gt;/g, ">").replace(/&quot;/g, '"').replace(/&amp;/g, "&");
  const obs = JSON.parse(text);
  const errors = Object.keys(obs).filter((k) => k.endsWith(": error"));
  assert.deepEqual(errors.map((k) => `${k} ${obs[k]}`), []);

  const hostile = '<img src=x onerror="window.__injected=1">';
  const expected = {
    startCards: 2,
    startTitle: "Engine 1 — pick an executable; it is probed automatically",
    pairingEngineAtLoad: "",
    dirtyAtLoad: false,
    stockfishProbes: 1,
    pickerTitle: "Choose an engine executable",
    stockfishName: "Stockfish 15.1",
    stockfishTitle: "Stockfish 15.1 (uci)",
    hash: ["number", "1", "33554432", "16", "Hash (1–33554432)"],
    ponder: "checkbox",
    buttonControls: 0,
    overheadLabel: "Move Overhead",
    dirtyAfterProbe: true,
    hostnameTitle: "✗ not a valid engine: could not start /etc/hostname: Permission denied (os error 13)",
    hostnameError: true,
    hostnameProbes: 2,
    hostnameKept: "/etc/hostname",
    fakeTitle: `Fake ${hostile} (uci)`,
    fakeName: `Fake ${hostile}`,
    comboValues: ["Solid", "Normal", "<b>Risky</b>"],
    fakeButtons: 0,
    hostileLabel: hostile,
    hostileValue: '"quoted" <i>x</i>',
    injected: 0,
    complianceEmpty: "Choose an engine executable first.",
    complianceCallsAfterEmpty: 0,
    complianceStockfish: "✓ UCI compliant (2 checks, 1 warning(s)). Benchmark: 1234567 nodes, 890000 nps.",
    fairymaxTitle: "Fairy-Max 5.0b (cecp)",
    complianceFairymax: "✗ UCI compliance failed: handshake: no answer to uci.",
    complianceArgs: [
      { cmd: "/usr/games/stockfish", dir: null, args: [], benchmark: true },
      { cmd: "/usr/games/fairymax", dir: null, args: [], benchmark: false },
    ],
    profileToast: "Saved engine profile “Fast SF”.",
    profileSelected: "Fast SF",
    profileSaved: { kind: "engine", name: "  Fast SF  ", value: { cmd: "/usr/games/stockfish", name: "Stockfish 15.1" } },
    profileAppliedName: "Stockfish 15.1",
    profileDeleteToast: "Deleted engine profile “Fast SF”.",
    profileChoicesAfterDelete: [""],
    loadedBeforeProbe: { Hash: 64, NoSuchOption: 3 },
    loadedAfterProbe: {
      cmd: "/usr/games/stockfish", name: "Stockfish 15.1", args: ["--x", "a b"], option: { Hash: 64 },
      env: { NNUE: "1" }, init: ["setoption name X value 1"], restart: "on",
    },
    loadedArgsField: '--x "a b"',
    droppedLine: "Not declared by this engine, so not sent: NoSuchOption.",
    probeArgs: { cmd: "/usr/games/stockfish", dir: null, proto: "auto", args: ["--x", "a b"] },
    matchBenched: [false, false, true, true],
    matchBadges: ["Seat 1", "Seat 2", null, null],
    addEngineShown: false,
    benchedNote: "Benched — this format seats exactly two engines. Switching to a pool format restores it.",
    matchEngines: 2,
    gauntletBenched: 0,
    fourthKept: "Fourth",
    formatNote: "Recommended start: one seed faces the pool in two-game, colour-swapped encounters.",
    sprtBounds: ["0", "2"],
    sprtBlock: true,
    sprtBadges: ["Candidate", "Baseline"],
    sprtTyped: ["-1", "3"],
    sprtBuilt: { elo0: -1, elo1: 3, alpha: 0.05, beta: 0.05, "max-games": 20000, model: "logistic" },
    stReason: "Clear Time control to use a fixed time per move.",
    stValueKept: "",
    tcReason: "Clear Seconds per move to enter a session time control.",
    cardTcReason: "Clear Seconds per move before setting an engine time-control override.",
    tcWarnShown: true,
    tcWarnWithDepth: false,
    presetForTc: "180+2",
    pliesReason: "EPD/FEN positions have no move line to truncate.",
    seedsShown: false,
    seedsShownWhenAsked: true,
    seedsReasonShown: '"Only gauntlet uses challenger seeds."',
    swissPairingEngine: "",
    swissRounds: "3",
    swissByeReason: "FIDE Dutch pairing-allocated byes are worth one point.",
    pairingEnginePicked: "/usr/local/bin/bbpPairings",
    pairingEngineAfterReset: "",
    guidance: "Choose 3 engine executables. Names and options fill in automatically.",
    guidanceButton: "Choose engines",
    guidanceFocus: true,
    seedError: "Seed must be a whole number from 0 to 18446744073709551615.",
    seedProblems: [{ id: "c-seed", reason: "Seed must be a whole number from 0 to 18446744073709551615." }],
    seedBuilt: "18446744073709551615",
    seedErrorGone: true,
    helpNames: ["Help: Games per encounter", "Help: Seconds per move"],
    helpGames: "Number of games in each encounter. In paired play this should normally be even.",
    helpOption: "Engine UCI option “Hash”. Its type and default come from the probed engine.",
    helpCmd: "Path to the engine executable. Vantorelle probes it to detect the protocol and available options.",
    helpDuplicates: 0,
    helpAllVisible: true,
    helpHiddenWhenOff: 0,
    helpOnLaterCard: true,
    humanPlayers: 2,
    humanOpeningsShown: false,
    humanCardsShown: false,
    humanFormat: ["swiss", true],
    humanPlayersAgain: 2,
    pastedCount: "6 players",
    removeName: "Remove Bob",
    countAfterRemove: "5 players",
    humanSummary: "5 players",
    humanPlayersBuilt: [["Ann", 2100, "IM", "FRA", 123], ["Carl", 0, null, null, null], ["Dora", 0, null, null, null],
      ["Eve", 0, null, null, null], ["Fay", 0, null, null, null]],
    "roundTrip full.expected.json": true,
    "roundTrip every-key.expected.json": true,
    // Both carry an sprt table outside a two-engine match.
    "sprtWarn full.expected.json": true,
    "sprtWarn every-key.expected.json": true,
    // Stockfish declares Hash and Threads but not SyzygyPath or UCI_Chess960;
    // every-key's engine is no engine here, so its options stay as loaded.
    "dirtyAfterProbes full.expected.json": true,
    "dirtyAfterProbes every-key.expected.json": false,
  };
  const wrong = Object.entries(expected).filter(([key, value]) => JSON.stringify(obs[key]) !== JSON.stringify(value));
  assert.deepEqual(Object.fromEntries(wrong.map(([key]) => [key, obs[key]])), Object.fromEntries(wrong));
});
