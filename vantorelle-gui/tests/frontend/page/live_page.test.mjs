// The Live page in a real browser engine (headless Chromium) against a
// stand-in bridge: Boards, List and Focus over one selection, filters,
// the finished game held for ten seconds, pane moves, presets, splitter
// keys, the run panel and hostile engine texts. One browser start.

import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { createServer } from "node:http";
import { extname, join, normalize } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
const frontend = fileURLToPath(new URL("../../../frontend/", import.meta.url));
const chromium = ["/usr/bin/chromium", "/usr/bin/chromium-browser"].find(existsSync);
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };

function serve() {
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, "http://x").pathname);
    if (path === "/" || path === "/index.html") {
      const html = readFileSync(join(frontend, "index.html"), "utf8").replace(
        '<script type="module" src="app.js"></script>',
        '<script src="/__test/live_bridge.js"></script><script type="module" src="app.js"></script>' +
          '<script type="module" src="/__test/live_scenario.js"></script>');
      res.writeHead(200, { "content-type": "text/html" });
      res.end(html);
      return;
    }
    const file = path.startsWith("/__test/") ? join(here, normalize(path.slice(8))) : join(frontend, normalize(path));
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

// Virtual time lets the ten-second hold pass at once.
function dumpDom(url) {
  return new Promise((resolve, reject) => {
    execFile(chromium, ["--headless", "--no-sandbox", "--disable-gpu", "--window-size=1440,900",
      "--virtual-time-budget=40000", "--run-all-compositor-stages-before-draw", "--dump-dom", url], { timeout: 60000, maxBuffer: 1 << 24 },
    (error, stdout) => (error ? reject(error) : resolve(stdout)));
  });
}

const unescape = (t) => t.replace(/&lt;/g, "<").replace(/&gt;/g, ">").replace(/&quot;/g, '"').replace(/&#39;/g, "'").replace(/&amp;/g, "&");

test("the Live page driven in a browser", { skip: chromium ? false : "chromium is not installed" }, async () => {
  const server = await serve();
  let dom;
  try {
    dom = await dumpDom(`http://127.0.0.1:${server.address().port}/index.html`);
  } finally {
    server.close();
  }
  const match = dom.match(/<pre id="results">([^<]*)<\/pre>/);
  assert.ok(match, "the scenario ran to its end");
  const obs = JSON.parse(unescape(match[1]));
  const errors = Object.keys(obs).filter((k) => k.endsWith(": error"));
  assert.deepEqual(errors.map((k) => `${k} ${obs[k]}`), []);

  const hostile = '<img src=x onerror="window.__injected=1">';
  const quoted = `"'><b>x`;
  const expected = {
    cards: 8,
    count: "12 games · first 8 boards shown",
    selectedCards: ["1"],
    boardLabels: [
      "Game 1: Stockfish 15.1 versus Fairy-Max 5.0b. black to move. Last move e2e4.",
      `Game 2: Fairy-Max 5.0b versus ${hostile}. white to move. Last move e2e4.`,
      `Game 3: ${hostile} versus ${quoted}. black to move. Last move e2e4.`,
      `Game 4: ${quoted} versus Stockfish 15.1. white to move. Last move e2e4.`,
    ],
    pickerOptions: ["#1 Stockfish 15.1 vs Fairy-Max 5.0b", `#2 Fairy-Max 5.0b vs ${hostile}`, `#3 ${hostile} vs ${quoted}`,
      `#4 ${quoted} vs Stockfish 15.1`],
    filterLabel: "No active filters",
    // With no selection the first game is taken without an extra request.
    firstSnapshotArgs: [{ selectedGame: null }, { selectedGame: 1 }],
    timeTroubleCards: ["2"],
    timeTroubleCount: "1 of 12 games",
    timeTroubleLabel: "1 active filters",
    filterActive: true,
    openingCards: ["3"],
    noMatch: "No live games match the current filters.",
    storedRound: "3",
    afterClear: { search: "x", opening: "", warning: false, storedSearch: "x", storedOpening: null },
    viewAfterClick: "focus",
    selectedAfterClick: "2",
    snapshotAfterClick: { selectedGame: 2 },
    focusPanes: ["board", "engine", "analysis"],
    focusHandles: ["Move Board pane", "Move Engine summary pane", "Move Analysis pane"],
    splitters: [["Resize side-by-side Focus panes", "vertical", "52"], ["Resize stacked Focus panes", "horizontal", "36"]],
    review: "Walk this game move by move",
    duel: true,
    analytics: true,
    presetState: "Balanced preset",
    afterArrow: ["engine", "board", "analysis"],
    afterArrowState: ["Custom layout", true],
    storedAfterArrow: "split",
    focusKept: true,
    pending: ["board", "true"],
    afterClickMove: { type: "split", axis: "y", ratio: 0.356, a: { type: "pane", key: "engine" },
      b: { type: "split", axis: "x", ratio: 0.5, a: { type: "pane", key: "board" }, b: { type: "pane", key: "analysis" } } },
    compactState: "Compact preset",
    compactAxis: "y",
    splitterKey: ["48", "56"],
    afterReset: ["Balanced preset", null],
    scroll: [true, true],
    listRows: 12,
    listHead: ["Game", "Round", "White", "White clock", "Black", "Black clock", "Move", "Evaluation", "Depth", "Last move", "Status"],
    listSelected: [["2", "true"]],
    hostileCell: hostile,
    // rows kept (the test's marks survive), the finished game's row gone
    listAfter: Array.from({ length: 11 }, (_, i) => [String(i + 1), `m${i + 1}`]),
    row5: ["99", "g1f3"],
    focusAfterReorder: "2",
    spaceSelect: ["3", "true", "3", true],
    enterView: "focus",
    retainedPicker: ["#1", "#2", "#4", "#5", "#6", "#7", "#8", "#9", "#10", "#11", "#3"],
    retainedHead: "1-0 checkmate",
    retainedGame: "3",
    afterHold: ["1", false],
    facts: ["Event", `Live ${hostile}`, "Format", "round-robin", "Seed", "42", "Games", "3 / 24",
      "A score", "3 - 1 - 2  (66.7%)", "Ptnml(0-2)", "[0, 1, 1, 1, 0]"],
    sprt: [false, "3.20", "100%", true, "H0 -2.94", "H1 2.94"],
    problems: [40, "problem 44", "assertive"],
    emptyPaused: "Tournament paused. Resume to start the next game.",
    pickerHidden: true,
    injected: null,
    images: 0,
  };
  for (const [k, v] of Object.entries(expected)) assert.deepEqual(obs[k], v, k);
  assert.equal(obs.splitterEnd[0], obs.splitterEnd[1], "End takes the splitter to its maximum");
});
