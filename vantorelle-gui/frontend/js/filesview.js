// The setup as a document on the page: tournament files, recorded runs,
// presets, the demo, the recovery draft, validation and starting a run.

import { dialog, invoke } from "./bridge.js";
import { $, el, errorText, setDisabled, setHidden, setText, toast } from "./dom.js";
import {
  ACTIONS,
  archiveQuestion,
  CHECKING_TEXT,
  createDraftTimer,
  DEMO_FALLBACK,
  DEMO_LOADED,
  DUPLICATED,
  duplicateConfig,
  findPreset,
  messages,
  NO_RECENT,
  PICKERS,
  presetAction,
  presetNameProposal,
  presetOptions,
  presetValue,
  recentEntries,
  replacementQuestion,
  reportModel,
  saveDisabled,
  STALE_TEXT,
  STOP_FIRST,
  mergeLifecycle,
  windowTitle,
} from "./files.js";
import { configFingerprint } from "./setup_config.js";
import * as setup from "./setup.js";
import { hooks, closeMenus, poll, registerHooks, showPage, state } from "./shell.js";
import { selectLiveGame } from "./liveview.js";

const doc = {
  path: null,
  validatedFingerprint: null,
  validationPending: false,
  startPending: false,
};

const running = () => !!state.lastSnap?.running;

function ask(question) {
  return window.confirm(question);
}

const quiet = (name, args) => invoke(name, args).catch(() => {});

// ---- Dirty indicator and the preferences copy ----

export function updateDirtyIndicator() {
  const dirty = setup.setupDirty();
  document.title = windowTitle(dirty);
  setDisabled($("menu-save"), saveDisabled(dirty, doc.path));
}

// Probes still under way may fill in names afterwards: the title then shows
// the change.
export function markSetupClean() {
  setup.markSetupClean();
  updateDirtyIndicator();
  setup.probesSettled().then(updateDirtyIndicator, () => {});
}

function markUnsaved() {
  setup.markSetupUnsaved();
  updateDirtyIndicator();
}

export function confirmSetupReplacement(action) {
  if (!setup.setupDirty()) return true;
  return ask(replacementQuestion(action));
}

function renderRecent() {
  const box = $("menu-recent-configs");
  if (!box) return;
  const entries = recentEntries(state.lifecycle.recent_configs);
  if (!entries.length) {
    box.replaceChildren(el("div", { class: "menu-empty muted" }, NO_RECENT));
    return;
  }
  box.replaceChildren(...entries.map((r) => {
    const b = el("button", { type: "button", role: "menuitem", class: "recent-config", title: r.path }, r.label);
    b.addEventListener("click", () => openConfigPath(r.path));
    return b;
  }));
}

function renderPresetChoice() {
  const select = $("preset-choice");
  if (!select) return;
  const { options, value } = presetOptions(state.lifecycle.presets, select.value);
  select.replaceChildren(...options.map((o) => el("option", { value: o.value }, o.label)));
  select.value = value;
}

function renderNotifyBox() {
  const box = $("pref-notify");
  if (box) box.checked = state.lifecycle.notifications_enabled !== false;
}

export async function refreshLifecycle(showErrors = false) {
  try {
    const data = await invoke("lifecycle_overview");
    state.lifecycle = mergeLifecycle(state.lifecycle, data);
  } catch (e) {
    if (showErrors === true) toast(messages.historyFailed(errorText(e)));
  }
  renderRecent();
  renderPresetChoice();
  setup.refreshEngineProfileSelects?.();
  hooks.renderHistory?.(state.lifecycle);
  renderNotifyBox();
  return state.lifecycle;
}

// ---- Recovery draft ----

const draftTimer = createDraftTimer({
  dirty: () => setup.setupDirty(),
  running,
  save: () => invoke("save_setup_draft", { config: setup.buildConfig() }),
});

export function scheduleDraft() {
  updateDirtyIndicator();
  draftTimer.schedule();
}

export function clearDraft() {
  draftTimer.cancel();
  state.lifecycle = { ...state.lifecycle, draft: null };
  quiet("clear_setup_draft");
}

function hideWelcome() {
  setHidden($("welcome-overlay"), true);
}

function completeOnboarding() {
  state.lifecycle = { ...state.lifecycle, onboarding_completed: true };
  quiet("set_lifecycle_preferences", { onboardingCompleted: true });
}

async function restoreDraft() {
  const draft = state.lifecycle.draft;
  if (draft && draft.config) await setup.applyConfig(draft.config);
  markUnsaved();
  hideWelcome();
  showPage("setup");
  updateDirtyIndicator();
  completeOnboarding();
}

function discardDraft() {
  const onboarded = state.lifecycle.onboarding_completed !== false;
  clearDraft();
  setHidden($("welcome-draft"), true);
  if (onboarded) hideWelcome();
}

