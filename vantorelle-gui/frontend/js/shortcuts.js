// The document's keyboard shortcuts as a pure decision: which action a key
// press asks for, given where it happened and what the page shows.

const PAGES = { 1: "setup", 2: "run", 3: "results", 4: "history" };
const CTRL_LETTERS = { n: "new", o: "open", s: "save" };

// key: {key, ctrlKey, altKey, metaKey, shiftKey}; ctx: {reviewOpen,
// running, inField, selectedGame}. Answers an action name or null.
export function shortcutAction(key, ctx = {}) {
  if (ctx.reviewOpen) return "review";
  if (key.key === "Escape") return "disarm";
  if (key.ctrlKey && !key.altKey && !key.metaKey) {
    if (key.key === "Enter") return ctx.running ? null : "start";
    const letter = CTRL_LETTERS[String(key.key).toLowerCase()];
    if (letter) return letter;
    return null;
  }
  if (key.ctrlKey || key.altKey || key.metaKey || ctx.inField) return null;
  if (PAGES[key.key]) return `page:${PAGES[key.key]}`;
  if ((key.key === "r" || key.key === "R") && ctx.selectedGame != null) return "review-selected";
  return null;
}

// Whether the webview's own handling of the key is to be prevented.
export function preventsDefault(action) {
  return action === "start" || action === "new" || action === "open" || action === "save";
}

// Tab list keys: the index of the tab to activate, or null.
export function tabTarget(key, index, count) {
  switch (key) {
    case "Home": return 0;
    case "End": return count - 1;
    case "ArrowRight": return (index + 1) % count;
    case "ArrowLeft": return (index - 1 + count) % count;
    default: return null;
  }
}
