// Walks the game review overlay and the analytics element the way an
// operator would (clicks and keys) and writes what it saw into
// <pre id="results"> as JSON; review_page.test.mjs checks it.

const obs = {};
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
const $ = (id) => document.getElementById(id);
const data = await (await fetch("/__reviews.json")).json();
const overlay = $("review-overlay");

// The observations so far stay readable in the page, so a scenario cut
// short shows how far it came.
const out = document.createElement("pre");
out.id = "results";
out.hidden = true;
document.body.append(out);
async function step(name, fn) {
  try {
    await fn();
  } catch (e) {
    obs[`${name}: error`] = String(e?.stack ?? e);
  }
  out.textContent = JSON.stringify(obs);
}
async function until(probe, what) {
  for (let i = 0; i < 400; i++) {
    if (probe()) return;
    await wait(10);
  }
  throw new Error(`never: ${what}`);
}
function key(k, opts = {}) {
  const target = document.activeElement ?? document.body;
  const e = new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true, ...opts });
  target.dispatchEvent(e);
  return e.defaultPrevented;
}
const squares = () => [...$("rv-board").querySelectorAll(".sq")].map((s) => [s.dataset.sq, s.dataset.pc ?? null]);
const marked = () => [...$("rv-board").querySelectorAll(".sq.lm")].map((s) => s.dataset.sq).sort();
function view() {
  return {
    idx: Number($("rv-slider").value),
    max: Number($("rv-slider").max),
    disabled: ["rv-first", "rv-prev", "rv-next", "rv-last"].filter((id) => $(id).disabled),
    play: $("rv-play").textContent,
    pressed: $("rv-play").getAttribute("aria-pressed"),
    title: $("rv-title").textContent,
    result: $("rv-result").textContent,
    label: $("rv-board").getAttribute("aria-label"),
    info: $("rv-info").textContent,
    current: [...$("rv-moves").querySelectorAll(".mvi.cur")].map((t) => t.dataset.i),
  };
}
const row = (game) => document.querySelector(`#finished-list .finished-row[data-game="${game}"]`);
async function openFromRow(game) {
  const r = row(game);
  r.focus();
  r.click();
  await until(() => !overlay.hidden && $("rv-board").querySelector(".sq"), "the overlay opens");
  await frame();
}

await step("start", async () => {
  document.querySelector('[role="tab"][data-page="run"]').click();
  await until(() => document.querySelectorAll("#finished-list .finished-row").length === data.recent.length, "the finished list");
  obs.obsoletePanelKey = localStorage.getItem("arb-panels");
  obs.overlayHiddenAtLoad = overlay.hidden;
});

const G = data.walkGame;
const n = data.games[G].plies.length;

await step("open", async () => {
  await openFromRow(G);
  obs.open = view();
  obs.openFocus = document.activeElement?.id;
  obs.openSquares = squares();
  obs.openMarked = marked();
});

await step("keys", async () => {
  obs.visited = {};
  const visit = (label) => {
    obs.visited[label] = { ...view(), squares: squares(), marked: marked() };
  };
  key("Home");
  visit("home");
  for (let i = 0; i < 3; i++) key("ArrowRight");
  visit("right3");
  key("ArrowLeft");
  visit("left");
  key("End");
  visit("end");
  obs.otherKeyPrevented = key("x");
});

await step("autoplay", async () => {
  key(" ");
  obs.autoStart = view();
  await wait(750);
  obs.autoOne = view().idx;
  await wait(700);
  obs.autoTwo = view().idx;
  key("ArrowRight");
  obs.autoStopped = view();
  await wait(1500);
  obs.autoAfterStop = view().idx;
  key("End");
  key(" ");
  await wait(700 * (n + 2));
  obs.autoToEnd = view();
});

await step("flip", async () => {
  key("F");
  obs.flipped = { squares: squares(), marked: marked() };
  key("f");
  obs.unflipped = squares()[0][0];
});

await step("focus cycle", async () => {
  $("rv-close").focus();
  key("End");
  obs.tabOrder = [];
  for (let i = 0; i < 8; i++) {
    key("Tab");
    obs.tabOrder.push(document.activeElement?.id ?? document.activeElement?.tagName);
  }
  $("rv-flip").focus();
  key("Tab", { shiftKey: true });
  obs.shiftTabFromFirst = document.activeElement?.id;
  obs.focusInside = overlay.contains(document.activeElement);
});

