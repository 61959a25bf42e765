// The Operator actions panel on the page: the reason gate, the armed
// button's look, the game and engine lists, and the confirmed actions.

import { invoke } from "./bridge.js";
import { $, el, errorText, toast } from "./dom.js";
import { ACTION_LABELS, actionRequest, confirmText, createArming, engineOptions, gateOpen, liveGameOptions } from "./operator.js";

const BUTTONS = { override: "op-override", void: "op-void", withdraw: "op-withdraw" };

function button(action) {
  return $(BUTTONS[action]);
}

function restyle(armed) {
  for (const action of Object.keys(BUTTONS)) {
    const node = button(action);
    if (!node) continue;
    const on = armed !== null && armed.action === action;
    node.classList.toggle("armed", on);
    node.textContent = on ? confirmText(action, armed.target) : ACTION_LABELS[action];
  }
}

export const arming = createArming({ onChange: restyle });

export function disarm() {
  arming.disarm();
}

export function gateOperator() {
  const open = gateOpen($("op-reason")?.value ?? "");
  for (const action of Object.keys(BUTTONS)) {
    const node = button(action);
    if (node) node.disabled = !open;
  }
  if (!open) arming.disarm();
}

function currentTarget(action) {
  if (action === "withdraw") return { engine: $("op-engine")?.value ?? "" };
  const game = $("op-game")?.value ?? "";
  const target = { game: game === "" ? null : game };
  if (action === "override") target.result = $("op-result")?.value ?? "1-0";
  return target;
}

async function act(action, target) {
  const request = actionRequest(action, target, $("op-reason")?.value ?? "");
  if (request.error) {
    toast(request.error);
    return;
  }
  try {
    await invoke(request.command, request.args);
    toast(request.success, true);
  } catch (e) {
    toast(errorText(e));
  }
}

function onClick(action) {
  const captured = arming.click(action, currentTarget(action));
  if (captured !== null) act(action, captured);
}

function fillSelect(select, options) {
  const key = options.map((o) => `${o.value}\u0000${o.text}`).join("\u0001");
  if (select.dataset.key === key) return false;
  select.dataset.key = key;
  const current = select.value;
  select.replaceChildren(...options.map((o) => el("option", { value: o.value }, o.text)));
  if (options.some((o) => o.value === current)) select.value = current;
  return true;
}

// Called with each rendered snapshot: the unfinished live games and every
// participant. An armed game action whose game left the list is cancelled;
// a rebuilt list that still holds it keeps both the arming and the choice.
export function renderOperatorLists(snap) {
  const games = $("op-game");
  if (games) {
    const options = liveGameOptions(snap);
    if (fillSelect(games, options)) arming.gamesChanged(options.map((o) => o.value));
  }
  const engines = $("op-engine");
  if (engines) fillSelect(engines, engineOptions(snap));
}

export function installOperator() {
  const panel = $("operator-panel");
  if (panel) panel.open = false;
  // The panel belongs to the inspector's Actions tab once the tabs exist.
  const tab = $("ipanel-actions");
  const home = $("inspector-actions");
  if (panel && tab && home) {
    tab.append(home);
  }
  $("op-reason")?.addEventListener("input", gateOperator);
  for (const action of Object.keys(BUTTONS)) button(action)?.addEventListener("click", () => onClick(action));
  for (const id of ["op-game", "op-result", "op-engine"]) $(id)?.addEventListener("change", () => arming.selectionChanged());
}
