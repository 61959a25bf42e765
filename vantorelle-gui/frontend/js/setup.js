// The Setup page's DOM side: builds the form from its control table, the
// engine cards and the roster, reads the page into a form state and writes
// form states back. Every rule and every mapping lives in the pure modules;
// engine-reported and operator texts only ever go in as text or attribute
// values.

import { dialog, invoke } from "./bridge.js";
import { $, el, errorText, setHidden, setText, toast } from "./dom.js";
import {
  buildConfig as buildFromForm,
  configFingerprint,
  emptyCarry,
  formFromConfig,
  formProblems,
  isDirty,
} from "./setup_config.js";
import {
  BENCHED_NOTE,
  CARD_FIELDS,
  cardFromEntry,
  collectPlayers as collectPlayerList,
  COMPLIANCE_NO_COMMAND,
  COMPLIANCE_RUNNING,
  complianceArgs,
  complianceFailureText,
  complianceText,
  DEFAULT_PLAYERS,
  FIDE_TITLES,
  initialTitle,
  newPlayerId,
  optionControl,
  parsePastedPlayers,
  PASTE_PROMPT,
  pendingOntoControls,
  playerCountText,
  probeArgs,
  probedTitle,
  probeFailureText,
  profileFields,
  profileName,
  resetPlayerSeq,
  rowFromPlayer,
  undeclaredNote,
} from "./setup_engines.js";
import { AUTHORED, CONTROLS, SETUP_GROUPS } from "./setup_form.js";
import { installParameterHelp } from "./setup_help.js";
import {
  engineAvailability,
  FIDE_DUTCH_NOTE,
  fideDutchChanges,
  FORMAT_FIELDS,
  formatProfileChanges,
  formatProfileSummary,
  formRules,
  humanModeChanges,
  managedRounds,
  seating,
  setupAvailability,
  sprtEntryChanges,
  summaryModel,
  tcPresetFor,
  tieBreakControls,
} from "./setup_rules.js";
import { getItem, setItem } from "./storage.js";

const CARD_LABELS = {
  cmd: "Command",
  name: "Name",
  dir: "Working directory",
  args: "Arguments (space separated)",
  proto: "Protocol",
  tc: "Time control override",
  depth: "Depth override",
  nodes: "Nodes override",
  book: "Polyglot book",
  "book-depth": "Book depth (plies)",
  "resource-threads": "Reserved threads",
  "resource-memory-mb": "Reserved memory (MiB)",
  priority: "Process priority",
};
const CARD_PLACEHOLDERS = {
  cmd: "path to engine",
  name: "filled from the engine",
  dir: "optional",
  args: "optional",
  tc: "inherit",
  depth: "inherit",
  nodes: "inherit",
  book: "optional .bin",
  "book-depth": "10",
  "resource-threads": "infer from Threads",
  "resource-memory-mb": "infer from Hash",
};
const CARD_CHOICES = {
  proto: [["", "auto"], ["uci", "UCI"], ["cecp", "CECP"]],
  priority: [["", "inherit"], ["idle", "idle"], ["below-normal", "below normal"], ["normal", "normal"],
    ["above-normal", "above normal"], ["high", "high"]],
};
const CARD_NUMBERS = new Set(["depth", "nodes", "book-depth", "resource-threads", "resource-memory-mb"]);

// Page state of the setup editor.
const page = {
  storage: null,
  engineSeq: 0,
  lastFormat: null,
  sprtConflict: false,
  managedSwissRounds: null,
  carry: emptyCarry(),
  baseline: null,
  probes: new Set(),
  profiles: () => [],
  refreshLifecycle: async () => {},
  hooks: {},
  validatedFingerprint: null,
};

// ---- Building the page ----

function controlNode(c) {
  if (c.kind === "select") {
    const node = el("select", { id: c.id });
    for (const [value, label] of c.options) node.append(el("option", { value }, label));
    node.value = c.value;
    return node;
  }
  if (c.kind === "check") {
    const node = el("input", { id: c.id, type: "checkbox" });
    node.checked = !!c.value;
    return node;
  }
  const attrs = { id: c.id, type: c.kind === "number" ? "number" : "text", ...c.attrs };
  const node = el("input", attrs);
  node.value = c.value;
  return node;
}

function controlLabel(c) {
  const control = controlNode(c);
  const label = c.kind === "check"
    ? el("label", { class: "cb", id: c.field ?? null }, control, el("span", {}, c.label))
    : el("label", { class: "f", id: c.field ?? null }, c.label, control);
  if (c.engineOnly) label.setAttribute("data-engine-only", "");
  if (c.tcGrid) label.classList.add("tc-field");
  if (!c.picker) return label;
  const title = c.id === "o-file" ? "Choose file…" : "Choose…";
  return el("div", { class: "picker-row", "data-engine-only": !!c.engineOnly, id: c.field ? `${c.field}-row` : null },
    label, el("button", { type: "button", id: c.picker }, title));
}

