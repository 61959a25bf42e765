// Drives the Live page the way an operator would and writes what it saw
// into <pre id="results"> as JSON; live_page.test.mjs checks it.

const obs = {};
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
const $ = (id) => document.getElementById(id);
const T = window.__liveTest;
// Frames come unevenly under virtual time: wait for one or 200 ms.
const frame = () => Promise.race([new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))), wait(200)]);
async function until(test, ms = 3000) {
  for (let t = 0; t < ms && !test(); t += 50) await wait(50);
}
const settle = () => wait(900).then(frame);
const texts = (sel) => [...document.querySelectorAll(sel)].map((n) => n.textContent);
const attrs = (sel, name) => [...document.querySelectorAll(sel)].map((n) => n.getAttribute(name));
function set(id, value) {
  const node = $(id);
  if (node.type === "checkbox") node.checked = value;
  else node.value = value;
  node.dispatchEvent(new Event("input", { bubbles: true }));
  node.dispatchEvent(new Event("change", { bubbles: true }));
}
const key = (node, k, extra = {}) => node.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, ...extra }));

async function step(name, fn) {
  try {
    await fn();
  } catch (e) {
    obs[`${name}: error`] = String(e?.stack ?? e);
  }
}

$("tab-run").click();
await settle();

await step("boards", async () => {
  obs.cards = document.querySelectorAll("#live-boards .game-card").length;
  obs.count = $("live-count").textContent;
  obs.selectedCards = attrs("#live-boards .game-card.sel", "data-game");
  obs.cardNames = texts("#live-boards .game-card .gc-name").slice(0, 8);
  obs.boardLabels = attrs("#live-boards .board-wrap", "aria-label").slice(0, 4);
  obs.pickerOptions = texts("#live-game-picker option").slice(0, 4);
  obs.filterLabel = $("live-filter-button").getAttribute("aria-label");
  obs.firstSnapshotArgs = T.calls.filter((c) => c.name === "snapshot").slice(0, 2).map((c) => c.args);
});

await step("filters", async () => {
  set("live-search", "  ");
  set("live-time-filter", true);
  await wait(50);
  obs.timeTroubleCards = attrs("#live-boards .game-card", "data-game");
  obs.timeTroubleCount = $("live-count").textContent;
  obs.timeTroubleLabel = $("live-filter-button").getAttribute("aria-label");
  obs.filterActive = $("live-filter-button").classList.contains("active");
  set("live-time-filter", false);
  set("live-opening-filter", "<img");
  set("live-search", "x");
  await wait(50);
  obs.openingCards = attrs("#live-boards .game-card", "data-game");
  set("live-warning-filter", true);
  set("live-round-filter", "3");
  await wait(50);
  obs.noMatch = $("live-boards").textContent;
  obs.storedRound = localStorage.getItem("arb-live-round-filter");
  $("live-clear-filters").click();
  await wait(50);
  obs.afterClear = { search: $("live-search").value, opening: $("live-opening-filter").value, warning: $("live-warning-filter").checked,
    storedSearch: localStorage.getItem("arb-live-search"), storedOpening: localStorage.getItem("arb-live-opening-filter") };
  set("live-search", "");
});

await step("card click", async () => {
  document.querySelector('#live-boards .game-card[data-game="2"]').click();
  await settle();
  obs.viewAfterClick = localStorage.getItem("arb-live-view");
  obs.selectedAfterClick = localStorage.getItem("arb-live-selected-game");
  obs.snapshotAfterClick = T.calls.filter((c) => c.name === "snapshot").at(-1).args;
  await until(() => document.querySelector("#live-boards .focus-splitter")?.hasAttribute("aria-valuenow"));
  obs.focusPanes = attrs("#live-boards .focus-pane", "data-pane");
  obs.focusHandles = attrs("#live-boards .focus-handle", "aria-label");
  obs.splitters = [...document.querySelectorAll("#live-boards .focus-splitter")].map((s) =>
    [s.getAttribute("aria-label"), s.getAttribute("aria-orientation"), s.getAttribute("aria-valuenow")]);
  obs.review = document.querySelector(".gc-review")?.title;
  obs.duel = !!document.querySelector('.focus-pane[data-pane="engine"] .duel');
  obs.analytics = !!document.querySelector('.focus-pane[data-pane="analysis"] .alytx');
  obs.presetState = $("live-focus-preset-state").textContent;
});

await step("focus layout", async () => {
  const handle = () => document.querySelector('.focus-pane[data-pane="board"] .focus-handle');
  key(handle(), "ArrowRight");
  await wait(100);
  obs.afterArrow = attrs("#live-boards .focus-pane", "data-pane");
  obs.afterArrowState = [$("live-focus-preset-state").textContent, $("live-focus-preset-state").classList.contains("is-custom")];
  obs.storedAfterArrow = JSON.parse(localStorage.getItem("arb-live-focus-layout-v2")).type;
  handle().focus();
  T.snap = T.makeSnap(12, { completed: 3, draws: 1 });
  await settle();
  obs.focusKept = document.activeElement === handle();
  key(handle(), "Enter");
  await wait(50);
  obs.pending = [document.querySelector(".focus-pane.is-move-source")?.dataset.pane, handle().getAttribute("aria-pressed")];
  const analysis = document.querySelector('.focus-pane[data-pane="analysis"]');
  const r = analysis.getBoundingClientRect();
  analysis.querySelector(".focus-pane-content").dispatchEvent(new MouseEvent("click", { bubbles: true, clientX: r.left + 3, clientY: r.top + r.height / 2 }));
  await wait(100);
  obs.afterClickMove = JSON.parse(localStorage.getItem("arb-live-focus-layout-v2"));
  set("live-focus-preset", "compact");
  await wait(100);
  await frame();
  obs.compactState = $("live-focus-preset-state").textContent;
  const split = document.querySelector("#live-boards .focus-split");
  obs.compactAxis = split.dataset.axis;
  const splitter = split.querySelector(":scope > .focus-splitter");
  await until(() => splitter.hasAttribute("aria-valuenow"));
  const before = splitter.getAttribute("aria-valuenow");
  key(splitter, "ArrowDown", { shiftKey: true });
  obs.splitterKey = [before, splitter.getAttribute("aria-valuenow")];
  key(splitter, "End");
  obs.splitterEnd = [splitter.getAttribute("aria-valuenow"), splitter.getAttribute("aria-valuemax")];
  $("live-reset-layout").click();
  await wait(100);
  obs.afterReset = [$("live-focus-preset-state").textContent, localStorage.getItem("arb-live-focus-layout-v2")];
});

