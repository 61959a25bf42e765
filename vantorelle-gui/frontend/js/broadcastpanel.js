// The Broadcast card's logic: the port check, what the card shows for the
// two server statuses, the chat log's new rows, and the one-at-a-time
// refresh. No DOM here.

export const REFRESH_MS = 1500;
export const BOTTOM_SLACK_PX = 28;
export const DEFAULT_PORT = "8787";
export const DEFAULT_NAME = "Operator";
export const PORT_KEY = "vantorelle-broadcast-port";
export const NAME_KEY = "vantorelle-broadcast-name";

export const TEXTS = {
  off: "Off · nothing is exposed to the network.",
  badPort: "Choose a broadcast port from 1024 to 65535.",
  preparing: "Preparing secure public link… first use downloads the verified connector.",
  shareFailed: "Internet share failed · local broadcast may still be available.",
  liveCopied: "Internet broadcast is live. Public address copied.",
  liveNotCopied: "Internet broadcast is live. Use Copy address to share it.",
  internetStopped: "Internet share stopped; local broadcast is still running.",
  allStopped: "Broadcast and Internet share stopped.",
  addressCopied: "Broadcast address copied.",
  needChat: "Enter a chat name and message.",
  chatCleared: "Broadcast chat cleared.",
};

// A whole port from 1024 to 65535, or null; an empty field is refused too.
export function checkPort(text) {
  const raw = String(text ?? "").trim();
  if (raw === "") return null;
  const n = Number(raw);
  if (!Number.isInteger(n) || n < 1024 || n > 65535) return null;
  return n;
}

export function viewerText(n) {
  const count = Number.isFinite(Number(n)) ? Number(n) : 0;
  return `${count} viewer${count === 1 ? "" : "s"}`;
}

// Everything the card shows for a pair of statuses.
export function panelView(local, share, { busy = false, internetSharing = false } = {}) {
  const localOn = !!local?.running;
  const publicOn = !!share?.running;
  const view = {
    startLocalHidden: localOn,
    startInternetHidden: publicOn,
    startInternetDisabled: busy || !internetSharing,
    stopInternetHidden: !publicOn,
    stopAllHidden: !localOn,
    settingsDisabled: localOn || busy,
    addressHidden: !localOn,
    chatHidden: !(localOn && local.chat_enabled),
    viewers: viewerText(local?.viewers ?? 0),
    address: "",
    scope: "",
    state: TEXTS.off,
    clearChat: !localOn,
  };
  if (!localOn) return view;
  const network = local.network_url || "";
  view.address = (publicOn && share.url) || network || local.local_url || "";
  if (publicOn) {
    view.scope = "Public HTTPS";
    view.state = "Live on the Internet · temporary Cloudflare address";
  } else if (network) {
    view.scope = "Local network";
    view.state = `Live on this network · port ${local.port}`;
  } else {
    view.scope = "This computer";
    view.state = `Live on this computer · port ${local.port}`;
  }
  return view;
}

// The messages newer than `last`, in the order received, and the new last id.
export function newMessages(messages, last) {
  const rows = [];
  let top = Number(last) || 0;
  for (const m of Array.isArray(messages) ? messages : []) {
    const id = Number(m?.id);
    if (!Number.isFinite(id) || id <= top) continue;
    rows.push(m);
    top = id;
  }
  return { rows, last: top };
}

function two(n) {
  return String(n).padStart(2, "0");
}

// Author, local "HH:MM" and text of one row, all to be set as text.
export function chatRow(message) {
  const when = new Date(Number(message?.timestamp) * 1000);
  const time = Number.isNaN(when.getTime()) ? "" : `${two(when.getHours())}:${two(when.getMinutes())}`;
  return { author: String(message?.author ?? ""), time, text: String(message?.text ?? "") };
}

export function atBottom({ scrollHeight, scrollTop, clientHeight }) {
  return scrollHeight - scrollTop - clientHeight < BOTTOM_SLACK_PX;
}

// Send's trimmed name and message, or null when either is empty.
export function chatInput(name, text) {
  const author = String(name ?? "").trim();
  const message = String(text ?? "").trim();
  if (author === "" || message === "") return null;
  return { author, text: message };
}

// The card's refresh: one in flight, none while an Internet start runs.
// `show(view)` draws, `append(rows)` adds chat rows, `clearLog()` empties
// the log, `fail(text)` writes the state line.
export function createBroadcastRefresher({ invoke, busy, internetSharing, show, append, clearLog, fail }) {
  let pending = false;
  let last = 0;
  // Bumped by Clear: messages fetched before it are not shown after it.
  let generation = 0;

  async function refresh() {
    if (pending || busy()) return;
    pending = true;
    try {
      const [local, share] = await Promise.all([invoke("broadcast_status"), invoke("internet_broadcast_status")]);
      const view = panelView(local, share, { busy: busy(), internetSharing: internetSharing() });
      show(view);
      if (!local?.running) {
        clearLog();
        last = 0;
        return;
      }
      if (local.chat_enabled) {
        const asked = generation;
        const messages = await invoke("broadcast_messages");
        if (asked !== generation) return;
        const fresh = newMessages(messages, last);
        last = fresh.last;
        if (fresh.rows.length) append(fresh.rows);
      }
    } catch (e) {
      fail(e);
    } finally {
      pending = false;
    }
  }

  return {
    refresh,
    get last() {
      return last;
    },
    // "Clear" emptied the log: ids after it are shown again from the start.
    reset() {
      last = 0;
      generation++;
    },
  };
}