function group(key) {
  return SETUP_GROUPS.find((g) => g.key === key);
}

function controlsOf(key) {
  return group(key).controls.map(controlLabel);
}

function disclosure(key, extra = []) {
  const g = group(key);
  const body = el("div", { class: "grid" }, ...controlsOf(key));
  const node = el("details", { class: "panel", "data-engine-only": !!g.engineOnly, "data-panel": g.panel },
    el("summary", {}, g.title), ...(g.hint ? [el("p", { class: "hint" }, g.hint)] : []), body, ...extra);
  return node;
}

export function buildSetupPage() {
  const main = $("setup-main");
  const side = $("setup-side");
  if (!main || !side || $("setup-editor-head")) return;

  const head = el("div", { class: "setup-head", id: "setup-editor-head" },
    el("h2", {}, "Tournament setup"),
    el("p", { class: "lead" }, "Choose your participants, check the settings, then start."),
    el("button", { type: "button", id: "btn-review-setup" }, "Review setup ↓"),
    el("label", { class: "cb" }, el("input", { type: "checkbox", id: "show-unavailable" }), el("span", {}, "Show unavailable format options")));

  const match = group("match");
  const sprtGroup = group("sprt");
  const step1 = el("section", { class: "step", id: "step-match", "aria-labelledby": "step-match-title" },
    el("h3", { id: "step-match-title" }, match.title),
    el("div", { class: "grid" }, ...controlsOf("match")),
    el("div", { class: "sprt-params", "data-engine-only": true, id: "sprt-params", hidden: true },
      el("p", { class: "hint" }, sprtGroup.hint), el("div", { class: "grid" }, ...controlsOf("sprt"))),
    el("p", { class: "note", id: "format-default-note" }),
    el("p", { class: "note", id: "fide-dutch-note", hidden: true }, FIDE_DUTCH_NOTE),
    el("p", { class: "warn", id: "tc-warn", role: "status", hidden: true },
      "Infinite search needs a depth or node limit, or a maximum-moves draw rule."),
    el("p", { class: "warn", id: "sprt-warn", role: "status", hidden: true },
      "This config carries SPRT bounds, but SPRT is head-to-head only — they are dropped for this format."),
    disclosure("colors", [el("p", { class: "note", id: "tiebreak-note" },
      "Publish this order before play. Equal values after the final selected criterion share a place.")]));

  const cards = $("engine-cards") ?? el("div", { id: "engine-cards" });
  cards.id = "engine-cards";
  const list = el("div", { id: "engines", class: "engines" });
  cards.replaceChildren(list, el("button", { type: "button", id: "add-engine" }, "Add engine"));
  const roster = el("div", { class: "roster", id: "roster", hidden: true },
    el("p", { class: "hint" }, "Players are assigned TPNs by rating, FIDE title, then name. IDs remain stable if names are corrected."),
    el("div", { class: "roster-head", "aria-hidden": "true" },
      ...["Name", "Rating", "Title", "Federation", "FIDE ID"].map((t) => el("span", {}, t))),
    el("div", { id: "players", class: "players" }),
    el("div", { class: "row" },
      el("button", { type: "button", id: "add-player" }, "Add player"),
      el("button", { type: "button", id: "paste-players" }, "Paste names"),
      el("span", { id: "player-count", class: "muted", "aria-live": "polite" }, "0 players")));
  const step2 = el("section", { class: "step", id: "step-participants", "aria-labelledby": "step-participants-title" },
    el("h3", { id: "step-participants-title" }, "2. Participants"), cards, roster);

  const step3 = el("section", { class: "step", "data-engine-only": true, id: "step-openings", "aria-labelledby": "step-openings-title" },
    el("h3", { id: "step-openings-title" }, group("openings").title),
    el("div", { class: "grid" }, ...controlsOf("openings")),
    disclosure("openings-adv"));

  main.replaceChildren(head, step1, step2, step3);

  const guide = $("btn-choose-engines") ?? el("button", { type: "button", id: "btn-choose-engines" });
  const start = $("setup-start") ?? el("button", { type: "button", class: "primary", id: "setup-start" }, "Start");
  const summary = el("section", { class: "summary-card", id: "summary-card", "aria-labelledby": "summary-title" },
    el("h3", { id: "summary-title" }, "Tournament at a glance"),
    el("div", { id: "setup-summary" }),
    el("p", { id: "setup-guidance", class: "muted" }),
    guide, start);
  side.replaceChildren(summary, ...["adjudication", "clocks", "resources", "event", "output"].map((k) => disclosure(k)));
  const seed = $("c-seed");
  seed?.after(el("span", { class: "field-error", id: "c-seed-error", role: "alert", hidden: true }));
}

