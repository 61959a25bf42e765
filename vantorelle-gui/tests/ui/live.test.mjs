// The Live workspace on a real run: a four-engine round robin started from
// the command line, two of the engines and the opening file with hostile
// names (Fairy-Max cannot start from the file's positions: its games end at
// once and its failures fill "Engine problems"). Boards follow the snapshots
// square by square, a click selects and opens Focus, the selected game's end
// is held in Focus, List rows are patched in place and lose finished games,
// and the toolbar, view buttons, rows and picker work from the keyboard;
// screenshots are probed for the board's colours.
//
// The engines search to a fixed depth (Phalanx, which does not stop at one,
// on a short clock) and games are drawn after 60 moves, so a game lasts a
// few seconds; the run has more games than the file needs and the teardown
// stops it. Many rounds rather than more games per pairing spread the
// games that end at once among the others.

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
rounds = 30
seed = 7
concurrency = 4
maxmoves = 60

[openings]
file = ${JSON.stringify(openings)}
order = "sequential"

[each]
tc = "60+1"

[[engine]]
name = "Stockfish"
cmd = "/usr/games/stockfish"
depth = 6
[engine.option]
Hash = 16
Threads = 1

[[engine]]
name = "Fairy-Max"
cmd = "/usr/games/fairymax"
proto = "cecp"
depth = 4

[[engine]]
name = ${JSON.stringify(HOSTILE)}
cmd = "/usr/games/phalanx"
proto = "cecp"
# it searches on its clock whatever the depth: a short clock of its own
tc = "3+0.05"
depth = 4

