// The setup as a document: its questions and texts, where a finding points
// in the form, the preflight report's lines, the recovery-draft timer and
// the copies made for presets and duplicates. Pure: no DOM, no commands.

export const APP_TITLE = "Vantorelle";
export const DRAFT_DELAY_MS = 700;

export const ACTIONS = {
  new: "create a new tournament",
  open: "open another config",
  recorded: "open a recorded tournament",
  resume: "resume this tournament",
};

export const presetAction = (name) => `apply preset “${name}”`;

export function replacementQuestion(action) {
  return `This setup has unsaved changes.\n\nDiscard them and ${action}?`;
}

export function windowTitle(dirty) {
  return dirty ? `• ${APP_TITLE}` : APP_TITLE;
}

// The menu's Save stays usable while there is something to save or no file
// to save to.
export function saveDisabled(dirty, path) {
  return !dirty && !!path;
}

// A start archives the unfinished log; when the configuration caps the kept
// archives, the oldest beyond the cap go, so the question says so.
export function archiveQuestion(dir, keepLogs = null) {
  const head = `${dir} holds an unfinished tournament.\n\n`;
  const tail = "\nArchive it and start fresh?";
  if (keepLogs === null || keepLogs === undefined) {
    return `${head}Starting a new run archives that log aside (it is kept, not deleted), but it will no longer be resumable from the app.${tail}`;
  }
  return `${head}Starting a new run archives that log aside, and archives beyond the newest ${keepLogs} are deleted (the one just made always stays); it will no longer be resumable from the app.${tail}`;
}

export const STALE_TEXT = "Setup changed. Validate again to check the current settings.";
export const CHECKING_TEXT = "Checking engines, openings, and resources…";
export const NOT_READY_TEXT = "Not ready — resolve every blocking finding before Start.";
export const DEMO_FALLBACK = "Demo engine is unavailable in this build.";
export const DEMO_LOADED = "Demo setup loaded. Validate it, then press Start.";
export const STOP_FIRST = "Stop the running tournament before creating a new one.";
export const DUPLICATED = "Duplicated setup with a fresh automatic output folder.";
export const NO_RECENT = "No recent configs.";
export const DRAFT_LEAD = "Vantorelle preserved an unfinished setup from your previous session.";

export const messages = {
  opened: (path) => `Opened ${path}.`,
  saved: (path) => `Saved ${path}.`,
  openedRecorded: (n) => `Opened ${n} recorded game(s).`,
  resuming: (n) => `Resuming ${n} finished game(s).`,
  started: (dir) => `Tournament files: ${dir}`,
  applied: (name) => `Applied preset “${name}”.`,
  presetSaved: (name) => `Saved tournament preset “${name}”.`,
  presetDeleted: (name) => `Deleted tournament preset “${name}”.`,
  deleteQuestion: (name) => `Delete tournament preset “${name}”?`,
  historyFailed: (error) => `Could not refresh tournament history: ${error}`,
};

// The picker settings of each file question.
export const PICKERS = {
  openConfig: { title: "Open tournament config", multiple: false, directory: false, filters: [{ name: "TOML configuration", extensions: ["toml"] }] },
  saveConfig: (path) => ({ title: "Save tournament config", defaultPath: path || "tournament.toml", filters: [{ name: "TOML configuration", extensions: ["toml"] }] }),
  openTournament: { title: "Open tournament folder", directory: true, multiple: false },
  resumeSaved: { title: "Choose saved tournament folder", directory: true, multiple: false },
};

// Where a finding's field leads in the form, or null: {card, key} for a
// field of the i-th engine card, {id} for a form control.
export function preflightControl(field) {
  if (typeof field !== "string") return null;
  const engine = /^engine\[(\d+)\]\.(cmd|book)$/.exec(field);
  if (engine) return { card: Number(engine[1]), key: engine[2] };
  if (field === "openings.genfens") return { id: "o-genfens" };
  if (field.startsWith("openings")) return { id: "o-file" };
  if (field === "pairings-file") return { id: "c-pairings" };
  if (field === "pairing-engine") return { id: "c-pairing-engine" };
  if (field === "tb.path") return { id: "a-tbpath" };
  if (field.startsWith("output")) return { id: "p-dir" };
  if (field === "tournament") return { id: "c-format" };
  return null;
}

const list = (v) => (Array.isArray(v) ? v : []);