// ---- Reading and writing the form ----

function controlValue(id) {
  const node = $(id);
  if (!node) return AUTHORED[id];
  return node.type === "checkbox" ? node.checked : node.value;
}

function writeValue(id, value) {
  const node = $(id);
  if (!node) return;
  if (node.type === "checkbox") {
    node.checked = !!value;
    return;
  }
  const text = value === null || value === undefined ? "" : String(value);
  // A loaded value the choice does not list stays, with the rules' reason.
  if (node.tagName === "SELECT" && ![...node.options].some((o) => o.value === text)) {
    node.append(el("option", { value: text, "data-loaded": "1" }, text));
  }
  node.value = text;
}

function writeValues(changes) {
  for (const [id, value] of Object.entries(changes)) writeValue(id, value);
}

function cardNodes() {
  return [...document.querySelectorAll("#engines > .engine")];
}

function cardField(card, key) {
  return card.querySelector(`[data-k="${key}"]`);
}

function optionNodes(card) {
  return [...card.querySelectorAll("[data-opt]")];
}

function readCard(card) {
  const fields = {};
  for (const k of CARD_FIELDS) fields[k] = cardField(card, k)?.value ?? "";
  const opts = optionNodes(card).map((n) => ({
    name: n.dataset.opt,
    otype: n.dataset.otype,
    odefault: n.dataset.odefault ?? "",
    value: n.type === "checkbox" ? n.checked : n.value,
  }));
  return {
    fields,
    options: opts.length ? opts : null,
    loadedOptions: card._pending ?? null,
    extra: card._extra ?? {},
    benched: card.classList.contains("benched"),
  };
}

function playerNodes() {
  return [...document.querySelectorAll("#players > .human-player-row")];
}

function readPlayer(row) {
  const value = (k) => row.querySelector(`[data-p="${k}"]`)?.value ?? "";
  return {
    id: row.dataset.playerId,
    name: value("name"),
    rating: value("rating"),
    title: value("title"),
    federation: value("federation"),
    "fide-id": value("fide-id"),
    extra: row._extra ?? {},
  };
}

export function readForm() {
  const v = {};
  for (const c of CONTROLS) v[c.id] = controlValue(c.id);
  return { v, engines: cardNodes().map(readCard), players: playerNodes().map(readPlayer), carry: page.carry };
}

// ---- Availability ----

export function setControlEnabled(control, enabled, reason) {
  if (!control) return;
  control.disabled = !enabled;
  const label = control.closest("label");
  const target = label ?? control;
  if (enabled) {
    if (label) label.classList.remove("is-unavailable");
    target.removeAttribute("title");
    target.removeAttribute("data-unavailable");
    control.removeAttribute("aria-description");
    return;
  }
  if (label) {
    label.classList.add("is-unavailable");
    label.setAttribute("data-unavailable", reason);
  }
  target.title = reason;
  control.setAttribute("aria-description", reason);
}

export function setEnabled(id, enabled, reason) {
  setControlEnabled($(id), enabled, reason);
}

function showUnavailable() {
  return getItem(page.storage, "arb-show-unavailable") === "true";
}

export function applySetupRules(form = readForm(), rules = formRules(form)) {
  const avail = setupAvailability(form, rules);
  for (const field of Object.values(FORMAT_FIELDS)) setHidden($(field), false);
  for (const [id, a] of Object.entries(avail)) {
    setEnabled(id, a.available, a.reason);
    if (FORMAT_FIELDS[id]) setHidden($(FORMAT_FIELDS[id]), !a.available && !showUnavailable());
  }
  setHidden($("tc-warn"), !rules.unboundedInfinite || form.v["c-mode"] === "human");
  applyHumanLocks(form);
  applyEngineRules(rules, form);
}

export function applyEngineRules(rules = formRules(readForm()), form = readForm()) {
  const nodes = cardNodes();
  form.engines.forEach((card, i) => {
    const a = engineAvailability(card, rules);
    setControlEnabled(cardField(nodes[i], "tc"), a.tc.available, a.tc.reason);
    setControlEnabled(cardField(nodes[i], "book-depth"), a["book-depth"].available, a["book-depth"].reason);
  });
}

// Human mode holds these controls whatever the rules say.
function applyHumanLocks(form) {
  if (form.v["c-mode"] !== "human") return;
  for (const id of ["c-format", "c-games", "c-concurrency", "c-repeat", "c-variant", "c-pairing-system"]) {
    const node = $(id);
    if (node) node.disabled = true;
  }
}

// ---- Conditionals ----