[[engine]]
name = ${JSON.stringify(QUOTED)}
cmd = "/usr/games/toga2"
depth = 5
`;

const liveTest = uiTest;
const app = useApp({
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

const key = (...keys) =>
  app.driver.actions([{ type: "key", id: "keyboard", actions: keys.flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]) }]);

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

  // The colours are probed on boards held still: polling is suspended, so
  // the page shows the last real snapshot until it resumes.
  await driver.execute(`return import("./js/shell.js").then(({ suspendPolling }) => { suspendPolling(true); return true; });`);
  try {
    await probeTheme("brown");
    await driver.execute(`const s = document.getElementById("live-board-colors"); s.value = "green"; s.dispatchEvent(new Event("change"));`);
    await probeTheme("green");
  } finally {
    // resumed with a fresh snapshot drawn before anything reads the page
    await driver.execute(`return import("./js/shell.js").then(({ poll, suspendPolling }) => { suspendPolling(false); return poll().then(() => true); });`);
  }
  assert.equal(await driver.execute(`return localStorage.getItem("arb-board");`), "green");

  // A click on a card selects it and opens Focus.
  // the unselected game with the fewest moves (Fairy-Max's never start);
  // should its card be gone before the click, the next one is taken
  let target = null;
  for (let attempt = 0; attempt < 5 && !target; attempt++) {
    const games = (await waitFor(async () => {
      const v = await cards();
      const open = v.cards.filter((c) => !c.sel && !c.names.includes("Fairy-Max") && c.fen).sort((a, b) => a.squares.length - b.squares.length);
      return open.length > 0 && open;
    }, { timeoutMs: 30_000, what: "an unselected game in play" }));
    // cards are redrawn with every snapshot: the click goes through the page
    const clicked = await driver.execute(`const head = document.querySelector('#live-boards .game-card[data-game="${games[0].game}"] .gc-head');
      head?.click(); return !!head;`);
    if (clicked) target = games[0];
  }
  assert.ok(target, "a card clicked");
  const focused = await waitFor(async () => { const v = await cards(); return v.view === "focus" && v; }, { what: "Focus view" });
  assert.equal(focused.selected, target.game);
  assert.equal(focused.cards[0].game, target.game);
  await app.screenshot("live-focus");

  // The selected game ends: Focus keeps it, marked finished with the result
  // the snapshot's recent games give, and the picker still lists it.
  // The page notes what the first redraw after the end shows: the test's
  // own polls can come too late on a loaded machine, after the hold.
  await driver.execute(`
    window.__held = null;
    return import("./js/shell.js").then(({ state }) => {
      const note = () => {
        const s = state.lastSnap;
        if (window.__held || !s || (s.live ?? []).some((g) => g.game === ${target.game})) return;
        const ws = document.querySelector("#live-boards .focus-workspace");
        window.__held = {
          selected: state.selectedGame,
          game: ws ? Number(ws.dataset.game) : null,
          finished: !!ws?.classList.contains("finished"),
          head: ws?.querySelector(".gc-state")?.textContent ?? null,
          recent: (s.recent ?? []).find((g) => g.game === ${target.game}) ?? null,
          recentGames: (s.recent ?? []).map((g) => g.game), liveGames: (s.live ?? []).map((g) => g.game + (g.finished ? "f" : "")), completed: s.completed,
          picker: [...document.querySelectorAll("#live-game-picker option")].map((o) => o.value),
        };
        seen.disconnect();
      };
      const seen = new MutationObserver(note);
      seen.observe(document.getElementById("live-boards"), { subtree: true, childList: true, attributes: true, characterData: true });
      note();
    });`);
  const held = await waitFor(() => driver.execute(`return window.__held;`), { timeoutMs: 30_000, what: `game ${target.game} to end` });
  assert.ok(held.recent, `the ended game ${target.game} is among the recent games: ${JSON.stringify(held)}`);
  assert.deepEqual([held.selected, held.game, held.finished], [target.game, target.game, true]);
  assert.equal(held.head, `${held.recent.result} ${held.recent.reason}`.trim());
  assert.ok(held.picker.includes(String(target.game)), held.picker.join(","));
  await app.screenshot("live-focus-finished");
});

// Where the keyboard focus is, in words the checks below compare.
const ACTIVE = `const a = document.activeElement;
  return a.id || (a.dataset.view ? "view-" + a.dataset.view : a.tagName.toLowerCase());`;

// The elements Tab visits, in words, counted in the page so the presses go
// in one batch; then single presses should the count be off.
const TAB_ORDER = `const say = (a) => a.id || (a.dataset.view ? "view-" + a.dataset.view : a.tagName.toLowerCase());
  const all = [...document.querySelectorAll("a[href], button, input, select, textarea, [tabindex]")]
    .filter((n) => !n.disabled && n.tabIndex >= 0 && n.getClientRects().length > 0 && getComputedStyle(n).visibility !== "hidden");
  return { order: all.map(say), at: all.indexOf(document.activeElement) };`;

async function tabTo(want, { back = false, max = 40 } = {}) {
  const press = (n) => app.driver.actions([{ type: "key", id: "keyboard", actions: Array.from({ length: n }, () => back
    ? [{ type: "keyDown", value: Keys.SHIFT }, { type: "keyDown", value: Keys.TAB }, { type: "keyUp", value: Keys.TAB }, { type: "keyUp", value: Keys.SHIFT }]
    : [{ type: "keyDown", value: Keys.TAB }, { type: "keyUp", value: Keys.TAB }]).flat() }]);
  const { order, at } = await app.driver.execute(TAB_ORDER);
  const to = order.indexOf(want);
  const n = back ? at - to : to - at;
  if (at >= 0 && to >= 0 && n > 0) await press(n);
  const path = [];
  for (let i = 0; i < max; i++) {
    const now = await app.driver.execute(ACTIVE);
    if (now === want) return;
    path.push(now);
    await press(1);
  }
  assert.fail(`Tab never reached ${want}: ${path.join(" ")}`);
}

liveTest("keyboard only: the search, the filters menu, the view buttons and the picker", async () => {
  const { driver } = app;
  const page = () => driver.execute(`return import("./js/shell.js").then(({ state }) => ({
    view: localStorage.getItem("arb-live-view"),
    selected: state.selectedGame,
    picker: document.getElementById("live-game-picker").value,
    options: [...document.getElementById("live-game-picker").options].map((o) => o.value),
    count: document.getElementById("live-count").textContent,
    empty: document.querySelector("#live-boards .live-empty, #live-list .live-empty")?.textContent ?? null,
    filterLabel: document.getElementById("live-filter-button").getAttribute("aria-label"),
    panelOpen: !document.getElementById("live-filter-panel").hidden,
    warning: document.getElementById("live-warning-filter").checked,
  }));`);
  await driver.execute(`document.querySelector('#live-view-buttons [data-view="grid"]').click(); document.getElementById("live-search").focus();`);

  // Typed search hides every game; Backspace brings them back.
  for (const ch of "zzq") await key(ch);
  const none = await waitFor(async () => { const v = await page(); return v.empty && v; }, { what: "no game matching the search" });
  assert.equal(none.empty, "No live games match the current filters.");
  for (let i = 0; i < 3; i++) await key(Keys.BACKSPACE);
  await waitFor(async () => (await page()).empty === null, { what: "the games back" });

  // The filters menu: Enter opens it, Space ticks a box, Escape closes it.
  await tabTo("live-filter-button");
  await key(Keys.ENTER);
  assert.equal((await page()).panelOpen, true);
  await tabTo("live-warning-filter");
  await key(" ");
  let v = await page();
  assert.deepEqual([v.warning, v.filterLabel], [true, "1 active filters"]);
  await tabTo("live-clear-filters");
  await key(Keys.ENTER);
  v = await page();
  assert.deepEqual([v.warning, v.filterLabel], [false, "No active filters"]);
  await key(Keys.ESCAPE);
  v = await page();
  assert.equal(v.panelOpen, false);
  await driver.execute(`document.getElementById("live-filter-button").focus();`);

  // The view buttons.
  await tabTo("view-list");
  await key(Keys.ENTER);
  assert.equal((await page()).view, "list");
  await tabTo("view-focus");
  await key(" ");
  assert.equal((await page()).view, "focus");
  await tabTo("view-grid", { back: true });
  await key(Keys.ENTER);
  assert.equal((await page()).view, "grid");

  // The picker: an arrow key selects the next game.
  await tabTo("live-game-picker", { back: true });
  const before = await page();
  const at = before.options.indexOf(before.picker);
  const up = at === before.options.length - 1;
  await key(up ? Keys.ARROW_UP : Keys.ARROW_DOWN);
  const after = await waitFor(async () => { const p = await page(); return p.picker !== before.picker && p; }, { what: "the picker's next game" });
  assert.equal(String(after.selected), after.picker);
  await app.screenshot("live-keyboard-picker");
});

liveTest("List rows are patched in place and lose finished games; the keyboard selects and opens", async () => {
  const { driver } = app;
  await driver.execute(`document.getElementById("tab-run").click(); document.querySelector('#live-view-buttons [data-view="list"]').click();`);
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

  // Keyboard only: Space selects a row, Enter opens Focus. The row is the
  // game with the fewest moves; should it still end before the key, the
  // next one is taken.
  let pick;
  for (let attempt = 0; attempt < 4 && !pick; attempt++) {
    const game = await driver.execute(`const rows = [...document.querySelectorAll("#live-list tbody tr.live-row:not(.finished)")]
      .filter((r) => r.getAttribute("aria-selected") !== "true")
      .sort((a, b) => Number(a.cells[6].textContent) - Number(b.cells[6].textContent));
      if (!rows.length) return null;
      rows[0].focus();
      return Number(rows[0].dataset.game);`);
    assert.ok(game, "an unselected live row");
    await key(" ");
    const now = await rows();
    if (now.some(([g]) => g === game)) pick = [game];
  }
  assert.ok(pick, "a row kept long enough to be selected");
  const selected = await waitFor(async () => (await rows()).find(([g, , s]) => g === pick[0] && s === "true"), { what: "the row selected" });
  assert.ok(selected);
  assert.equal(await driver.execute(`return document.getElementById("live-game-picker").value;`), String(pick[0]));
  await driver.execute(`document.querySelector('#live-list tr[data-game="${pick[0]}"]').focus();`);
  await key(Keys.ENTER);
  await waitFor(async () => (await driver.execute(`return localStorage.getItem("arb-live-view");`)) === "focus", { what: "Focus by Enter" });
});