// ---- Validation output ----

function output() {
  return $("validation-output");
}

function setOutput(kind, text, { role = "status", busy = false } = {}) {
  const out = output();
  if (!out) return;
  out.hidden = false;
  out.className = `validation-output ${kind}`;
  out.setAttribute("role", role);
  out.setAttribute("aria-live", role === "alert" ? "assertive" : "polite");
  if (busy) out.setAttribute("aria-busy", "true");
  else out.removeAttribute("aria-busy");
  out.replaceChildren(...(text === null ? [] : [el("p", {}, text)]));
}

export function hideValidation() {
  const out = output();
  if (out) {
    out.hidden = true;
    out.replaceChildren();
  }
}

function rememberValidated(fingerprint) {
  doc.validatedFingerprint = fingerprint;
  setup.setValidatedFingerprint(fingerprint);
}

export function showStaleValidation() {
  rememberValidated(null);
  setOutput("stale", STALE_TEXT);
}

function controlFor(target) {
  if (!target) return null;
  if (target.id) return $(target.id);
  const card = document.querySelectorAll("#engines > .engine")[target.card];
  return card?.querySelector(`[data-k="${target.key}"]`) ?? null;
}

export function renderPreflightReport(report) {
  const model = reportModel(report);
  setOutput(model.blocked ? "err" : "ok", null, { role: model.blocked ? "alert" : "status" });
  const out = output();
  if (!out) return;
  for (const line of model.lines) out.append(el("p", {}, line));
  for (const g of model.groups) {
    const section = el("section", { class: "findings" }, el("h4", {}, g.heading));
    for (const f of g.findings) {
      const item = el("div", { class: "finding" },
        el("div", { class: "finding-code" }, f.code),
        el("div", {}, f.problem),
        el("div", { class: "muted" }, f.fix));
      if (f.control && controlFor(f.control)) {
        const go = el("button", { type: "button", class: "finding-go" }, `Go to ${f.field}`);
        go.addEventListener("click", () => setup.focusSetupControl(controlFor(f.control)));
        item.append(go);
      }
      section.append(item);
    }
    out.append(section);
  }
}

function currentFingerprint() {
  return configFingerprint(setup.buildConfig());
}

// A field the configuration cannot carry as typed stops Validate and Start
// before anything is sent.
function formBlocked() {
  const problem = setup.setupProblems()[0];
  if (!problem) return null;
  setOutput("err", problem.reason, { role: "alert" });
  setup.focusSetupControl($(problem.id));
  return problem.reason;
}

export async function validate() {
  if (doc.validationPending) return;
  if (formBlocked() !== null) return;
  doc.validationPending = true;
  rememberValidated(null);
  const button = $("setup-validate");
  setDisabled(button, true);
  setText(button, "Validating…");
  setOutput("neutral", CHECKING_TEXT, { busy: true });
  try {
    await setup.probesSettled();
    const cfg = setup.buildConfig();
    const sent = configFingerprint(cfg);
    try {
      const report = await invoke("validate_config", { cfg });
      if (currentFingerprint() !== sent) {
        showStaleValidation();
      } else {
        rememberValidated(sent);
        renderPreflightReport(report);
      }
    } catch (e) {
      if (currentFingerprint() !== sent) {
        showStaleValidation();
      } else {
        rememberValidated(sent);
        setOutput("err", errorText(e), { role: "alert" });
      }
    }
  } finally {
    doc.validationPending = false;
    setDisabled(button, false);
    setText(button, "Validate");
    output()?.removeAttribute("aria-busy");
  }
}

// ---- Starting ----

const startButtons = () => [$("btn-start"), $("setup-start")];

export async function startRun() {
  if (doc.startPending) return;
  const blocked = formBlocked();
  if (blocked !== null) {
    toast(blocked);
    return;
  }
  doc.startPending = true;
  for (const b of startButtons()) {
    setDisabled(b, true);
    setText(b, "Starting…");
  }
  try {
    await setup.probesSettled();
    const cfg = setup.buildConfig();
    let fresh = false;
    const dir = cfg?.output?.dir;
    if (typeof dir === "string" && dir !== "") {
      let status = null;
      try {
        status = await invoke("output_status", { cfg });
      } catch {
        status = null;
      }
      if (status === "unfinished") {
        if (!ask(archiveQuestion(dir, cfg.output["keep-logs"] ?? null))) return;
        fresh = true;
      }
    }
    let folder;
    try {
      folder = await invoke("start_tournament", { cfg, fresh });
    } catch (e) {
      const text = errorText(e);
      setOutput("err", text, { role: "alert" });
      showPage("setup");
      output()?.scrollIntoView?.({ block: "nearest" });
      toast(text);
      return;
    }
    selectLiveGame(null, false);
    markSetupClean();
    clearDraft();
    refreshLifecycle();
    showPage("run");
    toast(messages.started(folder), true);
    poll();
  } finally {
    doc.startPending = false;
    for (const b of startButtons()) {
      setText(b, "Start");
      setDisabled(b, running());
    }
  }
}