export function updateConditionals() {
  let form = readForm();
  const format = form.v["c-format"];
  setHidden($("sprt-params"), format !== "sprt");
  setHidden($("sprt-warn"), !page.sprtConflict);
  if (format === "sprt" && page.lastFormat !== "sprt") {
    writeValues(sprtEntryChanges(form.v));
  }
  page.lastFormat = format;

  const human = form.v["c-mode"] === "human";
  const seats = seating(human ? "swiss" : format, cardNodes().length);
  for (let i = 0; i < seats.add; i++) engineCard(null, { quiet: true });
  cardNodes().forEach((card, i) => {
    const seat = seats.seats[i];
    card.classList.toggle("benched", seat.benched);
    const note = card.querySelector(".benched-note");
    setHidden(note, !seat.benched);
    const badge = card.querySelector(".seat-badge");
    setText(badge, seat.badge ?? "");
    setHidden(badge, seat.badge === null);
  });
  setHidden($("add-engine"), seats.hideAddEngine);

  syncPairingControls();
  form = readForm();
  applySetupRules(form);
  setText($("format-default-note"), formatProfileSummary(form.v["c-format"], {
    cards: form.engines.length,
    players: form.players.length,
    human,
  }));
}

export function refreshSetup() {
  updateConditionals();
  renderSummary();
}

export function afterEngineChange() {
  refreshManagedSwissRounds();
  updateConditionals();
  renderSummary();
  syncTcPreset();
}

function refreshManagedSwissRounds() {
  const { managed, rounds } = managedRounds(readForm(), page.managedSwissRounds);
  page.managedSwissRounds = managed;
  if (rounds !== null) writeValue("c-rounds", rounds);
}

export function syncTcPreset() {
  writeValue("e-tc-preset", tcPresetFor(controlValue("e-tc")));
}

export function syncTieBreakControls() {
  const v = readForm().v;
  const t = tieBreakControls(v["c-tiebreak-profile"], v["c-format"], v["c-tiebreak-list"]);
  if (t.order !== null) writeValue("c-tiebreak-list", t.order);
  setEnabled("c-tiebreak-list", t.editable, t.reason);
  setText($("tiebreak-note"), t.note);
}

// ---- Modes and pairing controls ----

export const humanMode = () => controlValue("c-mode") === "human";
export const fideDutchSelected = () => controlValue("c-format") === "swiss" && controlValue("c-pairing-system") === "fide-dutch-2026";

export function syncPairingControls() {
  const human = humanMode();
  const shown = human || controlValue("c-format") === "swiss";
  if (human) writeValue("c-pairing-system", "fide-dutch-2026");
  setHidden($("f-pairing-system"), !shown);
  const node = $("c-pairing-system");
  if (node) node.disabled = human;
  const dutch = shown && controlValue("c-pairing-system") === "fide-dutch-2026";
  setHidden($("f-pairing-engine-row"), !dutch);
  setHidden($("f-initial-color"), !dutch);
  setHidden($("fide-dutch-note"), !dutch);
}

export function syncTournamentMode() {
  const human = humanMode();
  document.body.dataset.mode = human ? "human" : "engine";
  setHidden($("engine-cards"), human);
  setHidden($("roster"), !human);
  if (human) {
    writeValues(humanModeChanges(readForm().v));
    if (playerNodes().length === 0) {
      for (const p of DEFAULT_PLAYERS) playerRow(p);
    }
  }
  for (const id of ["c-format", "c-games", "c-concurrency", "c-repeat", "c-variant"]) {
    const node = $(id);
    if (node) node.disabled = human;
  }
  syncPairingControls();
  applyEngineRules();
  updateConditionals();
  renderSummary();
}

// ---- Engine cards ----

function fieldLabel(key) {
  let control;
  if (CARD_CHOICES[key]) {
    control = el("select", { "data-k": key });
    for (const [value, label] of CARD_CHOICES[key]) control.append(el("option", { value }, label));
  } else {
    control = el("input", {
      "data-k": key,
      type: CARD_NUMBERS.has(key) ? "number" : "text",
      min: CARD_NUMBERS.has(key) ? 1 : null,
      placeholder: CARD_PLACEHOLDERS[key] ?? null,
    });
  }
  return el("label", { class: "f" }, CARD_LABELS[key], control);
}

function fillProfileSelect(select) {
  const keep = select.value;
  const names = page.profiles().map((p) => String(p?.name ?? ""));
  select.replaceChildren(el("option", { value: "" }, "Saved profile…"), ...names.map((n) => el("option", { value: n }, n)));
  select.value = names.includes(keep) ? keep : "";
}

export function refreshEngineProfileSelects() {
  for (const select of document.querySelectorAll(".engine .profile-select")) fillProfileSelect(select);
}

