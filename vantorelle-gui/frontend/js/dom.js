// Small DOM helpers shared by every view. Text goes in as text and
// attributes as attributes; markup built as a string passes its texts
// through `esc` and uses double-quoted attributes only.

export const TOAST_MS = 7000;

export function $(id) {
  return document.getElementById(id);
}

export function str(id) {
  const el = $(id);
  const value = el && typeof el.value === "string" ? el.value.trim() : "";
  return value === "" ? null : value;
}

export function num(id) {
  const value = str(id);
  if (value === null) return null;
  const n = Number(value);
  return Number.isFinite(n) ? n : null;
}

export function bool(id) {
  return !!$(id)?.checked;
}

const ENTITIES = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };

// Engines, files and spectators supply the texts this escapes, so the single
// quote goes too.
export function esc(value) {
  return String(value ?? "").replace(/[&<>"']/g, (c) => ENTITIES[c]);
}

// Sets an element's text, or "—" for a missing value when asked.
export function setText(el, text) {
  if (el) el.textContent = text ?? "";
}

// A new element with attributes (set as attributes) and children (strings
// become text nodes).
export function el(tag, attrs = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attrs)) {
    if (value === false || value === null || value === undefined) continue;
    node.setAttribute(name, value === true ? "" : String(value));
  }
  for (const child of children) {
    if (child === null || child === undefined) continue;
    node.append(typeof child === "string" ? document.createTextNode(child) : child);
  }
  return node;
}

let toastTimer = null;

// One toast at a time: a success is a polite status, an error an assertive
// alert.
export function toast(message, ok = false) {
  for (const old of document.querySelectorAll(".toast")) old.remove();
  if (toastTimer !== null) clearTimeout(toastTimer);
  const node = el("div", {
    class: ok ? "toast ok" : "toast",
    role: ok ? "status" : "alert",
    "aria-live": ok ? "polite" : "assertive",
  });
  node.textContent = String(message ?? "");
  document.body.append(node);
  toastTimer = setTimeout(() => {
    node.remove();
    toastTimer = null;
  }, TOAST_MS);
  return node;
}

// The error text of a rejected command, unchanged.
export function errorText(error) {
  if (typeof error === "string") return error;
  if (error && typeof error.message === "string") return error.message;
  return String(error);
}

export function setHidden(node, hidden) {
  if (node) node.hidden = !!hidden;
}

export function setDisabled(node, disabled) {
  if (node) node.disabled = !!disabled;
}
