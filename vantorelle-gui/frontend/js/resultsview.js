// The Results page on the DOM: the renderers the shell calls with each new
// snapshot, the completed-games browser's controls, and the copy, export
// and reveal actions.

import { dialog, invoke } from "./bridge.js";
import { $, el, errorText, setHidden, setText, toast } from "./dom.js";
import { hooks, registerHooks, state } from "./shell.js";
import {
  artifactsHtml,
  createCompletedQuery,
  crosstableHtml,
  finalStandingsHtml,
  gameRowsHtml,
  liveStandingsHtml,
  metricsRows,
  pagerState,
  pairsHtml,
  QUERY_UNAVAILABLE,
  statsRows,
  summaryMarkdown,
  summaryText,
  verdictHtml,
  verdictOf,
} from "./results.js";

const FILTER_IDS = {
  engine: "cg-engine",
  opponent: "cg-opponent",
  result: "cg-result",
  termination: "cg-termination",
  round: "cg-round",
  opening: "cg-opening",
};

function readFilters() {
  const values = {};
  for (const [key, id] of Object.entries(FILTER_IDS)) values[key] = $(id)?.value ?? "";
  values.technical = !!$("cg-technical")?.checked;
  return values;
}

function showQuery(update) {
  const summary = $("cg-summary");
  if (update.loading) {
    setText(summary, "Loading…");
    return;
  }
  if (update.unavailable) {
    setText(summary, QUERY_UNAVAILABLE);
    return;
  }
  if ("error" in update) {
    setText(summary, errorText(update.error));
    return;
  }
  const { answer } = update;
  const rows = $("cg-rows");
  if (rows) rows.innerHTML = gameRowsHtml(answer.items);
  const pager = pagerState(answer);
  setText(summary, pager.summary);
  setText($("cg-page"), pager.page);
  $("cg-prev").disabled = pager.prevDisabled;
  $("cg-next").disabled = pager.nextDisabled;
}

export const query = createCompletedQuery({
  invoke,
  readFilters,
  show: showQuery,
  hasSnapshot: () => state.lastSnap !== null,
  completed: () => Number(state.lastSnap?.completed ?? 0),
});

// ---- Renderers ----

let choiceKey = null;

function refreshChoices(snap) {
  const names = Array.isArray(snap.participants) ? snap.participants.map(String) : [];
  const key = names.join("\0");
  if (key === choiceKey) return;
  choiceKey = key;
  for (const id of ["cg-engine", "cg-opponent"]) {
    const select = $(id);
    if (!select) continue;
    const current = select.value;
    select.replaceChildren(el("option", { value: "" }, "All"), ...names.map((n) => el("option", { value: n }, n)));
    select.value = names.includes(current) ? current : "";
  }
}

export function renderStandings(snap) {
  const table = $("standings-final");
  if (table) table.innerHTML = finalStandingsHtml(snap);
  const live = $("standings-live");
  if (live) live.innerHTML = liveStandingsHtml(snap);
  refreshChoices(snap);
}

// The table changes only when a game ends or another run is shown; a big
// one is not rebuilt for every poll of a running game.
let crosstableKey = null;

export function renderCrosstable(snap) {
  const table = $("crosstable");
  if (!table) return;
  const names = Array.isArray(snap.crosstable?.names) ? snap.crosstable.names : [];
  const cells = Array.isArray(snap.crosstable?.cells) ? snap.crosstable.cells.length : 0;
  const key = [snap.run_dir ?? "", snap.completed ?? "", cells, ...names].join("\0");
  if (key === crosstableKey) return;
  crosstableKey = key;
  table.innerHTML = crosstableHtml(snap);
}

export function renderStats(snap) {
  const dl = $("results-stats");
  if (dl) dl.innerHTML = pairsHtml(statsRows(snap));
}

export function renderVerdict(snap) {
  const verdict = verdictOf(snap);
  const banner = $("verdict");
  if (banner) {
    banner.className = verdict?.cls ? `verdict ${verdict.cls}` : "verdict";
    banner.innerHTML = verdictHtml(verdict);
    setHidden(banner, !verdict);
  }
  const metrics = $("results-metrics");
  if (metrics) metrics.setAttribute("aria-label", verdict ? verdict.headline : "Tournament key metrics");
  const dl = $("results-metrics-list");
  if (dl) dl.innerHTML = pairsHtml(metricsRows(snap));
}

function artifactsInto(area, panel, snap, compact) {
  if (!area) return;
  const html = artifactsHtml(snap, compact);
  setHidden(panel ?? area, html === null);
  area.innerHTML = html ?? "";
}

