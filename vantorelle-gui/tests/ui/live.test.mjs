// The Live workspace on a real run: a four-engine round robin started from
// the command line, two of the engines and the opening file with hostile
// names (Fairy-Max cannot start from the file's positions: its games end at
// once and its failures fill "Engine problems"). Boards follow the snapshots square by square, the selection moves
// into Focus, List rows are patched in place and lose finished games, the
// keyboard selects and opens, the Focus panes move by keys,
// and the layout survives a reload of the page; screenshots are probed for the board's
// colours.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

import { Keys, uiTest, useApp, waitFor } from "./harness.mjs";

const HOSTILE = "<img src=x onerror=\"window.__injected=1\">";
const QUOTED = `"'><b>x`;
const OPENINGS = "<img src=x onerror=1>.epd";

const toml = (openings) => `schema-version = 2
event = "Live window test"
format = "round-robin"
games = 2
seed = 7
concurrency = 4

[openings]
file = ${JSON.stringify(openings)}
order = "sequential"

[each]
tc = "10+0.1"

[[engine]]
name = "Stockfish"
cmd = "/usr/games/stockfish"
[engine.option]
Hash = 16
Threads = 1

[[engine]]
name = "Fairy-Max"
cmd = "/usr/games/fairymax"
proto = "cecp"

[[engine]]
name = ${JSON.stringify(HOSTILE)}
cmd = "/usr/games/stockfish"
[engine.option]
Hash = 16
Threads = 1

[[engine]]
name = ${JSON.stringify(QUOTED)}
cmd = "/usr/games/toga2"
`;

// The run's pace decides what is on screen when, and on a machine loaded
// by parallel builds the file has run past CTest's limit: it runs only when
// VT_UI_LIVE=1 is set (about a minute on a quiet machine).
const enabled = process.env.VT_UI_LIVE === "1";
const SKIP = enabled ? false : "set VT_UI_LIVE=1 to run the Live window test";
const liveTest = (name, fn) => uiTest(name, fn, { skip: SKIP });

const app = !enabled ? null : useApp({
  prepare: (a) => {
    const epd = path.join(a.scratch, OPENINGS);
    fs.copyFileSync(path.join(process.env.VT_EXAMPLES ?? "examples", "openings.epd"), epd);
    const file = path.join(a.scratch, "live.toml");
    fs.writeFileSync(file, toml(epd));
    a.options.args = [file, "-r"];
    const data = path.join(a.dataHome, "org.vantorelle.Vantorelle");
    fs.mkdirSync(data, { recursive: true });
    fs.writeFileSync(path.join(data, "lifecycle.json"), JSON.stringify({ onboarding_completed: true }));
  },
});

const key = async (...keys) => {
  await app.driver.actions([{ type: "key", id: "keyboard", actions: keys.flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]) }]);
  await app.driver.request("DELETE", app.driver.sessionPath("/actions"));
};

// Each card's squares next to the snapshot the page drew them from, read in
// one go so both belong to the same render.
const CARDS = `
  return import("./js/shell.js").then(({ state }) => {
    const snap = state.lastSnap;
    const box = (n) => { const r = n.getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height }; };
    return {
      selected: state.selectedGame,
      view: localStorage.getItem("arb-live-view"),
      cards: [...document.querySelectorAll("#live-boards .game-card")].map((c) => ({
        game: Number(c.dataset.game),
        sel: c.classList.contains("sel"),
        names: [...c.querySelectorAll(".gc-name")].map((n) => n.textContent),
        label: c.querySelector(".board-wrap")?.getAttribute("aria-label"),
        squares: [...c.querySelectorAll(".sq")].map((s) => [s.dataset.sq, s.dataset.pc ?? null]),
        boxes: Object.fromEntries([...c.querySelectorAll(".sq")].map((s) => [s.dataset.sq, box(s)])),
        fen: (snap.live ?? []).find((g) => g.game === Number(c.dataset.game))?.fen ?? null,
        last: (snap.live ?? []).find((g) => g.game === Number(c.dataset.game))?.last_move ?? "",
      })),
      picker: [...document.querySelectorAll("#live-game-picker option")].map((o) => o.textContent),
      injected: window.__injected ?? null,
      injectedNodes: document.querySelectorAll("#page-run img, #page-run b").length,
    };
  });`;