// ---- Replacing the setup ----

export async function newTournament({ ask: asking = true } = {}) {
  closeMenus();
  if (running()) {
    toast(STOP_FIRST);
    return;
  }
  if (asking && !confirmSetupReplacement(ACTIONS.new)) return;
  setup.newSetup();
  doc.path = null;
  hideValidation();
  rememberValidated(null);
  markSetupClean();
  clearDraft();
  showPage("setup");
}

async function pick(kind, options) {
  try {
    const path = await dialog[kind](options);
    return typeof path === "string" && path !== "" ? path : null;
  } catch (e) {
    toast(errorText(e));
    return null;
  }
}

export async function chooseOpenConfig() {
  const path = await pick("open", PICKERS.openConfig);
  if (path !== null) await openConfigPath(path);
}

export async function openConfigPath(path) {
  closeMenus();
  if (!confirmSetupReplacement(ACTIONS.open)) return;
  try {
    const config = await invoke("load_config", { path });
    await setup.applyConfig(config);
  } catch (e) {
    toast(errorText(e));
    return;
  }
  doc.path = path;
  markSetupClean();
  clearDraft();
  await refreshLifecycle();
  showPage("setup");
  toast(messages.opened(path), true);
}

export async function saveCurrentConfig(saveAs = false) {
  let path = doc.path;
  if (saveAs === true || !path) {
    path = await pick("save", PICKERS.saveConfig(doc.path));
    if (path === null) return;
  }
  try {
    await invoke("save_config", { path, cfg: setup.buildConfig() });
  } catch (e) {
    toast(errorText(e));
    return;
  }
  doc.path = path;
  markSetupClean();
  clearDraft();
  await refreshLifecycle();
  toast(messages.saved(path), true);
}

export async function chooseOpenTournament() {
  const dir = await pick("open", PICKERS.openTournament);
  if (dir !== null) await openRecordedTournament(dir);
}

// Opening and resuming a recorded run both replace the setup with the run's
// configuration; null when the operator kept the setup or the command failed.
async function loadRecordedRun(command, action, dir) {
  if (!confirmSetupReplacement(action)) return null;
  let answer;
  try {
    answer = await invoke(command, { dir });
    if (answer?.config) await setup.applyConfig(answer.config);
  } catch (e) {
    toast(errorText(e));
    return null;
  }
  doc.path = null;
  markSetupClean();
  return answer ?? {};
}

export async function openRecordedTournament(dir) {
  const answer = await loadRecordedRun("open_tournament", ACTIONS.recorded, dir);
  if (answer === null) return;
  await refreshLifecycle();
  await poll();
  showPage("results");
  toast(messages.openedRecorded(answer.completed ?? 0), true);
}

export async function chooseResumeSaved() {
  const dir = await pick("open", PICKERS.resumeSaved);
  if (dir !== null) await resumeRecordedTournament(dir);
}

export async function resumeRecordedTournament(dir) {
  const answer = await loadRecordedRun("resume_tournament", ACTIONS.resume, dir);
  if (answer === null) return;
  clearDraft();
  showPage("run");
  toast(messages.resuming(answer.completed ?? 0), true);
  poll();
}

export async function duplicateSetup() {
  await setup.applyConfig(duplicateConfig(setup.buildConfig()));
  doc.path = null;
  markUnsaved();
  scheduleDraft();
  showPage("setup");
  toast(DUPLICATED, true);
}

export async function runAgain() {
  const dir = $("p-dir");
  if (dir) {
    dir.value = "";
    dir.dispatchEvent(new Event("input", { bubbles: true }));
  }
  await startRun();
}

export async function loadDemoSetup() {
  let answer;
  try {
    answer = await invoke("demo_setup");
  } catch (e) {
    toast(errorText(e));
    return;
  }
  if (!answer?.available) {
    toast(answer?.reason || DEMO_FALLBACK);
    return;
  }
  await setup.applyConfig(answer.config);
  doc.path = null;
  markUnsaved();
  scheduleDraft();
  hideWelcome();
  completeOnboarding();
  showPage("setup");
  toast(DEMO_LOADED, true);
}

// ---- Presets ----

async function applyPreset() {
  const name = $("preset-choice")?.value ?? "";
  const preset = findPreset(state.lifecycle.presets, name);
  if (!preset) return;
  if (!confirmSetupReplacement(presetAction(name))) return;
  await setup.applyConfig(JSON.parse(JSON.stringify(preset.value ?? {})));
  const select = $("preset-choice");
  if (select) select.value = name;
  doc.path = null;
  markUnsaved();
  scheduleDraft();
  toast(messages.applied(name), true);
}

