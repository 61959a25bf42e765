// The page frame over a real run (two fake engines that answer slowly, so
// the run outlasts the checks; started with -r): the Live page and the header follow it, an event name with markup and
// quotes shows literally, and the window manager's close request asks the
// running question; No keeps window and run, Yes ends the application with
// status 0 and takes every engine with it.

import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { sleep, uiTest, useApp, waitFor } from "./harness.mjs";
import { RUNNING_QUESTION } from "../../frontend/js/runstate.js";
import { alive, descendants, onboardingDone, pageState, requestClose, wrapApplication, writeSlowMatch } from "./shell_support.mjs";

const EVENT = `<img src=x onerror="document.title='owned'"> "' match`;
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "vt-ui-shell-run-"));
const wrapped = wrapApplication(scratch);
const app = useApp({ binary: wrapped.wrapper, args: ["-r", writeSlowMatch(scratch, { event: EVENT, games: 16, moveMs: 100, maxmoves: 20 })], prepare: onboardingDone });

const ENGINE_NAMES = new Set(["fake-engine"]);
const engines = () => descendants(app.pids.app).filter((p) => ENGINE_NAMES.has(p.comm));

uiTest("a run started with -r: Live shown, progress, running, badge, the event name as text", async () => {
  const state = await waitFor(async () => {
    const s = await pageState(app);
    // Events of the run may draw it before start-up has shown Live.
    return s.run === "running" && s.page === "run" && s;
  }, { what: "the running state on the Live page" });
  assert.equal(state.selectedTab, "run");
  assert.equal(state.word, "running");
  assert.match(state.progress, /^\d+ \/ 16$/);
  assert.equal(state.badgeHidden, false);
  assert.equal(state.event, EVENT);
  assert.equal(state.eventHidden, false);
  assert.equal(state.eventMarkup, 0, "no element was made from the name");
  assert.doesNotMatch(await app.driver.title(), /owned/, "the name's handler never ran");
  const setupLocked = await app.driver.execute(`
    const main = document.getElementById("setup-main");
    return [main.inert, main.getAttribute("aria-disabled"), document.getElementById("setup-lock").textContent];`);
  assert.deepEqual(setupLocked, [true, "true", "Active configuration — read only while the tournament is running."]);

  // A snapshot of this run, kept for the shell benchmark.
  const snap = await app.invoke("snapshot", { selectedGame: null }, { raw: true });
  assert.ok(snap.ok, snap.error);
  fs.writeFileSync(path.join(app.outDir, "snapshot-16-games.json"), snap.text);

  const png = await app.screenshot("shell-live");
  assert.ok(!png.isBlank());
});

uiTest("close request during the run: the running question; No keeps window and run", async () => {
  await waitFor(() => engines().length >= 2, { what: "engines under the application" });
  assert.equal(await requestClose(app), 1);
  const question = await waitFor(() => app.driver.alertText().catch(() => null), { what: "the question" });
  assert.equal(question, RUNNING_QUESTION);
  await app.driver.dismissAlert();
  await sleep(500);
  assert.ok(alive(app.pids.app), "the window stays");
  const snap = await app.invoke("snapshot", { selectedGame: null });
  assert.equal(snap.value.running, true, "the run goes on");
  assert.equal((await pageState(app)).run, "running");
});

uiTest("close request answered Yes: status 0 and no engine outlives the application", async () => {
  const appPid = app.pids.app;
  const before = await waitFor(() => {
    const list = engines();
    return list.length >= 2 && list;
  }, { what: "engines under the application" });
  assert.equal(await requestClose(app), 1);
  await waitFor(() => app.driver.alertText().catch(() => null), { what: "the question" });
  // The application may end before the driver answers the accept.
  await app.driver.acceptAlert().catch(() => {});
  await waitFor(() => !alive(appPid), { what: "the application to end" });
  assert.equal(wrapped.status(), 0);
  const left = before.filter((p) => alive(p.pid));
  assert.deepEqual(left, [], "engines left running");
  await app.driver.deleteSession().catch(() => {});
  app.pids.app = undefined;
});