export function engineCard(preset = null, { quiet = false } = {}) {
  const list = $("engines");
  if (!list) return null;
  page.engineSeq += 1;
  const seq = page.engineSeq;
  const card = el("div", { class: "engine", "data-seq": seq });
  const cmd = fieldLabel("cmd");
  const choose = el("button", { type: "button", class: "choose-engine" }, "Choose…");
  const remove = el("button", { type: "button", class: "remove-engine", title: "Remove this engine" }, "Remove");
  const badge = el("span", { class: "seat-badge", hidden: true });
  const header = el("div", { class: "engine-head" }, badge, cmd, choose, fieldLabel("name"), remove);
  const title = el("div", { class: "engine-title" }, initialTitle(seq));
  const benched = el("p", { class: "benched-note", hidden: true }, BENCHED_NOTE);
  const profile = el("select", { class: "profile-select", "aria-label": "Saved engine profile" });
  const tools = el("div", { class: "profile-tools" },
    el("label", { class: "f profile-choice" }, "Saved engine profile", profile),
    el("button", { type: "button", class: "profile-apply" }, "Apply"),
    el("button", { type: "button", class: "profile-save" }, "Save profile…"),
    el("button", { type: "button", class: "profile-delete" }, "Delete"),
    el("button", { type: "button", class: "compliance-check" }, "Check UCI compliance"),
    el("label", { class: "cb" }, el("input", { type: "checkbox", class: "compliance-bench" }), el("span", {}, "include bench")));
  const result = el("p", { class: "compliance-result", role: "status", "aria-live": "polite", hidden: true });
  const options = el("div", { class: "engine-options", hidden: true });
  const dropped = el("p", { class: "options-dropped muted", hidden: true });
  const more = el("details", { class: "engine-more" }, el("summary", {}, "Overrides & options"),
    el("div", { class: "grid" }, ...CARD_FIELDS.slice(2).map(fieldLabel)), options, dropped);
  card.append(header, title, benched, tools, result, more);

  remove.addEventListener("click", () => {
    card.remove();
    afterEngineChange();
  });
  choose.addEventListener("click", async () => {
    const path = await dialog.open({ title: "Choose an engine executable", multiple: false, filters: [] }).catch(() => null);
    if (typeof path !== "string" || path === "") return;
    cardField(card, "cmd").value = path;
    probe(card);
  });
  const cmdInput = cardField(card, "cmd");
  cmdInput.addEventListener("change", () => probe(card));
  cmdInput.addEventListener("keydown", (e) => {
    if (e.key === "Enter") probe(card);
  });
  card.addEventListener("input", () => {
    applySetupRules();
    renderSummary();
  });
  tools.querySelector(".profile-apply").addEventListener("click", () => {
    const name = profile.value;
    const found = page.profiles().find((p) => p?.name === name);
    if (name && found) applyEngineProfile(card, found.value);
  });
  tools.querySelector(".profile-save").addEventListener("click", () => saveProfile(card));
  tools.querySelector(".profile-delete").addEventListener("click", () => deleteProfile(card));
  tools.querySelector(".compliance-check").addEventListener("click", () => checkCompliance(card));

  card._extra = {};
  card._pending = null;
  card._probedCmd = null;
  if (preset) {
    const state = cardFromEntry(preset);
    for (const [k, value] of Object.entries(state.fields)) if (value !== "") writeCardField(card, k, value);
    card._extra = state.extra;
    if (state.pending) card._pending = state.pending;
  }
  fillProfileSelect(profile);
  installParameterHelp(card);
  list.append(card);
  if (cardField(card, "cmd").value.trim() !== "") probe(card);
  if (!quiet) applyEngineRules();
  return card;
}

function writeCardField(card, key, value) {
  const node = cardField(card, key);
  if (!node) return;
  if (node.tagName === "SELECT" && ![...node.options].some((o) => o.value === value)) {
    node.append(el("option", { value }, value));
  }
  node.value = value;
}

function setTitle(card, text, error = false) {
  const title = card.querySelector(".engine-title");
  title.textContent = text;
  title.classList.toggle("error", error);
}

export function probe(card) {
  const fields = readCard(card).fields;
  const args = probeArgs(fields);
  if (args.cmd === "") return Promise.resolve();
  if (args.cmd === card._probedCmd) return Promise.resolve();
  card._probedCmd = args.cmd;
  setTitle(card, "Probing…");
  const run = (async () => {
    try {
      const info = await invoke("probe_engine", args);
      const name = cardField(card, "name");
      if (name.value.trim() === "") name.value = String(info?.name ?? "");
      setTitle(card, probedTitle(info));
      renderOptions(card, Array.isArray(info?.options) ? info.options : []);
      installParameterHelp(card);
      renderSummary();
    } catch (e) {
      card._probedCmd = null;
      setTitle(card, probeFailureText(errorText(e)), true);
    }
  })();
  page.probes.add(run);
  run.finally(() => page.probes.delete(run));
  return run;
}

