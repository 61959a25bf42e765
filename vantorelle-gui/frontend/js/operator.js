// Operator interventions: the reason gate, arming with its confirmation
// texts, and what each confirmed action sends. No DOM here.
//
// Arming captures the target (game, result or engine) shown in the
// confirmation; the second click acts on that capture, never on whatever the
// lists hold by then, because the game list is rebuilt as live games come
// and go.

export const ARM_MS = 3000;

export const RESULTS = [
  { value: "1-0", text: "1-0" },
  { value: "0-1", text: "0-1" },
  { value: "1/2-1/2", text: "½-½" },
];

export const ACTION_LABELS = {
  override: "Override",
  void: "Void & replay",
  withdraw: "Withdraw engine",
};

export function gateOpen(reason) {
  return typeof reason === "string" && reason.trim() !== "";
}

export function confirmText(action, target) {
  switch (action) {
    case "override": return `Confirm game #${target.game} → ${target.result}`;
    case "void": return `Confirm void game #${target.game} and replay`;
    case "withdraw": return `Confirm withdraw ${target.engine} from the tournament`;
    default: return "";
  }
}

// The command a confirmed action sends, or the error it stops at.
export function actionRequest(action, target, reason) {
  const why = String(reason ?? "").trim();
  if (action === "override" || action === "void") {
    if (target.game === null || target.game === undefined || target.game === "") return { error: "No game selected." };
    const game = Number(target.game);
    if (action === "override") {
      return {
        command: "override_result",
        args: { game, result: target.result, reason: why },
        success: `Game #${game} set to ${target.result}.`,
      };
    }
    return { command: "void_game", args: { game, reason: why }, success: `Game #${game} voided.` };
  }
  if (action === "withdraw") {
    if (!target.engine) return { error: "No engine selected." };
    return {
      command: "withdraw_engine",
      args: { engine: target.engine, reason: why },
      success: `${target.engine} withdrawn.`,
    };
  }
  return { error: "unknown action" };
}

// The unfinished live games, for the game list.
export function liveGameOptions(snap) {
  const live = Array.isArray(snap?.live) ? snap.live : [];
  return live
    .filter((g) => g && !g.finished)
    .map((g) => ({ value: String(g.game), text: `#${g.game} ${g.white} vs ${g.black}` }));
}

export function engineOptions(snap) {
  const names = Array.isArray(snap?.participants) ? snap.participants : [];
  return names.map((n) => ({ value: String(n), text: String(n) }));
}

// One armed action at a time; `onChange(armed)` is told every change so
// the view can restyle its buttons.
export function createArming({ setTimer = setTimeout, clearTimer = clearTimeout, onChange = () => {} } = {}) {
  let armed = null; // {action, target}
  let timer = null;

  function disarm() {
    if (timer !== null) clearTimer(timer);
    timer = null;
    if (armed === null) return;
    armed = null;
    onChange(null);
  }

  function arm(action, target) {
    disarm();
    armed = { action, target: { ...target } };
    timer = setTimer(() => {
      timer = null;
      disarm();
    }, ARM_MS);
    onChange(armed);
  }

  return {
    get armed() {
      return armed;
    },
    disarm,
    // A click: the armed button's second click hands back the captured
    // target to act on; any other click arms and returns null.
    click(action, target) {
      if (armed !== null && armed.action === action) {
        const captured = armed.target;
        disarm();
        return captured;
      }
      arm(action, target);
      return null;
    },
    // The game list was rebuilt: an armed game action whose game is gone
    // is cancelled.
    gamesChanged(gameValues) {
      if (armed === null || armed.action === "withdraw") return;
      const kept = gameValues.map(String);
      if (!kept.includes(String(armed.target.game))) disarm();
    },
    // The operator picked something else in a list.
    selectionChanged() {
      disarm();
    },
  };
}
