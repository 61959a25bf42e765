// Run health, the Alert Center and the inspector on a real run: a fake
// engine that crashes on its second search plays Stockfish with debug
// transcripts on. The incident is chosen from the Alert Center, its
// transcript excerpt shown as text, the transcript revealed through
// xdg-open; the inspector's tabs by arrow keys; at 1000 × 800 the drawer
// works from the keyboard alone; the strip in "possible-stall".

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

import { Keys, uiTest, useApp, waitFor } from "./harness.mjs";
import { fakeEngine } from "./setup_page.mjs";

const TOML = (dir) => `schema-version = 2
event = "Health window test"
format = "round-robin"
games = 1
seed = 8
concurrency = 1

[each]
tc = "10+0.1"

[output]
dir = "${dir}"
debug = true

[[engine]]
name = "Crasher"
cmd = "${fakeEngine}"
args = ["--crash-at", "2", "--banner", "<b>x</b>"]

[[engine]]
name = "Stockfish"
cmd = "/usr/games/stockfish"
depth = 3
`;

const app = useApp({
  env: { XDG_CURRENT_DESKTOP: "" },
  prepare: (a) => {
    const file = path.join(a.scratch, "health.toml");
    fs.writeFileSync(file, TOML(path.join(a.scratch, "run")));
    a.options.args = [file, "-r"];
    const data = path.join(a.dataHome, "org.vantorelle.Vantorelle");
    fs.mkdirSync(data, { recursive: true });
    fs.writeFileSync(path.join(data, "lifecycle.json"), JSON.stringify({ onboarding_completed: true }));
    a.revealed = path.join(a.scratch, "revealed.txt");
    const handler = path.join(a.scratch, "reveal-recorder.sh");
    fs.writeFileSync(handler, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${a.revealed}'\n`, { mode: 0o755 });
    const apps = path.join(a.dataHome, "applications");
    fs.mkdirSync(apps, { recursive: true });
    fs.writeFileSync(path.join(apps, "reveal-recorder.desktop"),
      `[Desktop Entry]\nType=Application\nName=Reveal recorder\nExec=${handler} %f\nMimeType=inode/directory;\nNoDisplay=true\n`);
    fs.mkdirSync(a.configHome, { recursive: true });
    fs.writeFileSync(path.join(a.configHome, "mimeapps.list"), "[Default Applications]\ninode/directory=reveal-recorder.desktop\n");
  },
});

const key = async (...keys) => {
  await app.driver.actions([{ type: "key", id: "keyboard", actions: keys.flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]) }]);
  await app.driver.request("DELETE", app.driver.sessionPath("/actions"));
};
const shiftTab = async () => {
  await app.driver.chord(Keys.SHIFT, Keys.TAB);
};
const exec = (script) => app.driver.execute(script);
const focusId = () => exec(`return document.activeElement?.id ?? ""`);

let incident = null;

uiTest("a crash reaches the Alert Center; choosing it shows its game's Diagnostics and the transcript as text", async () => {
  const snap = await waitFor(async () => {
    const s = await app.invoke("snapshot", { selectedGame: null });
    return s.ok && s.value.finished && !s.value.running && s.value.incidents?.length ? s.value : null;
  }, { timeoutMs: 60_000, intervalMs: 250, what: "the run to finish with an incident" });
  incident = snap.incidents.find((i) => i.engine === "Crasher" && i.game != null);
  assert.ok(incident, JSON.stringify(snap.incidents));

  await waitFor(async () => (await exec(`return document.getElementById("alerts-list").children.length`)) === snap.incidents.length, { what: "the alert list" });
  const center = await exec(`return {
    label: document.getElementById("alerts-button").getAttribute("aria-label"),
    summary: document.getElementById("alerts-summary").textContent,
    critical: document.getElementById("alerts-menu").classList.contains("has-critical"),
  }`);
  const critical = snap.incidents.filter((i) => i.severity === "critical").length;
  const warning = snap.incidents.filter((i) => i.severity === "warning").length;
  assert.equal(center.label, `Alert Center, ${snap.critical_count ?? critical} critical and ${snap.warning_count ?? warning} warning incidents`);
  assert.equal(center.summary, `${snap.critical_count ?? critical} critical · ${snap.warning_count ?? warning} warning`);

  await app.driver.click(await app.driver.find("#alerts-button"));
  await app.screenshot("health-alert-center");
  await app.driver.click(await app.driver.find(`#alerts-list button[data-incident="${incident.id}"]`));
  const shown = await waitFor(() => exec(`return {
    page: document.querySelector("main > .page.active")?.dataset.page,
    tab: document.querySelector("#inspector-tabs [aria-selected=true]")?.id,
    title: document.getElementById("diag-title").textContent,
    selected: document.getElementById("ipanel-diagnostics").hidden === false,
    alertsOpen: !document.getElementById("alerts-panel").hidden,
  }`).then((v) => (v.title ? v : null)), { what: "the Diagnostics tab" });
  assert.deepEqual(shown, { page: "run", tab: "itab-diagnostics", title: incident.summary, selected: true, alertsOpen: false });

  await app.driver.click(await app.driver.find("#diag-load"));
  const text = await waitFor(async () => {
    const t = await exec(`return document.getElementById("diag-transcript").textContent`);
    return t && !t.startsWith("Loading") ? t : null;
  }, { what: "the transcript excerpt" });
  assert.ok(text.includes("<b>x</b>"), text);
  assert.equal(await exec(`return document.getElementById("diag-transcript").querySelector("b")`), null);

  await app.driver.click(await app.driver.find("#diag-reveal"));
  const revealed = await waitFor(() => fs.existsSync(app.revealed) && fs.readFileSync(app.revealed, "utf8"), { what: "the folder handler" });
  assert.ok(revealed.trim().startsWith(fs.realpathSync(path.join(app.scratch, "run"))), revealed);
});