export async function probesSettled() {
  while (page.probes.size) await Promise.allSettled([...page.probes]);
}

export function renderOptions(card, options) {
  const area = card.querySelector(".engine-options");
  area.replaceChildren();
  const controls = options.map(optionControl).filter((c) => c !== null);
  if (controls.length === 0) {
    area.hidden = true;
    return;
  }
  area.hidden = false;
  area.append(el("h4", {}, "Engine options"));
  for (const c of controls) {
    let control;
    let label;
    if (c.kind === "check") {
      control = el("input", { type: "checkbox" });
      control.checked = c.checked;
      label = el("label", { class: "cb" }, control, el("span", {}, c.label));
    } else if (c.kind === "combo") {
      control = el("select", {});
      for (const choice of c.choices) control.append(el("option", { value: choice }, choice));
      control.value = c.value;
      label = el("label", { class: "f" }, c.label, control);
    } else {
      control = el("input", { type: c.kind === "spin" ? "number" : "text", min: c.min ?? null, max: c.max ?? null });
      control.value = c.value;
      label = el("label", { class: "f" }, c.label, control);
    }
    control.dataset.opt = c.name;
    control.dataset.otype = c.otype;
    control.dataset.odefault = c.odefault;
    area.append(label);
  }
  applyPendingEngineOptions(card);
}

export function applyPendingEngineOptions(card) {
  const table = card._pending;
  const dropped = card.querySelector(".options-dropped");
  if (!table) {
    setHidden(dropped, true);
    return;
  }
  const nodes = optionNodes(card);
  if (nodes.length === 0) return;
  card._pending = null;
  const controls = nodes.map((n) => ({ name: n.dataset.opt, otype: n.dataset.otype }));
  const { values, undeclared } = pendingOntoControls(controls, table);
  for (const n of nodes) {
    if (!Object.hasOwn(values, n.dataset.opt)) continue;
    if (n.type === "checkbox") n.checked = values[n.dataset.opt];
    else {
      if (n.tagName === "SELECT" && ![...n.options].some((o) => o.value === values[n.dataset.opt])) {
        n.append(el("option", { value: values[n.dataset.opt] }, values[n.dataset.opt]));
      }
      n.value = values[n.dataset.opt];
    }
  }
  setText(dropped, undeclaredNote(undeclared));
  setHidden(dropped, undeclared.length === 0);
}

export function applyEngineProfile(card, value) {
  const fields = profileFields(value);
  for (const [k, v] of Object.entries(fields)) writeCardField(card, k, v);
  card._pending = value?.option && typeof value.option === "object" ? { ...value.option } : {};
  card._probedCmd = null;
  if (fields.cmd.trim() !== "") probe(card);
  else applyPendingEngineOptions(card);
  afterEngineChange();
}

async function saveProfile(card) {
  const fields = readCard(card).fields;
  const seq = card.dataset.seq;
  const typed = window.prompt("Profile name", fields.name.trim() || `Engine ${seq}`);
  if (typed === null || profileName(typed) === "") return;
  const config = buildConfig();
  const active = cardNodes().filter((c) => !c.classList.contains("benched"));
  const value = config.engine?.[active.indexOf(card)] ?? {};
  try {
    await invoke("save_named_setup", { kind: "engine", name: typed, value });
    await page.refreshLifecycle();
    refreshEngineProfileSelects();
    const select = card.querySelector(".profile-select");
    const name = profileName(typed);
    if ([...select.options].some((o) => o.value === name)) select.value = name;
    toast(`Saved engine profile “${name}”.`, true);
  } catch (e) {
    toast(errorText(e));
  }
}

async function deleteProfile(card) {
  const name = card.querySelector(".profile-select").value;
  if (!name) return;
  if (!window.confirm(`Delete engine profile “${name}”?`)) return;
  try {
    await invoke("delete_named_setup", { kind: "engine", name });
    await page.refreshLifecycle();
    refreshEngineProfileSelects();
    toast(`Deleted engine profile “${name}”.`, true);
  } catch (e) {
    toast(errorText(e));
  }
}

export async function checkCompliance(card) {
  const result = card.querySelector(".compliance-result");
  const button = card.querySelector(".compliance-check");
  const show = (text, error) => {
    result.hidden = false;
    result.textContent = text;
    result.classList.toggle("error", error);
  };
  const fields = readCard(card).fields;
  if (fields.cmd.trim() === "") {
    show(COMPLIANCE_NO_COMMAND, true);
    return;
  }
  show(COMPLIANCE_RUNNING, false);
  button.disabled = true;
  try {
    const report = await invoke("compliance_engine", complianceArgs(fields, card.querySelector(".compliance-bench").checked));
    const { text, error } = complianceText(report);
    show(text, error);
  } catch (e) {
    show(complianceFailureText(errorText(e)), true);
  } finally {
    button.disabled = false;
  }
}

