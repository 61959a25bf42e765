// The page frame in the real window without a run: start-up, page keys and
// tab keys, the close request of an idle application with a clean setup, and
// a start with a tournament file that cannot be loaded.

import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { Keys, uiTest, useApp, waitFor } from "./harness.mjs";
import { alive, pageState, requestClose, wrapApplication } from "./shell_support.mjs";

const wrapped = wrapApplication(fs.mkdtempSync(path.join(os.tmpdir(), "vt-ui-shell-")));
const app = useApp({ binary: wrapped.wrapper });

async function press(...keys) {
  await app.driver.actions([{
    type: "key",
    id: "keyboard",
    actions: keys.flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]),
  }]);
}

uiTest("start-up without arguments: Setup, two engine cards, the version in About, the welcome surface", async () => {
  const info = await app.invoke("app_info");
  assert.ok(info.ok, info.error);
  const cardCount = () => app.driver.execute(`return document.querySelectorAll("#engines > .engine").length;`);
  // Start-up fills About and draws the engine cards after the page has loaded.
  const state = await waitFor(async () => {
    const s = await pageState(app);
    return s.version !== "unknown" && (await cardCount()) > 0 && s;
  }, { what: "the version in About and the engine cards" });
  assert.equal(state.version, info.value.version);
  assert.equal(state.version, "0.2.0-rc.1");
  assert.equal(state.page, "setup");
  assert.equal(state.selectedTab, "setup");
  assert.equal(state.run, "idle");
  assert.equal(state.word, "not started");
  assert.equal(state.badgeHidden, true);
  assert.equal(state.toast, null, "nothing went wrong at start-up");
  assert.equal(await cardCount(), 2);
  assert.deepEqual([state.welcome, state.draftShown], [true, false], "onboarding not done: welcome without a draft");
  const png = await app.screenshot("shell-startup");
  assert.ok(!png.isBlank());
  // Onboarding done, as the welcome surface's own buttons would record it.
  assert.ok((await app.invoke("set_lifecycle_preferences", { onboardingCompleted: true })).ok);
  await app.driver.execute(`document.getElementById("welcome-overlay").hidden = true;`);
});

uiTest("keys 1 to 4 switch pages, digits typed in a field stay digits; tabs move with arrows, Home and End", async () => {
  await app.driver.execute(`document.activeElement?.blur(); document.body.focus();`);
  for (const [key, page] of [["2", "run"], ["3", "results"], ["4", "history"], ["1", "setup"]]) {
    await press(key);
    const s = await pageState(app);
    assert.deepEqual([s.page, s.selectedTab], [page, page], `key ${key}`);
  }

  await press("2");
  const field = await app.driver.find("#live-search");
  await app.driver.click(field);
  await press("3", "1");
  assert.equal(await app.driver.property(field, "value"), "31");
  assert.equal((await pageState(app)).page, "run", "typing digits does not switch pages");
  await app.driver.clear(field);

  await app.driver.click(await app.driver.find("#tab-setup"));
  const cases = [
    [Keys.ARROW_RIGHT, "run"],
    [Keys.END, "history"],
    [Keys.ARROW_RIGHT, "setup"],
    [Keys.ARROW_LEFT, "history"],
    [Keys.HOME, "setup"],
  ];
  for (const [key, page] of cases) {
    await press(key);
    const s = await pageState(app);
    assert.deepEqual([s.page, s.selectedTab, s.focused], [page, page, `tab-${page}`], `tab key ${JSON.stringify(key)}`);
    const order = await app.driver.execute(`return [...document.querySelectorAll('[role="tab"][data-page]')].map((t) => t.tabIndex);`);
    assert.equal(order.filter((i) => i === 0).length, 1, "one tab in the keyboard order");
  }
});

uiTest("an idle application with a clean setup closes at once with status 0", async () => {
  const appPid = app.pids.app;
  assert.equal(await requestClose(app), 1);
  await waitFor(() => !alive(appPid), { what: "the application to end" });
  assert.equal(wrapped.status(), 0);
  // The session went with the application.
  await app.driver.deleteSession().catch(() => {});
  app.pids.app = undefined;
});

uiTest("a tournament file that cannot be loaded: an error toast, Setup with two empty cards", async () => {
  const missing = path.join(app.documents, "no such tournament.toml");
  await app.startSession([missing]);
  const cards = () => app.driver.execute(`return document.querySelectorAll("#engines > .engine").length;`);
  const state = await waitFor(async () => {
    const s = await pageState(app);
    return s.toast && (await cards()) > 0 && s;
  }, { what: "the error toast and the engine cards" });
  assert.match(state.toast.text, /^could not load /);
  assert.ok(state.toast.text.includes("no such tournament.toml"), state.toast.text);
  assert.equal(state.toast.role, "alert");
  assert.equal(state.page, "setup");
  assert.equal(await cards(), 2);
  await app.screenshot("shell-load-error");
});