uiTest("inspector tabs move with arrow keys, Home and End", async () => {
  await exec(`document.getElementById("itab-diagnostics").focus()`);
  const steps = [
    [Keys.ARROW_RIGHT, "itab-metadata"],
    [Keys.ARROW_RIGHT, "itab-actions"],
    [Keys.ARROW_RIGHT, "itab-overview"],
    [Keys.ARROW_LEFT, "itab-actions"],
    [Keys.HOME, "itab-overview"],
    [Keys.END, "itab-actions"],
  ];
  for (const [k, id] of steps) {
    await key(k);
    assert.equal(await focusId(), id);
    assert.equal(await exec(`return document.getElementById("${id}").getAttribute("aria-selected")`), "true");
    assert.equal(await exec(`return document.getElementById("${id.replace("itab", "ipanel")}").hidden`), false);
  }
});

uiTest("at 1000 px the inspector is a drawer usable from the keyboard", async () => {
  await app.driver.setWindowRect({ width: 1000, height: 800 });
  await waitFor(() => exec(`return window.innerWidth <= 1100`), { what: "the narrow window" });
  assert.equal(await exec(`return getComputedStyle(document.getElementById("inspector-toggle")).display !== "none"`), true);
  await exec(`document.getElementById("inspector-toggle").focus()`);
  await key(Keys.ENTER);
  await waitFor(async () => (await focusId()) === "inspector-close", { what: "focus on Close" });
  for (let i = 0; i < 30; i++) {
    await key(Keys.TAB);
    assert.equal(await exec(`return document.getElementById("inspector").contains(document.activeElement)`), true, `Tab ${i + 1}`);
  }
  await shiftTab();
  assert.equal(await exec(`return document.getElementById("inspector").contains(document.activeElement)`), true);
  await app.screenshot("health-drawer");
  await key(Keys.ESCAPE);
  assert.equal(await focusId(), "inspector-toggle");
  assert.equal(await exec(`return document.body.classList.contains("inspector-open")`), false);

  await app.driver.setWindowRect({ width: 1200, height: 800 });
  await waitFor(() => exec(`return window.innerWidth > 1100`), { what: "the wide window" });
  assert.equal(await exec(`return getComputedStyle(document.getElementById("inspector-toggle")).display`), "none");
  assert.equal(await exec(`return getComputedStyle(document.getElementById("inspector")).visibility`), "visible");
});

uiTest("the strip in possible-stall shows its warning line once, as a polite status", async () => {
  // The back end reports a stall only past the stall timeout, when the game
  // has already ended; the page draws the state from a snapshot given to it.
  const result = await app.driver.executeAsync(`
    const done = arguments[0];
    import("./js/shell.js").then((shell) => {
      shell.suspendPolling(true);
      const snap = { ...shell.state.lastSnap, running: true, finished: false, throughput_state: "possible-stall",
        completed: 1, planned_games: 2, active_games: 1, configured_workers: 1, games_per_hour: 12.25, eta_ms: 300000 };
      shell.render(snap);
      const line = document.getElementById("health-warning");
      const first = line.firstChild;
      shell.render({ ...snap, eta_ms: 299000 });
      done({
        strip: document.getElementById("health-strip").dataset.throughput,
        label: document.getElementById("health-strip").getAttribute("aria-label"),
        text: line.textContent, hidden: line.hidden, live: line.getAttribute("aria-live"),
        same: line.firstChild === first,
      });
    }, (e) => done({ error: String(e) }));`);
  assert.deepEqual(result, {
    strip: "possible-stall",
    label: "Tournament health: Possible stall, 1 / 2 complete, 1 of 1 workers active, 0 queued, 12.3 games per hour, ETA 4m",
    text: "Possible stall: at least one active game has made no progress beyond its time-control-aware threshold.",
    hidden: false,
    live: "polite",
    same: true,
  });
  await app.screenshot("health-possible-stall");
  await app.driver.executeAsync(`const done = arguments[0]; import("./js/shell.js").then((s) => { s.suspendPolling(false); s.poll().then(() => done()); });`);
});
