// The page's way to the application, run before any script of the page, in
// the top frame of the application's own origin only. It defines
// `__vantorelleBridge` with `invoke`, `listen` and `dialog`.
//
// Commands go to the handler "vantorelle" as {key, id, name, argument},
// pickers to "vantorelle-dialog" as {key, id, kind, options}; each is
// answered as that message's reply. Window events come through
// `__vantorelleIpc.event`.
//
// Results and payloads arrive as JSON text and are parsed here, so integers
// beyond ±2^53 stay exact (as BigInt); BigInt arguments are written back as
// plain integer literals. Every message carries the key only this script
// knows: the application answers nothing else.
(() => {
  "use strict";
  const KEY = "@BRIDGE_KEY@";
  const ports = globalThis.webkit && globalThis.webkit.messageHandlers;
  if (!ports || !ports.vantorelle) return;
  // Taken now, before the page's own script could replace any of them.
  const commandPort = ports.vantorelle;
  const dialogPort = ports["vantorelle-dialog"];
  const postCommand = commandPort.postMessage.bind(commandPort);
  const postDialog = dialogPort ? dialogPort.postMessage.bind(dialogPort) : null;
  const nativeParse = JSON.parse;
  const nativeStringify = JSON.stringify;
  const BigIntOf = BigInt;
  const isSafeInteger = Number.isSafeInteger;

  // --- JSON with exact integers ---------------------------------------------

  // No run of 16 or more digits: the text holds no unsafe integer, and the
  // engine's own parser serves as it is.
  const LONG_DIGITS = /\d{16}/;
  // Everything up to the next run of 16+ digits outside a string literal,
  // in one match: text other than digits and quotes, whole string literals,
  // shorter digit runs.
  const UP_TO_LONG = /(?:[^"\d]+|"[^"\\]*(?:\\[\s\S][^"\\]*)*"|\d{1,15}(?!\d))*/y;
  const NUMBER_CHAR = /[\d.eE+-]/;
  const INTEGER = /^-?[1-9]\d*$/;
  const BEFORE_COLON = /[ \t\n\r]*:/y;
  const keysOf = Object.keys;
  const isArray = Array.isArray;
  const nonce = () => Math.random().toString(36).slice(2) + Math.random().toString(36).slice(2);
  // Stands in for an unsafe integer while the engine parses, followed by the
  // integer's index; renewed whenever a text holds its random part, so a
  // string of the text passes for one only by spelling it in escapes.
  let mark = `#${nonce()}:`;

  // Unsafe integers are swapped for marked strings, the engine's parser reads
  // the result, and the tree is then walked only until every marked string is
  // back as a BigInt.
  function parse(text) {
    if (typeof text !== "string") throw new SyntaxError("JSON text expected");
    if (!LONG_DIGITS.test(text)) return nativeParse(text);
    while (text.includes(mark.slice(1, -1))) mark = `#${nonce()}:`;
    const big = [];
    let out = "";
    let last = 0;
    for (let at = 0; ; ) {
      UP_TO_LONG.lastIndex = at;
      UP_TO_LONG.exec(text);
      // At a long digit run, or at the end, or at a string left open (which
      // the engine's parser rejects).
      let start = UP_TO_LONG.lastIndex;
      if (start >= text.length || text.charCodeAt(start) === 0x22) break;
      // The whole number around the run, so a fraction's or an exponent's
      // digits are never read as an integer of their own.
      while (start > 0 && NUMBER_CHAR.test(text[start - 1])) start--;
      at = UP_TO_LONG.lastIndex;
      while (at < text.length && NUMBER_CHAR.test(text[at])) at++;
      const token = text.slice(start, at);
      if (!INTEGER.test(token) || isSafeInteger(Number(token))) continue;
      // A number where a member name belongs stays a syntax error.
      BEFORE_COLON.lastIndex = at;
      if (BEFORE_COLON.test(text)) continue;
      out += text.slice(last, start) + '"' + mark + big.length + '"';
      last = at;
      big.push(BigIntOf(token));
    }
    if (big.length === 0) return nativeParse(text);
    return restore(nativeParse(out + text.slice(last)), big);
  }

  function restore(root, big) {
    const bigOf = (v) => big[Number(v.slice(mark.length))];
    if (typeof root === "string") return root.startsWith(mark) ? bigOf(root) : root;
    let left = big.length;
    // An explicit stack: any nesting JSON.parse accepts is walked.
    const stack = [root];
    while (left > 0 && stack.length > 0) {
      const node = stack.pop();
      const keys = isArray(node) ? null : keysOf(node);
      const n = keys === null ? node.length : keys.length;
      for (let i = 0; i < n; i++) {
        const k = keys === null ? i : keys[i];
        const v = node[k];
        if (typeof v === "object") {
          if (v !== null) stack.push(v);
        } else if (typeof v === "string" && v.startsWith(mark)) {
          node[k] = bigOf(v);
          left--;
        }
      }
    }
    return root;
  }

  function stringify(value) {
    let mark = null;
    const text = nativeStringify(value, (key, v) => {
      if (typeof v !== "bigint") return v;
      mark ??= `\u0001${Math.random().toString(36).slice(2)}:`;
      return mark + v.toString();
    });
    if (mark === null || text === undefined) return text;
    const quoted = nativeStringify(mark).slice(1, -1).replace(/[\\^$.*+?()[\]{}|]/g, "\\$&");
    return text.replace(new RegExp(`"${quoted}(-?\\d+)"`, "g"), "$1");
  }

  // --- calls ----------------------------------------------------------------

  let nextId = 1;

  function encode(message) {
    try {
      return { text: stringify(message) };
    } catch (e) {
      return { error: `cannot send ${message.name ?? "the call"}: ${e && e.message ? e.message : e}` };
    }
  }

  function reason(e) {
    return String(e && e.message !== undefined ? e.message : e);
  }

  // Posts one message; its reply is the answer.
  function send(post, message) {
    const { text, error } = encode(message);
    if (error !== undefined) return Promise.reject(error);
    let sent;
    try {
      sent = Promise.resolve(post(text));
    } catch (e) {
      return Promise.reject(reason(e));
    }
    return sent.then(settle, (e) => {
      throw reason(e);
    });
  }

  function invoke(name, argument) {
    return send(postCommand, { key: KEY, id: nextId++, name: String(name), argument: argument === undefined ? {} : argument });
  }

  // Every answer is its message's reply: "1" and the result's JSON text,
  // or "0" and the error text.
  function settle(reply) {
    if (typeof reply !== "string" || reply.length === 0) throw "malformed answer from the application";
    if (reply[0] !== "1") throw reply.slice(1);
    try {
      return parse(reply.slice(1));
    } catch {
      throw "malformed answer from the application";
    }
  }

  const listeners = new Map();

  function listen(event, handler) {
    if (typeof handler !== "function") throw new TypeError("listen needs a handler function");
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    const set = listeners.get(name);
    // Each subscription is its own, even for the same handler twice.
    const entry = (record) => handler(record);
    set.add(entry);
    return () => set.delete(entry);
  }

  // Called by the application with the event's payload as JSON text.
  function event(name, payloadText) {
    const set = listeners.get(name);
    if (!set || set.size === 0) return;
    const payload = parse(payloadText);
    for (const entry of [...set]) {
      try {
        entry({ payload });
      } catch (e) {
        console.error(`listener of ${name} failed:`, e);
      }
    }
  }

  function picker(kind) {
    return (options) => {
      if (!postDialog) return Promise.reject("file dialogs are not available");
      const given = options === undefined || options === null ? {} : options;
      return send(postDialog, { key: KEY, id: nextId++, kind, options: given });
    };
  }

  const frozen = (o) => Object.freeze(o);
  const define = (name, value) =>
    Object.defineProperty(globalThis, name, { value: frozen(value), writable: false, configurable: false, enumerable: false });
  define("__vantorelleBridge", {
    invoke,
    listen,
    dialog: frozen({ open: picker("open"), save: picker("save") }),
  });
  define("__vantorelleIpc", { event });
})();
