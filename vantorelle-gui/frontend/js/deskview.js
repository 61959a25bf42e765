// DOM side of the arbiter desk: shown on the Live page in place of the
// engine workspace while a human tournament is open. Player names and ids go
// in as text. Tables are rebuilt per snapshot; the focused control is found
// again afterwards so the desk stays usable from the keyboard.

import { dialog, invoke } from "./bridge.js";
import {
  AVAILABILITY,
  createDeskActions,
  createSwapSet,
  deskPhase,
  OTHER_KINDS,
  OTHER_PLACEHOLDER,
  pairingRows,
  RESULT_BUTTONS,
  standingRows,
  SWAP_LABEL,
  TEXTS,
} from "./desk.js";
import { $, el, setHidden, setText, toast } from "./dom.js";
import { holdSnapshots, poll, state } from "./shell.js";

const swaps = createSwapSet();
const ENGINE_PARTS = ["health-strip", "live-toolbar", "live-layout"];

const actions = createDeskActions({
  invoke,
  poll: () => poll(),
  hold: () => holdSnapshots(),
  toast: (text, ok) => toast(text, ok),
  confirm: (q) => window.confirm(q),
  prompt: (q) => window.prompt(q, ""),
  save: (opts) => dialog.save(opts),
  snap: () => state.lastSnap,
  swapped: (board) => !!document.querySelector(`#desk-pairings input.desk-swap[data-board="${board}"]`)?.checked,
});

export function submitHumanResult(board, result) {
  return after(actions.submitResult(board, result));
}

// A refusal leaves the snapshot as it was, so no render would put the
// controls back: draw again from the last snapshot.
async function after(promise) {
  const done = await promise;
  if (state.lastSnap) renderHumanDesk(state.lastSnap);
  return done;
}

function resultControls(row) {
  if (!row.controls) return TEXTS.unpublishedCell;
  const wrap = el("div", { class: "desk-result", role: "group", "aria-label": `Board ${row.board} result` });
  for (const b of RESULT_BUTTONS) {
    wrap.append(el("button", { type: "button", class: "desk-result-button", "data-board": row.board, "data-kind": b.kind,
      "aria-label": `Board ${row.board}: ${b.label}` }, b.label));
  }
  const other = el("select", { class: "desk-other", "data-board": row.board, "aria-label": `Board ${row.board}: other result` },
    el("option", { value: "" }, OTHER_PLACEHOLDER),
    ...OTHER_KINDS.map((k) => el("option", { value: k.kind }, k.text)));
  const box = el("input", { type: "checkbox", class: "desk-swap", "data-board": row.board });
  box.checked = row.swapped;
  wrap.append(other, el("label", {}, box, SWAP_LABEL));
  return wrap;
}

function pairingRowsEl(snap) {
  const rows = pairingRows(snap, swaps);
  if (rows === null) return [el("tr", {}, el("td", { colspan: "5", class: "muted" }, TEXTS.noRound))];
  return rows.map((row) =>
    el("tr", { "data-board": row.board },
      el("td", {}, String(row.board)),
      el("td", {}, el("strong", {}, row.white)),
      el("td", {}, resultControls(row)),
      el("td", {}, el("strong", {}, row.black)),
      el("td", { class: "desk-status" }, row.status)),
  );
}

function standingRowsEl(snap, enabled) {
  return standingRows(snap).map((row) => {
    const select = el("select", { class: "desk-availability", "data-player": row.id, "aria-label": `Next round: ${row.name}` },
      ...AVAILABILITY.map(([value, label]) => el("option", { value }, label)));
    select.value = row.availability;
    select.disabled = !enabled;
    return el("tr", { "data-player": row.id },
      el("td", {}, row.rank),
      el("td", {}, row.tpn),
      el("td", {}, row.name),
      el("td", {}, row.points),
      el("td", {}, row.tieBreaks),
      el("td", {}, select));
  });
}

// Which control had the focus, as a selector that finds it in a new table.
function focusKey() {
  const node = document.activeElement;
  if (!node || !$("human-desk")?.contains(node)) return null;
  const attrs = ["data-board", "data-kind", "data-player"].filter((a) => node.hasAttribute(a));
  if (attrs.length === 0) return null;
  return `${node.tagName.toLowerCase()}.${node.className.split(" ")[0]}` +
    attrs.map((a) => `[${a}="${CSS.escape(node.getAttribute(a))}"]`).join("");
}

export function renderHumanDesk(snap) {
  const desk = $("human-desk");
  if (!desk) return;
  const human = !!snap?.human_mode;
  setHidden(desk, !human);
  for (const id of ENGINE_PARTS) setHidden($(id), human);
  if (!human) return;

  swaps.follow(snap);
  const phase = deskPhase(snap);
  setText($("desk-title"), phase.title);
  const generate = $("desk-generate");
  setHidden(generate, phase.generate === null);
  if (phase.generate !== null) setText(generate, phase.generate);
  setHidden($("desk-publish"), !phase.publish);
  setHidden($("desk-finish"), !phase.finish);
  setText($("desk-note"), phase.note);

  const key = focusKey();
  $("desk-pairings")?.tBodies[0]?.replaceChildren(...pairingRowsEl(snap));
  $("desk-standings")?.tBodies[0]?.replaceChildren(...standingRowsEl(snap, phase.availability));
  if (key) desk.querySelector(key)?.focus();
}

export function installDesk() {
  $("desk-generate")?.addEventListener("click", () => after(actions.generate()));
  $("desk-publish")?.addEventListener("click", () => after(actions.publish()));
  $("desk-finish")?.addEventListener("click", () => after(actions.finish()));
  $("desk-export")?.addEventListener("click", () => actions.exportTrf());
  const pairings = $("desk-pairings");
  pairings?.addEventListener("click", (e) => {
    const button = e.target.closest?.("button.desk-result-button");
    if (button) submitHumanResult(Number(button.dataset.board), button.dataset.kind);
  });
  pairings?.addEventListener("change", (e) => {
    const node = e.target;
    if (node.classList.contains("desk-swap")) {
      swaps.set(state.lastSnap, Number(node.dataset.board), node.checked);
    } else if (node.classList.contains("desk-other") && node.value !== "") {
      const kind = node.value;
      node.value = "";
      submitHumanResult(Number(node.dataset.board), kind);
    }
  });
  $("desk-standings")?.addEventListener("change", (e) => {
    const node = e.target;
    if (node.classList.contains("desk-availability")) after(actions.setAvailability(node.dataset.player, node.value));
  });
}
