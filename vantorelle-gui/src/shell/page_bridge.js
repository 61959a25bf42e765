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

  // No integer of 16 or more digits: the text holds no unsafe integer, and
  // the engine's own parser serves.
  const LONG_DIGITS = /\d{16}/;
  const NUMBER = /-?(?:0|[1-9]\d*)(\.\d+)?([eE][+-]?\d+)?/y;
  const SPACE = /[ \t\n\r]*/y;

  function parse(text) {
    if (typeof text !== "string") throw new SyntaxError("JSON text expected");
    if (!LONG_DIGITS.test(text)) return nativeParse(text);
    let at = 0;
    const fail = (what) => {
      throw new SyntaxError(`${what} at offset ${at} of the JSON text`);
    };
    const skip = () => {
      SPACE.lastIndex = at;
      SPACE.exec(text);
      at = SPACE.lastIndex;
    };
    const value = (depth) => {
      if (depth > 512) fail("nesting too deep");
      skip();
      const c = text[at];
      if (c === "{") {
        at++;
        const object = {};
        skip();
        if (text[at] === "}") {
          at++;
          return object;
        }
        for (;;) {
          skip();
          if (text[at] !== '"') fail("member name expected");
          const key = string();
          skip();
          if (text[at] !== ":") fail("':' expected");
          at++;
          const member = value(depth + 1);
          Object.defineProperty(object, key, { value: member, enumerable: true, writable: true, configurable: true });
          skip();
          if (text[at] === ",") {
            at++;
            continue;
          }
          if (text[at] === "}") {
            at++;
            return object;
          }
          fail("',' or '}' expected");
        }
      }
      if (c === "[") {
        at++;
        const array = [];
        skip();
        if (text[at] === "]") {
          at++;
          return array;
        }
        for (;;) {
          array.push(value(depth + 1));
          skip();
          if (text[at] === ",") {
            at++;
            continue;
          }
          if (text[at] === "]") {
            at++;
            return array;
          }
          fail("',' or ']' expected");
        }
      }
      if (c === '"') return string();
      if (text.startsWith("true", at)) {
        at += 4;
        return true;
      }
      if (text.startsWith("false", at)) {
        at += 5;
        return false;
      }
      if (text.startsWith("null", at)) {
        at += 4;
        return null;
      }
      NUMBER.lastIndex = at;
      const m = NUMBER.exec(text);
      if (!m) fail("value expected");
      at = NUMBER.lastIndex;
      const n = Number(m[0]);
      // An integer literal that a double cannot hold exactly.
      if (m[1] === undefined && m[2] === undefined && !isSafeInteger(n)) return BigIntOf(m[0]);
      return n;
    };
    // A string literal: its end found here, its escapes read by the engine.
    const string = () => {
      const start = at;
      at++;
      for (;;) {
        const c = text.charCodeAt(at);
        if (Number.isNaN(c)) fail("unterminated string");
        if (c === 0x22) break;
        at += c === 0x5c ? 2 : 1;
      }
      at++;
      return nativeParse(text.slice(start, at));
    };
    const result = value(0);
    skip();
    if (at !== text.length) fail("unexpected text after the value");
    return result;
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