const cards = () => app.driver.executeAsync(`const done = arguments[0]; (async () => { ${CARDS} })().then(done, (e) => done({ error: String(e) }));`);

function placement(fen) {
  const out = {};
  fen.split(" ")[0].split("/").forEach((row, r) => {
    let f = 0;
    for (const ch of row) {
      if (/[1-8]/.test(ch)) f += Number(ch);
      else out["abcdefgh"[f++] + (8 - r)] = ch;
    }
  });
  return out;
}
const pieces = (squares) => Object.fromEntries(squares.filter(([, pc]) => pc).map(([sq, pc]) => [sq, pc]));

const hex = (h) => [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16));
const COLOURS = { brown: [hex("#f0d9b5"), hex("#b58863")], green: [hex("#ebecd0"), hex("#779556")] };

// An unmarked, empty square's colour against the theme's.
function probeSquare(png, card, theme, other) {
  const taken = { ...placement(card.fen), ...placement(other.fen) };
  const marks = `${card.last}${other.last}`;
  const sq = Object.keys(card.boxes).find((s) => !taken[s] && !marks.includes(s) && !/[18]/.test(s[1]) && !/[ah]/.test(s[0]));
  const b = card.boxes[sq];
  const got = png.region({ x: b.x + b.width * 0.3, y: b.y + b.height * 0.3, width: b.width * 0.4, height: b.height * 0.4 }).mean;
  const dark = ("abcdefgh".indexOf(sq[0]) + Number(sq[1])) % 2 === 1;
  const want = COLOURS[theme][dark ? 1 : 0];
  const off = Math.max(...want.map((c, i) => Math.abs(c - got[i])));
  // a last-move mark tints the square; only a plain square is compared
  return { sq, off, got: got.slice(0, 3).map(Math.round), want };
}

// Boards redraw with every snapshot: a probe counts only when the card read
// before and after the screenshot stands at the same place with the same
// position.
async function probeTheme(theme) {
  let last;
  for (let i = 0; i < 6; i++) {
    const a = await cards();
    const png = await app.screenshot(`live-boards-${theme}`);
    const b = await cards();
    const card = a.cards.find((c) => c.fen && c.boxes.d4?.y + c.boxes.d4?.height < png.height);
    const same = card && b.cards.find((c) => c.game === card.game && c.fen && JSON.stringify(c.boxes) === JSON.stringify(card.boxes));
    if (!same) continue;
    last = probeSquare(png, card, theme, same);
    if (last.off <= 10) return;
  }
  assert.fail(last ? `${theme} ${last.sq}: ${last.got} is not ${last.want}` : `${theme}: no steady board to probe`);
}

function checkCards(v) {
  assert.ok(!v.error, v.error);
  for (const c of v.cards) {
    if (c.fen) assert.deepEqual(pieces(c.squares), placement(c.fen), `game ${c.game} drawn from its snapshot`);
  }
}