export function renderArtifacts(snap) {
  artifactsInto($("live-files"), $("live-files-card"), snap, true);
  artifactsInto($("results-files"), $("results-files-card"), snap, false);
}

// ---- Actions ----

async function copy(text, done) {
  if (!state.lastSnap) {
    toast("Nothing to copy yet.");
    return;
  }
  try {
    await navigator.clipboard.writeText(text());
    toast(done, true);
  } catch (e) {
    toast(errorText(e));
  }
}

async function exportCsv() {
  let path;
  try {
    path = await dialog.save({
      title: "Export results CSV",
      defaultPath: "vantorelle-results.csv",
      filters: [{ name: "CSV", extensions: ["csv"] }],
    });
  } catch (e) {
    toast(errorText(e));
    return;
  }
  if (!path) return;
  try {
    await invoke("export_results_csv", { path });
    toast("Results CSV exported.", true);
  } catch (e) {
    toast(errorText(e));
  }
}

function onFilesClick(e) {
  const button = e.target.closest?.("button[data-action]");
  const dir = state.lastSnap?.run_dir;
  if (!button || !dir) return;
  if (button.dataset.action === "copy-path") {
    navigator.clipboard.writeText(String(dir)).then(
      () => toast("Tournament path copied.", true),
      (err) => toast(errorText(err)),
    );
  } else if (button.dataset.action === "reveal") {
    invoke("reveal_path", { path: String(dir) }).catch((err) => toast(errorText(err)));
  }
}

function setFilter(id, value) {
  const node = $(id);
  if (node) node.value = value;
}

function onStandingsClick(e) {
  const row = e.target.closest?.("tr[data-engine]");
  if (!row) return;
  setFilter("cg-engine", row.dataset.engine);
  const fault = e.target.closest?.("button.fault");
  if (fault) {
    setFilter("cg-termination", fault.dataset.fault);
    $("cg-technical").checked = true;
  }
  query.refresh(true);
}

// A cell's row and column are its place in the table body.
function onCrosstableClick(e) {
  const button = e.target.closest?.("tbody button");
  const names = state.lastSnap?.crosstable?.names;
  if (!button || !Array.isArray(names)) return;
  const td = button.closest("td");
  const row = td.parentElement.sectionRowIndex;
  const col = td.cellIndex - 1;
  if (names[row] === undefined || names[col] === undefined) return;
  setFilter("cg-engine", String(names[row]));
  setFilter("cg-opponent", String(names[col]));
  query.refresh(true);
}

function openGame(e) {
  const row = e.target.closest?.("tr[data-game]");
  if (row) hooks.openReview?.(Number(row.dataset.game));
}

export function installResults() {
  $("btn-copy-text")?.addEventListener("click", () =>
    copy(() => summaryText(state.lastSnap, state.appInfo), "Plain-text results copied."));
  $("btn-copy-markdown")?.addEventListener("click", () =>
    copy(() => summaryMarkdown(state.lastSnap, state.appInfo), "Markdown results copied."));
  $("btn-copy-summary")?.addEventListener("click", () =>
    copy(() => summaryText(state.lastSnap, state.appInfo), "Summary copied."));
  $("btn-export-csv")?.addEventListener("click", exportCsv);
  $("btn-run-again")?.addEventListener("click", () => hooks.runAgain?.());
  $("btn-duplicate-setup")?.addEventListener("click", () => hooks.duplicateSetup?.());

  $("live-files")?.addEventListener("click", onFilesClick);
  $("results-files")?.addEventListener("click", onFilesClick);
  $("standings-final")?.addEventListener("click", onStandingsClick);
  $("crosstable")?.addEventListener("click", onCrosstableClick);

  for (const id of ["cg-termination", "cg-round", "cg-opening"]) $(id)?.addEventListener("input", query.filterChanged);
  for (const id of ["cg-engine", "cg-opponent", "cg-result", "cg-technical"]) $(id)?.addEventListener("change", query.filterChanged);
  $("cg-clear")?.addEventListener("click", () => {
    for (const id of Object.values(FILTER_IDS)) setFilter(id, "");
    $("cg-technical").checked = false;
    query.refresh(true);
  });
  $("cg-prev")?.addEventListener("click", () => query.previous());
  $("cg-next")?.addEventListener("click", () => query.next());
  const rows = $("cg-rows");
  rows?.addEventListener("click", openGame);
  rows?.addEventListener("keydown", (e) => {
    if (e.key === "Enter") openGame(e);
  });

  registerHooks({
    renderStandings,
    renderCrosstable,
    renderStats,
    renderVerdict,
    renderArtifacts,
    refreshCompletedGames: () => query.onShow(),
  });
}

