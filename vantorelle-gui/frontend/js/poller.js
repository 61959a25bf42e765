// The snapshot poll loop: one request in flight, at most one waiting, an
// answer for a selection that changed meanwhile dropped, and a full render
// only when something besides the running clocks changed. Pure: the bridge,
// the renderers and the timers are handed in, so tests drive it with fakes.

// These change on every poll of a running tournament; they alone do not
// warrant a full render.
export const TIME_FIELDS = ["active_elapsed_ms", "paused_elapsed_ms", "games_per_hour", "eta_ms"];

export const ACTIVE_PERIOD_MS = 400;
export const IDLE_PERIOD_MS = 1500;
export const EVENT_DEBOUNCE_MS = 50;

function bigintAware(_key, value) {
  return typeof value === "bigint" ? `${value}n` : value;
}

// The JSON text of the snapshot without the four time fields.
export function renderSignature(snap) {
  const rest = { ...snap };
  for (const key of TIME_FIELDS) delete rest[key];
  try {
    return JSON.stringify(rest);
  } catch {
    // 64-bit integers arrive as BigInt, which JSON.stringify refuses.
    return JSON.stringify(rest, bigintAware);
  }
}

const TIME_FIELD_SET = new Set(TIME_FIELDS);

// Whether two JSON values would write the same text. Walks both at once and
// stops at the first difference, so a changed snapshot costs next to
// nothing and an unchanged one less than writing its signature. Parsed JSON
// holds no undefined, so a missing member reads as a difference.
function sameJson(a, b) {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  const list = Array.isArray(a);
  if (list !== Array.isArray(b)) return false;
  if (list) {
    const n = a.length;
    if (n !== b.length) return false;
    for (let i = 0; i < n; i++) {
      const x = a[i];
      const y = b[i];
      if (x !== y && !sameJson(x, y)) return false;
    }
    return true;
  }
  let count = 0;
  for (const key in a) {
    const x = a[key];
    const y = b[key];
    if (x !== y && (y === undefined || !sameJson(x, y))) return false;
    count++;
  }
  for (const _key in b) count--;
  return count === 0;
}

// Whether the two snapshots have the same render signature (their JSON texts
// without the four time fields agree), without writing either text.
export function sameSignature(a, b) {
  if (a === null || b === null || typeof a !== "object" || typeof b !== "object") return false;
  let count = 0;
  for (const key in a) {
    if (TIME_FIELD_SET.has(key)) continue;
    count++;
    const x = a[key];
    const y = b[key];
    if (x !== y && (y === undefined || !sameJson(x, y))) return false;
  }
  for (const key in b) if (!TIME_FIELD_SET.has(key)) count--;
  return count === 0;
}

function sameSelection(a, b) {
  return a === b || (a != null && b != null && String(a) === String(b));
}

export function createPoller({
  invoke,
  selected = () => null,
  onRender = () => {},
  onUnchanged = () => {},
  setTimer = (fn, ms) => setTimeout(fn, ms),
  clearTimer = (id) => clearTimeout(id),
}) {
  let requested = false;
  let loop = null;
  let lastRendered = null;
  let last = null;
  let periodicTimer = null;
  let eventTimer = null;
  let suspended = false;
  let sent = 0;      // snapshot requests sent so far
  let holds = 0;     // callers' commands under way
  let staleUpTo = 0; // answers to requests up to this one may predate a command

  function accept(snap) {
    const unchanged = sameSignature(snap, lastRendered);
    last = snap;
    if (!unchanged) {
      lastRendered = snap;
      onRender(snap);
    } else {
      onUnchanged(snap);
    }
  }

  async function drain() {
    let received = null;
    while (requested && !suspended) {
      requested = false;
      const asked = selected();
      const number = ++sent;
      let snap;
      try {
        snap = await invoke("snapshot", { selectedGame: asked ?? null });
      } catch {
        continue;  // usually the window closing; the next poll tries again
      }
      if (snap === null || typeof snap !== "object" || Array.isArray(snap)) continue;
      if (!sameSelection(selected(), asked)) {
        requested = true;  // drawn for a game no longer selected: ask again
        continue;
      }
      if (holds > 0) continue;  // a command is under way: its caller polls after it
      if (number <= staleUpTo) {
        requested = true;  // asked before the command ended: ask again
        continue;
      }
      accept(snap);
      received = snap;
    }
    return received;
  }

  function poll() {
    if (suspended) return Promise.resolve(last);
    requested = true;
    if (!loop) {
      loop = drain().finally(() => {
        loop = null;
        if (requested && !suspended) poll();
      });
    }
    return loop;
  }

  // For a command that changes what the snapshot shows: until the returned
  // release is called no answer is drawn, and afterwards only answers to
  // requests sent after it, so a snapshot taken before the change cannot
  // draw over the caller's control what it has just set.
  function hold() {
    holds++;
    let released = false;
    return () => {
      if (released) return;
      released = true;
      holds--;
      staleUpTo = sent;
    };
  }

  function schedule() {
    if (periodicTimer !== null) clearTimer(periodicTimer);
    periodicTimer = null;
    if (suspended) return;
    const delay = last && last.running ? ACTIVE_PERIOD_MS : IDLE_PERIOD_MS;
    periodicTimer = setTimer(async () => {
      periodicTimer = null;
      await poll();
      if (!suspended && periodicTimer === null) schedule();
    }, delay);
  }

  function onEvent() {
    if (suspended || eventTimer !== null) return;
    eventTimer = setTimer(() => {
      eventTimer = null;
      poll();
    }, EVENT_DEBOUNCE_MS);
  }

  // Stops every poll (window tests draw a synthetic snapshot meanwhile);
  // false resumes the periodic polling.
  function suspend(on) {
    suspended = !!on;
    if (suspended) {
      if (periodicTimer !== null) clearTimer(periodicTimer);
      if (eventTimer !== null) clearTimer(eventTimer);
      periodicTimer = eventTimer = null;
    } else {
      lastRendered = null;  // whatever was drawn meanwhile gets replaced
      schedule();
    }
  }

  return {
    poll,
    hold,
    schedule,
    onEvent,
    suspend,
    get last() { return last; },
    set last(snap) { last = snap; },
    get suspended() { return suspended; },
    get inFlight() { return loop !== null; },
  };
}
