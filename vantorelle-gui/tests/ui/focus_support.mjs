// What the Focus window tests share: the stored layout, its state text, the
// panes and splitters as the page shows them, and input by key and pointer.

import { waitFor } from "./harness.mjs";

export const KEY = "arb-live-focus-layout-v2";

export function focusHelpers(app) {
  const js = (script, ...args) => app.driver.execute(script, ...args);
  const key = async (...keys) => {
    await app.driver.actions([{ type: "key", id: "keyboard", actions: keys.flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]) }]);
    await app.driver.request("DELETE", app.driver.sessionPath("/actions"));
  };
  const pointer = (actions) => app.driver.actions([{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions }]);
  const releaseInput = () => app.driver.request("DELETE", app.driver.sessionPath("/actions"));

  const LAYOUT = `return {
    stored: localStorage.getItem("${KEY}"),
    state: document.getElementById("live-focus-preset-state").textContent,
    custom: document.getElementById("live-focus-preset-state").classList.contains("is-custom"),
    panes: [...document.querySelectorAll("#live-boards .focus-pane")].map((p) => p.dataset.pane),
    drop: document.querySelector(".focus-drop")?.textContent ?? null,
    splitters: [...document.querySelectorAll("#live-boards .focus-splitter")].map((s) => s.getAttribute("aria-valuenow")),
  };`;
  const layout = () => js(LAYOUT);
  const stored = async () => JSON.parse((await layout()).stored);
  const choosePreset = (name) => js(`const s = document.getElementById("live-focus-preset"); s.value = arguments[0]; s.dispatchEvent(new Event("change"));`, name);

  // Viewport rectangles of a pane and of its handle.
  const paneBox = (pane) => app.driver.executeAsync(`const [key, done] = arguments;
    requestAnimationFrame(() => requestAnimationFrame(() => {
      const p = document.querySelector('#live-boards .focus-pane[data-pane="' + key + '"]');
      const box = (n) => { const r = n.getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height }; };
      done(p && { pane: box(p), handle: box(p.querySelector(".focus-handle")) });
    }));`, pane);
  const centre = (r) => ({ x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) });

  async function showFocus() {
    await app.driver.setWindowRect({ width: 1440, height: 900 });
    await js(`document.getElementById("tab-run").click(); document.querySelector('#live-view-buttons [data-view="focus"]').click();`);
    await waitFor(async () => (await layout()).panes.length === 3, { timeoutMs: 30_000, what: "the Focus workspace" });
  }

  return { js, key, pointer, releaseInput, layout, stored, choosePreset, paneBox, centre, showFocus };
}
