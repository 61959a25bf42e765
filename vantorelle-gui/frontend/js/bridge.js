// The page's only way to the application: the bridge the window puts on the
// page before any script runs. Without it (a page opened elsewhere) every
// command fails, so the page shows its defaults and polls in vain.

const shim = globalThis.__vantorelleBridge;

export const invoke = shim
  ? (name, args) => shim.invoke(name, args)
  : () => Promise.reject("no bridge to the application");

// Handlers receive the event's payload.
export const listen = shim
  ? (event, handler) => shim.listen(event, (record) => handler(payloadOf(record)))
  : () => () => {};

export const dialog = shim?.dialog ?? {
  open: () => Promise.resolve(null),
  save: () => Promise.resolve(null),
};

// The bridge hands over an event record ({event, payload}).
function payloadOf(record) {
  return record && typeof record === "object" && "payload" in record ? record.payload : record;
}
