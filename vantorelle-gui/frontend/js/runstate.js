// What the header says about a snapshot, and the texts of the finish and
// close protocols. Pure: no DOM, no storage.

export const RUNNING_QUESTION =
  "A tournament is still running. Closing now stops this app process; the event log remains resumable.\n\nClose Vantorelle?";
export const DIRTY_QUESTION =
  "This setup has unsaved changes. A recovery draft is available next time.\n\nClose Vantorelle?";
export const LOCK_BANNER = "Active configuration — read only while the tournament is running.";

// The state word and the body's data-run value; the first match wins.
export function runState(snap) {
  if (!snap) return { word: "not started", state: "idle" };
  if (snap.running && snap.paused) return { word: "paused", state: "paused" };
  if (snap.running && snap.stopping) return { word: "stopping", state: "stopping" };
  if (snap.running) return { word: "running", state: "running" };
  if (snap.persistence_failure) return { word: "recording failed", state: "failed" };
  if (snap.finished) return { word: snap.stop_cause || "finished", state: "finished" };
  return { word: "not started", state: "idle" };
}

export function progressText(snap) {
  const completed = snap?.completed ?? 0;
  const planned = snap?.planned_games;
  return planned !== null && planned !== undefined ? `${completed} / ${planned}` : `${completed} games`;
}

// Hidden and disabled flags of the transport buttons and the Setup page's
// own controls.
export function transportState(snap, { page = "setup", startPending = false } = {}) {
  const running = !!snap?.running;
  const paused = running && !!snap.paused;
  const stopping = running && !!snap.stopping;
  const human = !!snap?.human_mode;
  return {
    start: { hidden: running || page === "setup", disabled: running || startPending },
    resumeSaved: { hidden: running, disabled: running },
    pause: { hidden: human || !running || paused || stopping, disabled: !running || paused },
    resume: { hidden: !paused, disabled: !(running && paused) },
    stop: { hidden: human || !running || stopping, disabled: !running || stopping },
    setupStart: { disabled: running || startPending },
    chooseEngines: { hidden: running },
  };
}

// The finished games, newest first (the snapshot keeps them oldest first).
export function finishedRows(recent) {
  if (!Array.isArray(recent)) return [];
  return recent
    .slice()
    .reverse()
    .map((g) => ({
      game: g.game,
      text: `#${g.game} ${g.white} vs ${g.black} — ${g.result} (${g.reason}) ${g.plies} plies`,
    }));
}

export function finishedNotification(snap) {
  const name = snap?.event_name || "Tournament";
  const completed = snap?.completed ?? 0;
  const cause = snap?.stop_cause || "completed";
  return { title: "Tournament finished", body: `${name}: ${completed} game(s), ${cause}.` };
}

// The question asked before the window closes, or null to close at once.
// A running tournament outweighs unsaved setup changes.
export function closeQuestion(running, dirty) {
  if (running) return RUNNING_QUESTION;
  if (dirty) return DIRTY_QUESTION;
  return null;
}