await step("slider and moves", async () => {
  const slider = $("rv-slider");
  slider.value = "10";
  slider.dispatchEvent(new Event("input", { bubbles: true }));
  obs.slider = view().idx;
  slider.focus();
  obs.arrowInSliderPrevented = key("ArrowLeft");
  $("rv-moves").querySelector('.mvi[data-i="5"]').click();
  obs.moveClick = view();
  $("rv-last").click();
  obs.lastButton = view().disabled;
  $("rv-first").click();
  obs.firstButton = view();
});

await step("escape", async () => {
  key("Escape");
  obs.closedByEscape = overlay.hidden;
  obs.focusBack = document.activeElement === row(G);
});

await step("backdrop", async () => {
  await openFromRow(G);
  overlay.dispatchEvent(new MouseEvent("click", { bubbles: true }));
  obs.closedByBackdrop = overlay.hidden;
  $("rv-close").focus();
});

await step("hostile", async () => {
  await openFromRow(data.hostileGame);
  obs.hostile = view();
  obs.hostileMoves = $("rv-moves").textContent;
  obs.injected = window.__injected ?? 0;
  $("rv-close").click();
  obs.closedByButton = overlay.hidden;
});

await step("in progress", async () => {
  const { openReview } = await import("/js/reviewview.js");
  await openReview(data.liveGame);
  await frame();
  obs.liveFirst = view();
  key("Escape");
  await openReview(data.liveGame);
  await frame();
  obs.liveLater = view();
  key("Escape");
});

await step("failure", async () => {
  document.activeElement?.blur();
  key("r");
  await until(() => document.querySelector(".toast"), "the error toast");
  obs.failureToast = document.querySelector(".toast").textContent;
  obs.failureOpened = !overlay.hidden;
});

await step("analytics", async () => {
  const views = await import("/js/boardsview.js");
  const game = data.analyticsGame;
  const card = document.createElement("div");
  let cardClicks = 0;
  card.addEventListener("click", () => cardClicks++);
  document.body.append(card);
  const el = views.analyticsEl(game);
  card.append(el);
  const shown = () => [...el.querySelectorAll(".alytx-panel")].filter((p) => !p.hidden);
  const pressed = () => [...el.querySelectorAll(".alytx-sel button")].filter((b) => b.getAttribute("aria-pressed") === "true").map((b) => b.dataset.panel);
  obs.alytxStart = { pressed: pressed(), shown: shown().map((p) => p.dataset.panel), role: shown()[0]?.getAttribute("role"),
    label: shown()[0]?.getAttribute("aria-label"), svgs: el.querySelectorAll("svg").length };
  el.querySelector('.alytx-sel button[data-panel="pv"]').click();
  obs.alytxPv = { stored: localStorage.getItem("arb-panel"), pressed: pressed(), shown: shown().map((p) => p.dataset.panel),
    role: shown()[0]?.getAttribute("role"), label: shown()[0]?.getAttribute("aria-label"),
    positions: [...el.querySelectorAll(".pv-pos")].map((p) => p.textContent) };
  const back = () => el.querySelector('.pv-step[data-side="white"][data-step="-1"]');
  back().click();
  back().click();
  const tokens = el.querySelectorAll('.pv-tok[data-side="black"]');
  tokens[1].click();
  obs.alytxCursor = { positions: [...el.querySelectorAll(".pv-pos")].map((p) => p.textContent),
    current: [...el.querySelectorAll(".pv-tok.cur")].map((t) => t.textContent), cardClicks };
  obs.alytxSame = views.analyticsEl({ ...game }) === el;
  const next = { ...game, series: [...game.series, { side: "white", ms: 5, book: false }] };
  const fresh = views.analyticsEl(next);
  obs.alytxNew = { differs: fresh !== el, positions: [...fresh.querySelectorAll(".pv-pos")].map((p) => p.textContent),
    pressed: [...fresh.querySelectorAll('.alytx-sel button[aria-pressed="true"]')].map((b) => b.dataset.panel) };
  const board = views.boardEl(game.fen, game.last_move);
  obs.boardEl = { role: board.getAttribute("role"), label: board.getAttribute("aria-label"), squares: board.querySelectorAll(".sq").length };
  obs.bodyBoard = document.body.dataset.board;
  obs.symbols = document.querySelectorAll("#piece-symbols symbol").length;
});

obs.done = true;
out.textContent = JSON.stringify(obs);