export function collectEngines() {
  return buildConfig().engine ?? [];
}

// ---- Roster ----

const TITLE_CHOICES = [["", "—"], ...FIDE_TITLES.map((t) => [t, t])];

export function playerRow(data = {}) {
  const list = $("players");
  if (!list) return null;
  const state = rowFromPlayer(data);
  const id = state.id ?? newPlayerId();
  const name = el("input", { type: "text", "data-p": "name", placeholder: "Player name", "aria-label": "Player name" });
  name.value = state.name;
  const rating = el("input", { type: "number", "data-p": "rating", min: 0, max: 4000, "aria-label": "Rating" });
  rating.value = state.rating;
  const title = el("select", { "data-p": "title", "aria-label": "FIDE title" });
  for (const [value, label] of TITLE_CHOICES) title.append(el("option", { value }, label));
  title.value = state.title;
  const fed = el("input", { type: "text", "data-p": "federation", maxlength: 3, placeholder: "FED", "aria-label": "Federation" });
  fed.value = state.federation;
  const fide = el("input", { type: "text", inputmode: "numeric", "data-p": "fide-id", placeholder: "optional", "aria-label": "FIDE ID" });
  fide.value = state["fide-id"];
  const remove = el("button", { type: "button", class: "remove-player", "aria-label": `Remove ${state.name.trim() || "player"}` }, "Remove");
  const row = el("div", { class: "human-player-row", "data-player-id": id }, name, rating, title, fed, fide, remove);
  row._extra = state.extra;
  remove.addEventListener("click", () => {
    row.remove();
    updatePlayerCount();
    renderSummary();
  });
  row.addEventListener("input", () => {
    updatePlayerCount();
    renderSummary();
  });
  list.append(row);
  updatePlayerCount();
  return row;
}

export function updatePlayerCount() {
  setText($("player-count"), playerCountText(playerNodes().length));
}

export function collectPlayers() {
  return collectPlayerList(readForm().players);
}

function pastePlayers() {
  const text = window.prompt(PASTE_PROMPT, "");
  if (text === null || text.trim() === "") return;
  for (const p of parsePastedPlayers(text)) playerRow(p);
  renderSummary();
}

// ---- Summary ----

export function renderSummary() {
  const box = $("setup-summary");
  if (!box) return;
  const form = readForm();
  const s = summaryModel(form);
  const rows = el("dl", { class: "summary-rows" });
  for (const [label, value] of s.rows) rows.append(el("dt", {}, label), el("dd", {}, value));
  box.replaceChildren(el("p", { class: "summary-participants" }, el("strong", {}, s.participants)), rows);
  setText($("setup-guidance"), s.guidance);
  const guide = $("btn-choose-engines");
  if (guide) {
    guide.textContent = s.button;
    guide._focus = s.focus;
  }
  showFormProblems(form);
  if (page.validatedFingerprint !== null) {
    const stale = configFingerprint(buildFromForm(form)) !== page.validatedFingerprint;
    page.hooks.markValidationStale?.(stale);
  }
}

function showFormProblems(form) {
  const problems = formProblems(form);
  const seed = problems.find((p) => p.id === "c-seed");
  const error = $("c-seed-error");
  setText(error, seed?.reason ?? "");
  setHidden(error, !seed);
  $("c-seed")?.setAttribute("aria-invalid", seed ? "true" : "false");
}

function guidanceTarget(focus) {
  if (!focus) return null;
  if (focus.id) return $(focus.id);
  if (focus.player !== undefined) return playerNodes()[focus.player]?.querySelector("input");
  if (focus.card !== undefined) return cardNodes()[focus.card] ? cardField(cardNodes()[focus.card], "cmd") : $("add-engine");
  return null;
}

export function focusSetupControl(control) {
  if (!control) return;
  page.hooks.showPage?.("setup");
  for (let node = control.parentElement; node; node = node.parentElement) {
    if (node.tagName === "DETAILS") node.open = true;
  }
  control.focus({ preventScroll: true });
  control.scrollIntoView({ block: "center", behavior: "instant" });
}

// ---- Configuration ----

export function buildConfig() {
  return buildFromForm(readForm());
}

export function resetForm() {
  for (const c of CONTROLS) {
    const node = $(c.id);
    if (node?.tagName === "SELECT") for (const o of node.querySelectorAll('option[data-loaded="1"]')) o.remove();
    writeValue(c.id, c.value);
  }
  page.carry = emptyCarry();
}