liveTest("Boards follow the run and show outside texts literally", async () => {
  const { driver } = app;
  const first = await waitFor(async () => { const v = await cards(); return v.cards?.length >= 3 && v; },
    { timeoutMs: 30_000, what: "live boards" });
  const seen = new Set();
  checkCards(first);
  assert.equal(first.view, "grid");
  const sel = first.cards.filter((c) => c.sel).map((c) => c.game);
  assert.deepEqual(sel, [first.selected]);

  // The squares change between snapshots and always equal the snapshot's.
  const before = JSON.stringify(first.cards.map((c) => c.squares));
  const later = await waitFor(async () => { const v = await cards(); checkCards(v); return JSON.stringify(v.cards.map((c) => c.squares)) !== before && v; },
    { timeoutMs: 20_000, what: "moves on the boards" });

  // Every engine, the hostile ones too, shows up literally in some round.
  const shown = await waitFor(async () => {
    const v = await cards();
    checkCards(v);
    for (const c of v.cards) for (const n of c.names) seen.add(n);
    for (const t of v.picker) if (t.includes(HOSTILE)) seen.add("picker");
    for (const c of v.cards) if (c.label.includes(`${HOSTILE} versus`) || c.label.includes(`versus ${HOSTILE}`)) seen.add("label");
    assert.equal(v.injected, null);
    assert.equal(v.injectedNodes, 0);
    return [HOSTILE, QUOTED, "picker", "label"].every((n) => seen.has(n)) && v;
  }, { timeoutMs: 40_000, what: `both hostile names (seen ${[...seen].join(" | ")})` });
  assert.ok(shown);
  assert.equal(later.injected, null);
  assert.equal(later.injectedNodes, 0);
  const openingFilter = await driver.execute(`
    const o = document.getElementById("live-opening-filter");
    o.value = ${JSON.stringify(OPENINGS)}; o.dispatchEvent(new Event("input"));
    const out = document.getElementById("live-count").textContent;
    o.value = ""; o.dispatchEvent(new Event("input"));
    return [out, document.querySelectorAll("#page-run img").length];`);
  assert.equal(openingFilter[1], 0);

  await probeTheme("brown");
  await driver.execute(`const s = document.getElementById("live-board-colors"); s.value = "green"; s.dispatchEvent(new Event("change"));`);
  await probeTheme("green");
  assert.equal(await driver.execute(`return localStorage.getItem("arb-board");`), "green");

  // A click on a card selects it and opens Focus.
  const target = (await cards()).cards.find((c) => !c.sel);
  // cards are redrawn with every snapshot: the click goes through the page
  await driver.execute(`document.querySelector('#live-boards .game-card[data-game="${target.game}"] .gc-head').click();`);
  const focused = await waitFor(async () => { const v = await cards(); return v.view === "focus" && v; }, { what: "Focus view" });
  assert.equal(focused.selected, target.game);
  assert.equal(focused.cards[0].game, target.game);
  await app.screenshot("live-focus");
});

const LAYOUT = `return {
  stored: localStorage.getItem("arb-live-focus-layout-v2"),
  state: document.getElementById("live-focus-preset-state").textContent,
  panes: [...document.querySelectorAll("#live-boards .focus-pane")].map((p) => p.dataset.pane),
  drop: document.querySelector(".focus-drop")?.textContent ?? null,
  splitters: [...document.querySelectorAll("#live-boards .focus-splitter")].map((s) => s.getAttribute("aria-valuenow")),
};`;

liveTest("Focus panes move by keys, presets apply, and the layout survives a reload", async () => {
  const { driver } = app;
  const layout = () => driver.execute(LAYOUT);
  await driver.click(await driver.find('[role="tab"][data-page="run"]'));
  await waitFor(async () => (await layout()).panes.length === 3, { timeoutMs: 30_000, what: "the Focus workspace" });
  assert.equal((await layout()).state, "Balanced preset");
  assert.ok(await driver.execute(`return !!document.querySelector('.focus-pane[data-pane="engine"] .duel') && !!document.querySelector('.focus-pane[data-pane="analysis"] .alytx');`));

  for (const panel of ["eval", "depth", "time", "speed", "pv"]) {
    await driver.execute(`document.querySelector('.focus-pane[data-pane="analysis"] .alytx-sel button[data-panel="${panel}"]').click();`);
    await app.screenshot(`live-focus-${panel}`);
  }

  await driver.execute(`const s = document.getElementById("live-focus-preset"); s.value = "balanced"; s.dispatchEvent(new Event("change"));`);
  // A moved layout survives a reload.
  await driver.execute(`const h = document.querySelector('.focus-pane[data-pane="engine"] .focus-handle'); h.focus();`);
  await key(Keys.ARROW_LEFT);
  const custom = await waitFor(async () => { const v = await layout(); return v.state === "Custom layout" && v; }, { what: "the pane moved by a key" });
  assert.deepEqual(JSON.parse(custom.stored), {
    type: "split", axis: "x", ratio: 0.52,
    a: { type: "split", axis: "x", ratio: 0.5, a: { type: "pane", key: "engine" }, b: { type: "pane", key: "board" } },
    b: { type: "pane", key: "analysis" },
  });
  // The page loaded afresh reads the layout as at start-up.
  await driver.refresh();
  await waitFor(async () => driver.execute(`return document.readyState === "complete";`), { what: "the reloaded page" });
  await driver.click(await driver.find('[role="tab"][data-page="run"]'));
  const restored = await waitFor(async () => { const v = await layout(); return v.panes.length === 3 && v; }, { timeoutMs: 30_000, what: "Focus after the reload" });
  assert.equal(restored.stored, custom.stored);
  assert.equal(restored.state, "Custom layout");

  for (const [preset, text] of [["board-first", "Board first preset"], ["analysis-first", "Analysis first preset"], ["compact", "Compact preset"], ["balanced", "Balanced preset"]]) {
    await driver.execute(`const s = document.getElementById("live-focus-preset"); s.value = ${JSON.stringify(preset)}; s.dispatchEvent(new Event("change"));`);
    assert.equal((await layout()).state, text);
    await app.screenshot(`live-focus-preset-${preset}`);
  }

  // Reset layout: balanced, the stored keys gone.
  await driver.execute(`document.getElementById("live-view-button").click(); document.getElementById("live-reset-layout").click();`);
  const reset = await layout();
  assert.equal(reset.state, "Balanced preset");
  assert.equal(reset.stored, null);
});

