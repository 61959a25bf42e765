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
// nothing and an unchanged one less than writing its signature.
function sameJson(a, b) {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a)) {
    if (!Array.isArray(b) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (!sameJson(a[i], b[i])) return false;
    return true;
  }
  if (Array.isArray(b)) return false;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  for (const key of keys) {
    if (!Object.hasOwn(b, key) || !sameJson(a[key], b[key])) return false;
  }
  return true;
}

// Whether the two snapshots have the same render signature (their JSON texts
// without the four time fields agree), without writing either text.
export function sameSignature(a, b) {
  if (a === null || b === null || typeof a !== "object" || typeof b !== "object") return false;
  let counted = 0;
  for (const key of Object.keys(a)) {
    if (TIME_FIELD_SET.has(key)) continue;
    counted++;
    if (!Object.hasOwn(b, key) || !sameJson(a[key], b[key])) return false;
  }
  for (const key of Object.keys(b)) if (!TIME_FIELD_SET.has(key)) counted--;
  return counted === 0;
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
    schedule,
    onEvent,
    suspend,
    get last() { return last; },
    set last(snap) { last = snap; },
    get suspended() { return suspended; },
    get inFlight() { return loop !== null; },
  };
}