await step("scroll kept", async () => {
  const style = document.createElement("style");
  style.textContent = '.focus-pane[data-pane="engine"] .focus-pane-content { max-height: 80px; }';
  document.head.append(style);
  // the redraw's own restore runs on its next frame; scroll after it
  await wait(300);
  await frame();
  await frame();
  const content = () => document.querySelector('.focus-pane[data-pane="engine"] .focus-pane-content');
  content().scrollTop = 40;
  const before = content().scrollTop;
  T.snap = T.makeSnap(12, { completed: 4 });
  await settle();
  // restored on a frame, which comes late under virtual time
  await until(() => content().scrollTop === before);
  obs.scroll = [before > 0, content().scrollTop === before];
  style.remove();
});

await step("list", async () => {
  document.querySelector('#live-view-buttons [data-view="list"]').click();
  await wait(50);
  const rows = () => [...document.querySelectorAll("#live-list tbody tr")];
  obs.listRows = rows().length;
  obs.listHead = texts("#live-list thead th");
  obs.listSelected = rows().filter((r) => r.classList.contains("selected")).map((r) => [r.dataset.game, r.getAttribute("aria-selected")]);
  obs.hostileCell = rows()[2].cells[2].textContent;
  for (const r of rows()) r.dataset.mark = `m${r.dataset.game}`;
  const next = T.makeSnap(11, { completed: 5 });
  next.live[4].ply = 99;
  next.live[4].last_move = "g1f3";
  rows()[1].focus();
  T.snap = next;
  await settle();
  obs.listAfter = rows().map((r) => [r.dataset.game, r.dataset.mark ?? null]);
  obs.focusAfterReorder = document.activeElement?.dataset?.game ?? null;
  obs.row5 = [rows()[4].cells[6].textContent, rows()[4].cells[9].textContent];
  const row3 = rows()[2];
  row3.focus();
  key(row3, " ");
  await wait(50);
  obs.spaceSelect = [localStorage.getItem("arb-live-selected-game"), row3.getAttribute("aria-selected"), $("live-game-picker").value,
    document.activeElement === row3];
  key(row3, "Enter");
  await wait(50);
  obs.enterView = localStorage.getItem("arb-live-view");
});

await step("retained", async () => {
  const next = T.makeSnap(11, { completed: 6 });
  next.live.splice(2, 1);
  next.recent.push({ game: 3, round: 1, white: "a", black: "b", result: "1-0", reason: "checkmate", plies: 13 });
  T.snap = next;
  await settle();
  obs.retainedPicker = texts("#live-game-picker option").map((t) => t.split(" ")[0]);
  obs.retainedHead = document.querySelector("#live-boards .gc-state")?.textContent;
  obs.retainedGame = document.querySelector("#live-boards .game-card")?.dataset.game;
  await wait(10500);
  T.snap = { ...next, completed: 7 };
  await settle();
  obs.afterHold = [localStorage.getItem("arb-live-selected-game"), texts("#live-game-picker option").some((t) => t.startsWith("#3 "))];
});

await step("run panel", async () => {
  T.snap = T.makeSnap(2, {
    participants: ["A", "B"], wins: 3, losses: 1, draws: 2, pentanomial: [0, 1, 1, 1, 0],
    sprt: { llr: 3.2, lower: -2.94, upper: 2.94, games: 60 },
    errors: Array.from({ length: 45 }, (_, i) => `problem ${i}`),
  });
  await settle();
  obs.facts = texts("#run-facts dt, #run-facts dd");
  obs.sprt = [$("run-sprt").hidden, $("run-sprt-llr").textContent, $("run-sprt-fill").style.width,
    $("run-sprt-fill").classList.contains("near-h1"), $("run-sprt-lower").textContent, $("run-sprt-upper").textContent];
  obs.problems = [texts("#run-problems-list li").length, texts("#run-problems-list li")[0], $("run-problems-list").getAttribute("aria-live")];
});

await step("empty", async () => {
  document.querySelector('#live-view-buttons [data-view="grid"]').click();
  T.snap = T.makeSnap(0, { running: true, paused: true });
  await settle();
  obs.emptyPaused = $("live-boards").textContent;
  obs.pickerHidden = $("live-game-picker").hidden;
});

obs.injected = window.__injected ?? null;
obs.images = document.querySelectorAll("#page-run img, #page-run b").length;
const pre = document.createElement("pre");
pre.id = "results";
pre.textContent = JSON.stringify(obs);
document.body.append(pre);