liveTest("List rows are patched in place and lose finished games; the keyboard selects and opens", async () => {
  const { driver } = app;
  await driver.click(await driver.find('[role="tab"][data-page="run"]'));
  await driver.click(await driver.find('#live-view-buttons [data-view="list"]'));
  const rows = () => driver.execute(`return [...document.querySelectorAll("#live-list tbody tr.live-row")].map((r) => [Number(r.dataset.game), r.dataset.mark ?? null, r.getAttribute("aria-selected")]);`);
  await waitFor(async () => (await rows()).length >= 2, { what: "list rows" });
  const marked = await driver.execute(`const rows = [...document.querySelectorAll("#live-list tbody tr.live-row")];
    for (const r of rows) r.dataset.mark = "m" + r.dataset.game; return rows.map((r) => Number(r.dataset.game));`);
  await app.screenshot("live-list");
  const problems = await driver.execute(`return [document.getElementById("run-problems").hidden, [...document.querySelectorAll("#run-problems-list li")].map((l) => l.textContent)];`);
  assert.equal(problems[0], false);
  assert.ok(problems[1].some((t) => t.includes("Fairy-Max")), problems[1].join(" | "));
  let seenRows = [];
  const after = await waitFor(async () => {
    const now = await rows();
    seenRows = now;
    return marked.some((g) => !now.some(([n]) => n === g)) && now;
  }, { timeoutMs: 60_000, what: "a listed game to finish" }).catch((e) => {
    throw new Error(`${e.message}: marked ${marked}, rows ${JSON.stringify(seenRows)}`);
  });
  for (const [game, mark] of after) {
    if (marked.includes(game)) assert.equal(mark, `m${game}`, `row of game ${game} kept`);
  }

  // Keyboard only: Space selects a row, Enter opens Focus.
  const pick = after.find(([, , selected]) => selected !== "true") ?? after[0];
  await driver.execute(`document.querySelector('#live-list tr[data-game="${pick[0]}"]').focus();`);
  await key(" ");
  const selected = await waitFor(async () => (await rows()).find(([g, , s]) => g === pick[0] && s === "true"), { what: "the row selected" });
  assert.ok(selected);
  assert.equal(await driver.execute(`return document.getElementById("live-game-picker").value;`), String(pick[0]));
  await driver.execute(`document.querySelector('#live-list tr[data-game="${pick[0]}"]').focus();`);
  await key(Keys.ENTER);
  await waitFor(async () => (await driver.execute(`return localStorage.getItem("arb-live-view");`)) === "focus", { what: "Focus by Enter" });
});
