// The History page's texts and models: recorded runs as table rows and run
// choices, and the run comparison's report as the lines the page shows.
// Names, folders, details and warnings come from run folders and engines:
// the view sets every one of them as text.

export const EMPTY_HISTORY = "No tournaments recorded yet.";
export const CHOOSE_RUN = "Choose a run…";
export const NEED_BOTH = "Choose both a baseline and a current run.";
export const COMPARING = "Comparing durable run evidence…";
export const UNNAMED = "Tournament";

export const comparisonFailed = (error) => `Comparison failed: ${error}`;

const entriesOf = (history) => (Array.isArray(history) ? history.filter((e) => e && typeof e === "object") : []);

export function historyProgress(entry) {
  const completed = entry?.completed_games ?? 0;
  const planned = entry?.planned_games;
  return planned === null || planned === undefined ? `${completed} games` : `${completed} / ${planned}`;
}

export function eventLabel(entry) {
  const name = typeof entry?.event_name === "string" ? entry.event_name : "";
  return name === "" ? UNNAMED : name;
}

export function runChoiceLabel(entry) {
  return `${eventLabel(entry)} · ${historyProgress(entry)}`;
}

export function participantsText(entry) {
  const names = Array.isArray(entry?.participants) ? entry.participants.map(String) : [];
  return names.length ? names.join(" vs ") : "—";
}

export function statusText(status) {
  const text = String(status ?? "");
  return text ? text[0].toUpperCase() + text.slice(1) : "";
}

export function statusClass(status) {
  if (status === "finished") return "pill good";
  if (status === "unfinished") return "pill warn";
  return "pill";
}

export function lastActivity(ms) {
  return Number.isFinite(ms) ? new Date(ms).toLocaleString() : "—";
}

// One row per entry in the store's order (newest first).
export function historyRows(history) {
  return entriesOf(history).map((entry) => ({
    dir: String(entry.run_dir ?? ""),
    name: eventLabel(entry),
    activity: lastActivity(entry.updated_ms),
    participants: participantsText(entry),
    format: String(entry.format ?? ""),
    progress: historyProgress(entry),
    status: statusText(entry.status),
    statusClass: statusClass(entry.status),
    resumable: entry.status === "unfinished",
  }));
}

// The choices' options; a chosen run folder still listed stays chosen.
export function compareOptions(history, selected) {
  const options = [{ value: "", label: CHOOSE_RUN }];
  for (const entry of entriesOf(history)) {
    options.push({ value: String(entry.run_dir ?? ""), label: runChoiceLabel(entry) });
  }
  const value = selected && options.some((o) => o.value === selected) ? selected : "";
  return { options, value };
}

// The arguments of `compare_runs`, or null when a run is missing.
export function compareRequest(baseline, current, anchor) {
  if (!baseline || !current) return null;
  const trimmed = String(anchor ?? "").trim();
  return { baseline, current, anchor: trimmed === "" ? null : trimmed };
}

const percent = (score) => (Number(score ?? 0) * 100).toFixed(2);

export function comparisonHeading(verdict, anchor) {
  if (verdict === "regression") return `Regression detected for ${anchor}`;
  if (verdict === "pass") return `No regression detected for ${anchor}`;
  return `Comparison inconclusive for ${anchor}`;
}

// The result area's content for a report.
export function comparisonModel(report) {
  const r = report ?? {};
  const base = r.baseline ?? {};
  const cur = r.current ?? {};
  const diffs = Array.isArray(r.config_differences) ? r.config_differences : [];
  const relevant = diffs.filter((d) => d?.performance_relevant === true).length;
  return {
    error: r.verdict === "regression",
    heading: comparisonHeading(r.verdict, r.anchor ?? ""),
    score: `Baseline ${percent(base.score)}% (${base.games ?? 0} games); current ${percent(cur.score)}% (${cur.games ?? 0} games).`,
    signals: (Array.isArray(r.signals) ? r.signals : []).map(
      (s) => `${s?.status ?? ""}: ${s?.metric ?? ""} — ${s?.detail ?? ""}`,
    ),
    config: `${diffs.length} configuration change(s), ${relevant} performance-relevant.`,
    warnings: (Array.isArray(r.warnings) ? r.warnings : []).map((w) => `Warning: ${w}`),
  };
}