// The report as lines and finding groups, in the order they are shown.
export function reportModel(report) {
  const r = report && typeof report === "object" ? report : {};
  const blocking = list(r.blocking_errors);
  const warnings = list(r.warnings);
  const blocked = blocking.length > 0;
  const lines = [];
  if (blocked) {
    lines.push(NOT_READY_TEXT);
  } else {
    const names = list(r.resolved_participants).join(", ");
    const planned = r.planned_games === null || r.planned_games === undefined ? "result-dependent" : r.planned_games;
    lines.push(`Ready — participants: ${names}; planned games: ${planned}; openings: ${r.opening_summary?.source ?? ""}.`);
  }
  const hw = r.hardware;
  if (hw && typeof hw === "object") {
    const mem = hw.physical_memory_mb === null || hw.physical_memory_mb === undefined
      ? "unknown RAM" : `${hw.physical_memory_mb} MiB RAM`;
    lines.push(`Host ${hw.fingerprint}: ${hw.logical_cpus} logical CPUs, ${mem}.`);
  }
  const plan = r.resource_plan;
  if (plan && typeof plan === "object") {
    const threads = plan.thread_capacity === null || plan.thread_capacity === undefined ? "unlimited" : plan.thread_capacity;
    const mem = plan.memory_capacity_mb === null || plan.memory_capacity_mb === undefined ? "unlimited" : `${plan.memory_capacity_mb} MiB`;
    lines.push(`Admission: ${threads} threads, ${mem} memory, ${plan.affinity} affinity, concurrency ceiling ${plan.concurrency}.`);
  }
  const group = (title, findings) => ({
    heading: `${title} (${findings.length})`,
    findings: findings.map((f) => ({
      code: `${f?.code ?? ""} · ${f?.field ?? ""}`,
      problem: String(f?.problem ?? ""),
      fix: `Fix: ${f?.remediation ?? ""}`,
      field: f?.field ?? "",
      control: preflightControl(f?.field),
    })),
  });
  const groups = [];
  if (blocked) groups.push(group("Blocking errors", blocking));
  if (warnings.length) groups.push(group("Warnings", warnings));
  return { blocked, lines, groups };
}

const deepCopy = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));

// A preset never pins a run folder.
export function presetValue(cfg) {
  const copy = deepCopy(cfg) ?? {};
  if (copy.output && typeof copy.output === "object") delete copy.output.dir;
  return copy;
}

// The next start of a duplicate makes a fresh run folder.
export function duplicateConfig(cfg) {
  const copy = deepCopy(cfg) ?? {};
  if (copy.output && typeof copy.output === "object") delete copy.output.dir;
  else copy.output = {};
  return copy;
}

export function findPreset(presets, name) {
  if (!name) return null;
  return list(presets).find((p) => p && p.name === name) ?? null;
}

// The preset choice's options and the value it keeps across a refresh.
export function presetOptions(presets, selected) {
  const names = list(presets).map((p) => String(p?.name ?? "")).filter((n) => n !== "");
  const options = [{ value: "", label: "Choose a saved preset…" }, ...names.map((n) => ({ value: n, label: n }))];
  return { options, value: names.includes(selected) ? selected : "" };
}

export function presetNameProposal(eventName) {
  const name = typeof eventName === "string" ? eventName.trim() : "";
  return name || "Tournament preset";
}

export function recentEntries(recent) {
  return list(recent).map((r) => ({ label: String(r?.name ?? r?.path ?? ""), path: String(r?.path ?? "") }))
    .filter((r) => r.path !== "");
}

// Each overview replaces the fields it carries.
export function mergeLifecycle(current, overview) {
  if (!overview || typeof overview !== "object" || Array.isArray(overview)) return current;
  return { ...current, ...overview };
}

// The pending draft save: every call restarts the wait; only a setup with
// unsaved changes and no run active is saved, as it is when the wait ends.
export function createDraftTimer({ dirty, running, save, delay = DRAFT_DELAY_MS, timers = globalThis }) {
  let handle = null;
  const cancel = () => {
    if (handle !== null) timers.clearTimeout(handle);
    handle = null;
  };
  return {
    schedule() {
      cancel();
      if (!dirty() || running()) return false;
      handle = timers.setTimeout(() => {
        handle = null;
        Promise.resolve().then(save).catch(() => {});
      }, delay);
      return true;
    },
    cancel,
    pending: () => handle !== null,
  };
}