async function savePreset() {
  const cfg = setup.buildConfig();
  const answer = window.prompt("Preset name", presetNameProposal(cfg?.event));
  const name = typeof answer === "string" ? answer.trim() : "";
  if (!name) return;
  try {
    await invoke("save_named_setup", { kind: "preset", name, value: presetValue(cfg) });
  } catch (e) {
    toast(errorText(e));
    return;
  }
  const select = $("preset-choice");
  await refreshLifecycle();
  if (select) {
    renderPresetChoice();
    select.value = name;
  }
  toast(messages.presetSaved(name), true);
}

async function deletePreset() {
  const name = $("preset-choice")?.value ?? "";
  if (!name) return;
  if (!ask(messages.deleteQuestion(name))) return;
  try {
    await invoke("delete_named_setup", { kind: "preset", name });
  } catch (e) {
    toast(errorText(e));
    return;
  }
  await refreshLifecycle();
  toast(messages.presetDeleted(name), true);
}

// ---- Notification preference ----

async function onNotifyChanged(box) {
  let enabled = box.checked;
  const N = globalThis.Notification;
  if (enabled && N && N.permission === "default") {
    let answer = "default";
    try {
      answer = await N.requestPermission();
    } catch {
      answer = "denied";
    }
    enabled = answer === "granted";
    box.checked = enabled;
  }
  state.lifecycle = { ...state.lifecycle, notifications_enabled: enabled };
  try {
    await invoke("set_lifecycle_preferences", { notificationsEnabled: enabled });
  } catch (e) {
    toast(errorText(e));
  }
}

// ---- Markup and wiring ----

function buildSummaryControls() {
  const card = $("summary-card");
  if (!card || $("setup-validate")) return;
  const validate = el("button", { type: "button", id: "setup-validate" }, "Validate");
  const out = el("div", { id: "validation-output", class: "validation-output", hidden: true });
  const presets = el("div", { class: "preset-row", id: "preset-row" },
    el("label", { for: "preset-choice" }, "Tournament preset"),
    el("select", { id: "preset-choice" }, el("option", { value: "" }, "Choose a saved preset…")),
    el("button", { type: "button", id: "preset-apply" }, "Apply"),
    el("button", { type: "button", id: "preset-save" }, "Save current…"),
    el("button", { type: "button", id: "preset-delete" }, "Delete"));
  const files = el("div", { class: "row file-row" },
    el("button", { type: "button", id: "summary-load-config" }, "Load config…"),
    el("button", { type: "button", id: "summary-save-config" }, "Save config…"));
  const start = $("setup-start");
  if (start) start.before(validate);
  else card.append(validate);
  card.append(out, presets, files);
}

const click = (id, fn) => $(id)?.addEventListener("click", () => fn());

export function installFiles() {
  buildSummaryControls();
  renderRecent();
  for (const scope of [$("setup-main"), $("setup-side")]) {
    scope?.addEventListener("input", () => scheduleDraft());
    scope?.addEventListener("change", (e) => {
      if (e.target?.id !== "preset-choice") scheduleDraft();
    });
  }
  click("setup-validate", validate);
  click("preset-apply", applyPreset);
  click("preset-save", savePreset);
  click("preset-delete", deletePreset);
  click("summary-load-config", chooseOpenConfig);
  click("summary-save-config", () => saveCurrentConfig(false));
  click("welcome-create", () => {
    hideWelcome();
    completeOnboarding();
    newTournament({ ask: false });
  });
  click("welcome-open", () => {
    hideWelcome();
    completeOnboarding();
    chooseOpenConfig();
  });
  click("welcome-demo", loadDemoSetup);
  click("welcome-restore", restoreDraft);
  click("welcome-discard", discardDraft);
  const notify = $("pref-notify");
  notify?.addEventListener("change", () => onNotifyChanged(notify));

  registerHooks({
    refreshLifecycle,
    startRun,
    startPending: () => doc.startPending,
    newTournament: () => newTournament(),
    chooseOpenConfig,
    chooseOpenTournament,
    chooseResumeSaved,
    saveCurrentConfig: () => saveCurrentConfig(false),
    saveConfigAs: () => saveCurrentConfig(true),
    forgetConfigPath: () => {
      doc.path = null;
    },
    markSetupClean,
    openRecordedTournament,
    resumeRecordedTournament,
    duplicateSetup,
    runAgain,
    showStaleValidation,
  });
}

// The Setup page's summary refresh says when a held result no longer fits.
export function markValidationStale(stale) {
  if (stale) showStaleValidation();
}

export function clearPresetChoice() {
  const select = $("preset-choice");
  if (select) select.value = "";
}
