// The game review overlay and the analytics element in a real browser engine
// (headless Chromium) against a stand-in bridge serving real engine games:
// opening from the finished list, keys, autoplay, flip, the focus cycle,
// focus given back, a failing review, a game in progress reopened, outside
// texts shown literally; the analytics panel's choice, cursors and cache.

import assert from "node:assert/strict";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import { FAILURE, fixtureData, HOSTILE } from "./review_data.mjs";
import { CHROMIUM, dumpDom, results, servePage } from "../support/page_server.mjs";

// {square: letter} of a FEN's placement, worked out here on its own.
function placement(fen) {
  const out = {};
  fen.split(" ")[0].split("/").forEach((rank, r) => {
    let f = 0;
    for (const ch of rank) {
      if (/\d/.test(ch)) f += Number(ch);
      else out["abcdefgh"[f++] + (8 - r)] = ch;
    }
  });
  return out;
}
const pieces = (squares) => Object.fromEntries(squares.filter(([, pc]) => pc).map(([sq, pc]) => [sq, pc]));
const uciSquares = (uci) => [uci.slice(0, 2), uci.slice(2, 4)].sort();

test("the review overlay and the analytics element driven in a browser", { skip: CHROMIUM ? false : "chromium is not installed" }, async () => {
  const data = fixtureData();
  const server = await servePage({
    before: ["/__test/review_bridge.js"],
    after: ["/__test/review_scenario.js"],
    files: { "/__reviews.json": JSON.stringify(data) },
    testDir: fileURLToPath(new URL(".", import.meta.url)),
  });
  let dom;
  try {
    dom = await dumpDom(`http://127.0.0.1:${server.address().port}/index.html`, { budgetMs: 120000 });
  } finally {
    server.close();
  }
  const obs = results(dom);
  assert.ok(obs, "the scenario wrote its observations");
  assert.deepEqual(Object.keys(obs).filter((k) => k.endsWith(": error")).map((k) => `${k} ${obs[k]}`), []);
  assert.equal(obs.done, true, "the scenario ran to its end");

  const g = data.games[data.walkGame];
  const n = g.plies.length;
  const fenAt = (idx) => (idx === 0 ? g.start_fen : g.plies[idx - 1].fen);
  assert.equal(obs.obsoletePanelKey, null, "the obsolete panel key is gone after start-up");
  assert.equal(obs.overlayHiddenAtLoad, true);

  // Opened at the last position, focus on Close.
  assert.equal(obs.open.idx, n);
  assert.equal(obs.open.max, n);
  assert.deepEqual(obs.open.disabled, ["rv-next", "rv-last"]);
  assert.equal(obs.open.title, `Game ${g.game} · round ${g.round} — ${g.white} vs ${g.black}`);
  assert.equal(obs.open.result, `${g.result} ${g.reason}`);
  assert.equal(obs.openFocus, "rv-close");
  assert.deepEqual(obs.open.current, [String(n)]);
  const last = g.plies[n - 1];
  assert.equal(obs.open.label, `Game ${g.game}: ${g.white} versus ${g.black}. ${last.side === "white" ? "White" : "Black"} played ${last.san}.`);
  assert.deepEqual(pieces(obs.openSquares), placement(last.fen));
  assert.deepEqual(obs.openMarked, uciSquares(last.uci));

  // Keys: every visited position drawn from its FEN, the last move marked.
  const visits = { home: 0, right3: 3, left: 2, end: n };
  for (const [name, idx] of Object.entries(visits)) {
    const v = obs.visited[name];
    assert.equal(v.idx, idx, name);
    assert.deepEqual(pieces(v.squares), placement(fenAt(idx)), `${name}: the board`);
    assert.deepEqual(v.marked, idx === 0 ? [] : uciSquares(g.plies[idx - 1].uci), `${name}: the last move`);
    assert.equal(v.squares[0][0], "a8", `${name}: White at the bottom`);
  }
  assert.equal(obs.visited.home.info, "Opening position");
  assert.deepEqual(obs.visited.home.disabled, ["rv-first", "rv-prev"]);
  assert.deepEqual(obs.visited.home.current, []);
  assert.equal(obs.otherKeyPrevented, false, "other keys are left alone");

  // Autoplay.
  assert.equal(obs.autoStart.idx, 0, "autoplay from the end starts at the opening position");
  assert.equal(obs.autoStart.play, "Stop");
  assert.equal(obs.autoStart.pressed, "true");
  assert.deepEqual([obs.autoOne, obs.autoTwo], [1, 2]);
  assert.equal(obs.autoStopped.idx, 3, "an arrow stops autoplay and moves on by one");
  assert.equal(obs.autoStopped.play, "Auto");
  assert.equal(obs.autoStopped.pressed, "false");
  assert.equal(obs.autoAfterStop, 3);
  assert.equal(obs.autoToEnd.idx, n);
  assert.equal(obs.autoToEnd.play, "Auto", "autoplay ends at the last position");

  // Flip.
  assert.equal(obs.flipped.squares[0][0], "h1");
  assert.equal(obs.flipped.squares[63][0], "a8");
  assert.deepEqual(pieces(obs.flipped.squares), placement(last.fen));
  assert.deepEqual(obs.flipped.marked, uciSquares(last.uci));
  assert.equal(obs.unflipped, "a8");

  // The focus cycle stays in the dialog over its enabled controls.
  assert.deepEqual(obs.tabOrder, ["rv-slider", "rv-first", "rv-prev", "rv-play", "rv-flip", "rv-close", "rv-slider", "rv-first"]);
  assert.equal(obs.shiftTabFromFirst, "rv-play");
  assert.equal(obs.focusInside, true);

  // Slider, move list and buttons.
  assert.equal(obs.slider, 10);
  assert.equal(obs.arrowInSliderPrevented, false, "the slider keeps its own arrows");
  assert.equal(obs.moveClick.idx, 5);
  assert.deepEqual(obs.moveClick.current, ["5"]);
  assert.deepEqual(obs.lastButton, ["rv-next", "rv-last"]);
  assert.equal(obs.firstButton.idx, 0);

  // Closing gives the focus back to the row that opened the overlay.
  assert.equal(obs.closedByEscape, true);
  assert.equal(obs.focusBack, true);
  assert.equal(obs.closedByBackdrop, true);
  assert.equal(obs.closedByButton, true);

  // Outside texts stay text.
  const h = data.games[data.hostileGame];
  assert.equal(obs.hostile.title, `Game 50 · round ${h.round} — ${HOSTILE} vs ${h.black}`);
  assert.equal(obs.hostile.result, "1-0 <i>adjudication</i>");
  assert.ok(obs.hostile.label.startsWith(`Game 50: ${HOSTILE} versus`));
  assert.ok(obs.hostile.info.includes(h.plies[h.plies.length - 1].san));
  assert.equal(obs.injected, 0);
  assert.ok(obs.hostileMoves.startsWith(`${h.start_fen.split(" ")[5]}…`), "a start with Black to move");

  // A game in progress, reopened after more moves.
  assert.equal(obs.liveFirst.result, "in progress");
  assert.equal(obs.liveFirst.idx, 10);
  assert.equal(obs.liveLater.idx, 16);
  assert.equal(obs.liveLater.max, 16);

  // A failing review opens nothing and shows the back end's text.
  assert.equal(obs.failureToast, FAILURE);
  assert.equal(obs.failureOpened, false);

  // The analytics element.
  const a = data.analyticsGame;
  assert.deepEqual(obs.alytxStart.pressed, ["depth"], "the stored panel");
  assert.deepEqual(obs.alytxStart.shown, ["depth"]);
  assert.equal(obs.alytxStart.role, "img");
  assert.equal(obs.alytxStart.label, `Depth chart for game ${a.game}, 30 plies; latest depth ${a.series[29].depth}.`);
  assert.equal(obs.alytxStart.svgs, 1, "only the chosen chart is drawn");
  assert.deepEqual(obs.alytxPv.pressed, ["pv"]);
  assert.equal(obs.alytxPv.stored, "pv");
  assert.deepEqual(obs.alytxPv.shown, ["pv"]);
  assert.equal(obs.alytxPv.role, "region");
  assert.equal(obs.alytxPv.label, `Principal variations for game ${a.game}.`);
  assert.deepEqual(obs.alytxPv.positions, ["8/8", "8/8"]);
  assert.deepEqual(obs.alytxCursor.positions, ["6/8", "2/8"]);
  assert.deepEqual(obs.alytxCursor.current, [a.white_pv.tokens[5], a.black_pv.tokens[1]]);
  assert.equal(obs.alytxCursor.cardClicks, 0, "clicks stay inside the analytics element");
  assert.equal(obs.alytxSame, true, "the same element while the game has no new ply");
  assert.deepEqual(obs.alytxNew, { differs: true, positions: ["8/8", "8/8"], pressed: ["pv"] });
  assert.deepEqual(obs.boardEl, { role: "img", label: "Chess position", squares: 64 });
  assert.equal(obs.bodyBoard, "brown");
  assert.equal(obs.symbols, 12);
});
