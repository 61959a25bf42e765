// The Broadcast card on the page. Chat authors and texts come from
// spectators, so every row is built from text nodes only.

import { invoke } from "./bridge.js";
import { $, el, errorText, setDisabled, setHidden, setText, toast } from "./dom.js";
import { getItem, setItem } from "./storage.js";
import {
  atBottom,
  chatInput,
  chatRow,
  checkPort,
  createBroadcastRefresher,
  DEFAULT_NAME,
  DEFAULT_PORT,
  NAME_KEY,
  PORT_KEY,
  REFRESH_MS,
  TEXTS,
} from "./broadcastpanel.js";

const INTERNET_NOTE =
  "Start Internet creates a temporary public HTTPS link through Cloudflare Quick Tunnel—no account, router setup, or inbound firewall rule. First use downloads the pinned, SHA-256-verified Cloudflare connector. By starting it, you accept Cloudflare's software license, terms, and privacy policy. The address changes when restarted and has no uptime guarantee. Only spectator data and chat are exposed.";

let storage = null;
let appInfo = () => ({ internet_sharing: false });
let shareBusy = false;

function show(view) {
  setHidden($("btn-start-local"), view.startLocalHidden);
  setHidden($("btn-start-internet"), view.startInternetHidden);
  setDisabled($("btn-start-internet"), view.startInternetDisabled);
  setHidden($("btn-stop-internet"), view.stopInternetHidden);
  setHidden($("btn-stop-all"), view.stopAllHidden);
  setDisabled($("bc-port"), view.settingsDisabled);
  setDisabled($("bc-chat"), view.settingsDisabled);
  setHidden($("bc-address-row"), view.addressHidden);
  setHidden($("bc-chat-section"), view.chatHidden);
  setText($("bc-viewers"), view.viewers);
  setText($("bc-scope"), view.scope);
  setText($("bc-state"), view.state);
  const address = $("bc-address");
  if (address) address.value = view.address;
}

function appendRows(messages) {
  const log = $("bc-chat-log");
  if (!log) return;
  const stick = atBottom(log);
  for (const message of messages) {
    const { author, time, text } = chatRow(message);
    log.append(el("div", { class: "bc-chat-row" },
      el("strong", {}, author), el("span", { class: "bc-chat-time" }, time), " ", text));
  }
  if (stick) log.scrollTop = log.scrollHeight;
}

function clearLog() {
  $("bc-chat-log")?.replaceChildren();
}

const refresher = createBroadcastRefresher({
  invoke,
  busy: () => shareBusy,
  internetSharing: () => !!appInfo()?.internet_sharing,
  show,
  append: appendRows,
  clearLog,
  fail: (e) => setText($("bc-state"), errorText(e)),
});

export function refreshBroadcastPanel() {
  return refresher.refresh();
}

function openCard() {
  const panel = $("broadcast-panel");
  if (panel) panel.open = true;
}

function readPort() {
  const port = checkPort($("bc-port")?.value);
  if (port === null) toast(TEXTS.badPort);
  return port;
}

async function copy(text) {
  await navigator.clipboard.writeText(text);
}

async function startLocal() {
  const port = readPort();
  if (port === null) return;
  setItem(storage, PORT_KEY, String(port));
  try {
    const status = await invoke("start_broadcast", { port, chatEnabled: !!$("bc-chat")?.checked });
    openCard();
    await refreshBroadcastPanel();
    toast(`Broadcast started on port ${status?.port ?? port}.`, true);
  } catch (e) {
    toast(errorText(e));
    refreshBroadcastPanel();
  }
}

async function startInternet() {
  const port = readPort();
  if (port === null) return;
  shareBusy = true;
  setDisabled($("btn-start-internet"), true);
  setText($("bc-state"), TEXTS.preparing);
  setItem(storage, PORT_KEY, String(port));
  try {
    const pending = invoke("start_internet_broadcast", { port, chatEnabled: !!$("bc-chat")?.checked });
    openCard();
    const status = await pending;
    let copied = false;
    if (status?.url) {
      try {
        await copy(String(status.url));
        copied = true;
      } catch {
        copied = false;
      }
    }
    toast(copied ? TEXTS.liveCopied : TEXTS.liveNotCopied, true);
  } catch (e) {
    toast(errorText(e));
    setText($("bc-state"), TEXTS.shareFailed);
  } finally {
    shareBusy = false;
    setDisabled($("btn-start-internet"), !appInfo()?.internet_sharing);
    refreshBroadcastPanel();
  }
}

function simple(command, success, after = () => {}) {
  return async () => {
    try {
      await invoke(command);
      after();
      toast(success, true);
    } catch (e) {
      toast(errorText(e));
    }
    refreshBroadcastPanel();
  };
}

async function copyAddress() {
  const address = $("bc-address")?.value ?? "";
  if (!address) return;
  try {
    await copy(address);
    toast(TEXTS.addressCopied, true);
  } catch (e) {
    toast(errorText(e));
  }
}

async function send() {
  const input = chatInput($("bc-name")?.value, $("bc-message")?.value);
  if (input === null) {
    toast(TEXTS.needChat);
    return;
  }
  setItem(storage, NAME_KEY, input.author);
  try {
    await invoke("send_broadcast_message", input);
    const message = $("bc-message");
    if (message) message.value = "";
  } catch (e) {
    toast(errorText(e));
  }
  refreshBroadcastPanel();
}

async function clearChat() {
  try {
    await invoke("clear_broadcast_chat");
    clearLog();
    refresher.reset();
    toast(TEXTS.chatCleared, true);
  } catch (e) {
    toast(errorText(e));
  }
  refreshBroadcastPanel();
}

// The note for Internet sharing is shown only once the platform is known
// to have it; the shell writes the other notes.
function showInternetNote() {
  const note = $("internet-note");
  if (note && appInfo()?.internet_sharing && note.textContent === "") note.textContent = INTERNET_NOTE;
}

export function installBroadcast(store, { info } = {}) {
  storage = store;
  if (typeof info === "function") appInfo = info;
  const port = $("bc-port");
  if (port) port.value = getItem(storage, PORT_KEY) || DEFAULT_PORT;
  const name = $("bc-name");
  if (name) name.value = getItem(storage, NAME_KEY) || DEFAULT_NAME;
  const chat = $("bc-chat");
  if (chat) chat.checked = true;
  const panel = $("broadcast-panel");
  if (panel) panel.open = false;

  $("btn-start-local")?.addEventListener("click", startLocal);
  $("btn-start-internet")?.addEventListener("click", () => {
    if (appInfo()?.internet_sharing) startInternet();
  });
  $("btn-stop-internet")?.addEventListener("click", simple("stop_internet_broadcast", TEXTS.internetStopped));
  $("btn-stop-all")?.addEventListener("click", simple("stop_broadcast", TEXTS.allStopped));
  $("btn-copy-address")?.addEventListener("click", copyAddress);
  $("btn-chat-send")?.addEventListener("click", send);
  $("btn-chat-clear")?.addEventListener("click", clearChat);
  $("bc-message")?.addEventListener("keydown", (e) => {
    if (e.key !== "Enter") return;
    e.preventDefault();
    e.stopPropagation();
    send();
  });

  const tick = () => {
    showInternetNote();
    refreshBroadcastPanel();
  };
  tick();
  setInterval(tick, REFRESH_MS);
}
