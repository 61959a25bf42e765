// The History page on the document: the recorded runs' table with their
// actions, the two run choices and the run comparison's result area.

import { invoke } from "./bridge.js";
import { $, el, errorText, toast } from "./dom.js";
import {
  COMPARING,
  compareOptions,
  compareRequest,
  comparisonFailed,
  comparisonModel,
  EMPTY_HISTORY,
  historyRows,
  NEED_BOTH,
} from "./history.js";
import { hooks, refreshLifecycle, registerHooks, state } from "./shell.js";

const COLUMNS = 7;

function actionButton(label, onClick, primary = false) {
  const b = el("button", { type: "button", class: primary ? "primary" : null }, label);
  b.addEventListener("click", onClick);
  return b;
}

async function revealRun(dir) {
  try {
    await invoke("reveal_path", { path: dir });
  } catch (e) {
    toast(errorText(e));
  }
}

function rowFor(row) {
  const tournament = el(
    "td",
    { class: "history-run" },
    el("strong", {}, row.name),
    el("div", { class: "history-dir", title: row.dir }, row.dir),
  );
  const actions = el("div", { class: "history-actions" });
  actions.append(actionButton("Open", () => hooks.openRecordedTournament?.(row.dir), true));
  if (row.resumable) actions.append(actionButton("Resume", () => hooks.resumeRecordedTournament?.(row.dir)));
  actions.append(actionButton("Files", () => revealRun(row.dir)));
  return el(
    "tr",
    { "data-run": row.dir },
    tournament,
    el("td", {}, row.activity),
    el("td", {}, row.participants),
    el("td", {}, row.format),
    el("td", {}, row.progress),
    el("td", {}, el("span", { class: row.statusClass }, row.status)),
    el("td", {}, actions),
  );
}

export function renderHistoryCompareOptions(history = state.lifecycle?.history) {
  for (const id of ["history-compare-baseline", "history-compare-current"]) {
    const select = $(id);
    if (!select) continue;
    const { options, value } = compareOptions(history, select.value);
    select.replaceChildren(...options.map((o) => el("option", { value: o.value }, o.label)));
    select.value = value;
  }
}

export function renderHistory(lifecycle = state.lifecycle) {
  const body = document.querySelector("#history-table tbody");
  const history = lifecycle?.history;
  renderHistoryCompareOptions(history);
  if (!body) return;
  const rows = historyRows(history);
  if (!rows.length) {
    body.replaceChildren(el("tr", {}, el("td", { colspan: COLUMNS, class: "empty-state" }, EMPTY_HISTORY)));
    return;
  }
  body.replaceChildren(...rows.map(rowFor));
}

function showResult(isError, ...children) {
  const area = $("history-compare-result");
  if (!area) return;
  area.hidden = false;
  area.classList.toggle("error", isError);
  area.replaceChildren(...children);
}

export async function compareHistoryRuns() {
  const request = compareRequest(
    $("history-compare-baseline")?.value,
    $("history-compare-current")?.value,
    $("history-compare-anchor")?.value,
  );
  if (request === null) {
    showResult(true, el("p", {}, NEED_BOTH));
    return;
  }
  showResult(false, el("p", { class: "muted" }, COMPARING));
  let report;
  try {
    report = await invoke("compare_runs", request);
  } catch (e) {
    showResult(true, el("p", {}, comparisonFailed(errorText(e))));
    return;
  }
  const m = comparisonModel(report);
  showResult(
    m.error,
    el("h3", {}, m.heading),
    el("p", {}, m.score),
    el("ul", { class: "compare-signals" }, ...m.signals.map((s) => el("li", {}, s))),
    el("p", {}, m.config),
    ...m.warnings.map((w) => el("p", { class: "hint" }, w)),
  );
}

export function installHistory() {
  $("history-open")?.addEventListener("click", () => hooks.chooseOpenTournament?.());
  $("history-refresh")?.addEventListener("click", () => refreshLifecycle(true));
  $("history-compare")?.addEventListener("click", () => compareHistoryRuns());
  registerHooks({ renderHistory, renderHistoryCompareOptions, compareHistoryRuns });
  renderHistory();
}