export async function applyConfig(config) {
  page.managedSwissRounds = null;
  resetForm();
  const form = formFromConfig(config);
  writeValues(form.v);
  page.carry = form.carry;
  page.sprtConflict = form.sprtConflict;
  page.lastFormat = form.v["c-format"];
  syncTieBreakControls();
  page.hooks.clearPresetChoice?.();

  $("engines")?.replaceChildren();
  page.engineSeq = 0;
  for (const entry of Array.isArray(config?.engine) ? config.engine : []) engineCard(entry, { quiet: true });
  $("players")?.replaceChildren();
  resetPlayerSeq();
  for (const p of Array.isArray(config?.player) ? config.player : []) playerRow(p);
  updatePlayerCount();

  syncTournamentMode();
  afterEngineChange();
}

// A new tournament: the authored form, two empty cards.
export function newSetup() {
  page.managedSwissRounds = null;
  page.sprtConflict = false;
  resetForm();
  $("engines")?.replaceChildren();
  page.engineSeq = 0;
  engineCard(null, { quiet: true });
  engineCard(null, { quiet: true });
  syncTieBreakControls();
  syncTournamentMode();
  afterEngineChange();
}

export function markSetupClean() {
  page.baseline = configFingerprint(buildConfig());
}

export function markSetupUnsaved() {
  page.baseline = "";
}

export function setupDirty() {
  if (page.baseline === null) return false;
  return isDirty(page.baseline, configFingerprint(buildConfig()));
}

export function setupProblems() {
  return formProblems(readForm());
}

export function setValidatedFingerprint(fingerprint) {
  page.validatedFingerprint = fingerprint;
}

// ---- Wiring ----

function onFormatChosen() {
  page.sprtConflict = false;
  const format = controlValue("c-format");
  const { changes, managed } = formatProfileChanges(readForm(), format);
  writeValues(changes);
  page.managedSwissRounds = managed;
  syncTieBreakControls();
  syncTcPreset();
  refreshSetup();
}

function onPairingSystemChosen() {
  if (fideDutchSelected()) writeValues(fideDutchChanges());
  refreshSetup();
}

function onTcPresetChosen() {
  const preset = controlValue("e-tc-preset");
  writeValue("e-st", "");
  if (preset === "custom") $("e-tc")?.focus();
  else writeValue("e-tc", preset);
  refreshSetup();
}

async function choosePath(title, id) {
  const path = await dialog.open({ title, multiple: false, filters: [] }).catch(() => null);
  if (typeof path !== "string" || path === "") return;
  writeValue(id, path);
  refreshSetup();
}

// Attaches the Setup page's handlers; `hooks` gives the shell's page switch,
// the preferences refresh and the stored profiles.
export function installSetup({ storage = null, showPage, refreshLifecycle, profiles, markValidationStale, clearPresetChoice } = {}) {
  page.storage = storage;
  if (profiles) page.profiles = profiles;
  if (refreshLifecycle) page.refreshLifecycle = refreshLifecycle;
  page.hooks = { showPage, markValidationStale, clearPresetChoice };
  buildSetupPage();

  const show = $("show-unavailable");
  if (show) {
    show.checked = showUnavailable();
    show.addEventListener("change", () => {
      setItem(storage, "arb-show-unavailable", show.checked ? "true" : "false");
      applySetupRules();
    });
  }
  const main = $("setup-main");
  const side = $("setup-side");
  for (const scope of [main, side]) {
    scope?.addEventListener("input", (e) => {
      if (e.target.closest(".engine, .human-player-row")) return;
      if (e.target.id === "e-tc") syncTcPreset();
      if (e.target.id === "c-tiebreak-list") syncTieBreakControls();
      refreshSetup();
    });
    scope?.addEventListener("change", (e) => {
      if (e.target.closest(".engine, .human-player-row")) return;
      switch (e.target.id) {
        case "c-format": onFormatChosen(); return;
        case "c-pairing-system": onPairingSystemChosen(); return;
        case "e-tc-preset": onTcPresetChosen(); return;
        case "c-mode": syncTournamentMode(); return;
        case "c-tiebreak-profile": syncTieBreakControls(); break;
        default: break;
      }
      refreshSetup();
    });
  }
  $("add-engine")?.addEventListener("click", () => {
    engineCard();
    afterEngineChange();
  });
  $("add-player")?.addEventListener("click", () => {
    playerRow();
    renderSummary();
  });
  $("paste-players")?.addEventListener("click", pastePlayers);
  $("o-choose")?.addEventListener("click", () => choosePath("Choose an opening book", "o-file"));
  $("c-pairing-engine-choose")?.addEventListener("click", () => choosePath("Choose bbpPairings executable", "c-pairing-engine"));
  $("btn-choose-engines")?.addEventListener("click", (e) => focusSetupControl(guidanceTarget(e.currentTarget._focus)));
  $("btn-review-setup")?.addEventListener("click", () => focusSetupControl($("setup-validate") ?? $("setup-start")));
  installParameterHelp(document);
}
