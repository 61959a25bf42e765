// Automation mode's answers queue for the file pickers: each request takes
// the next line of the file (a path, or "null") and is logged on standard
// error; `multiple` is refused.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

import { uiTest, useApp, waitFor } from "./harness.mjs";

const app = useApp({
  prepare(a) {
    a.answersFile = path.join(a.scratch, "answers.txt");
    fs.writeFileSync(a.answersFile, "null\n/nonexistent/engine\n/home/op/Documents/a.toml\nnull\n/srv/runs/b c\n");
    a.options.args = [`--dialog-answers=${a.answersFile}`];
  },
});

async function pick(kind, options) {
  return app.driver.executeAsync(
    `const [kind, options, done] = arguments;
     __vantorelleBridge.dialog[kind](options).then((p) => done({ path: p }), (e) => done({ error: String(e) }));`,
    kind,
    options,
  );
}

uiTest("on the page: a cancelled picker leaves its caller idle, a chosen path is used", async () => {
  const { driver } = app;
  const command = () => driver.execute(`const input = document.querySelector('input[placeholder="path to engine"]');
    return input ? input.value : null;`);
  // The welcome surface may cover the page: the button is pressed by script.
  const choose = () => driver.execute(`
    // The "Choose…" button nearest the first engine's command field.
    let at = document.querySelector('input[placeholder="path to engine"]');
    let button = null;
    while (at && !button) {
      at = at.parentElement;
      button = at && [...at.querySelectorAll("button")].find((b) => b.textContent.trim() === "Choose…");
    }
    button.click();
    return true;`);
  // Start-up draws the engine cards after the page has loaded.
  await waitFor(async () => (await command()) !== null, { what: "the first engine card" });
  assert.equal(await command(), "");
  await choose();
  await waitFor(() => app.stderr().includes('dialog: open "Choose an engine executable" -> null'), { what: "the first pick" });
  await driver.execute("return new Promise((resolve) => setTimeout(resolve, 300));");
  assert.equal(await command(), "");
  await choose();
  await waitFor(async () => (await command()) === "/nonexistent/engine", { what: "the chosen path in the form" });
});

uiTest("queued answers in order, then null, each request logged", async () => {
  const results = [
    await pick("open", { title: "Open configuration", filters: [{ name: "Tournament", extensions: ["toml"] }] }),
    await pick("save", { title: "Save configuration", defaultPath: "x.toml" }),
    await pick("open", { title: "Open tournament", directory: true }),
    await pick("open", { title: "Nothing left" }),
  ];
  assert.deepEqual(results, [{ path: "/home/op/Documents/a.toml" }, { path: null }, { path: "/srv/runs/b c" }, { path: null }]);
  await waitFor(() => app.stderr().includes('dialog: open "Nothing left" -> null'), { what: "the last log line" });
  const lines = app.stderr().split("\n").filter((line) => line.startsWith("dialog: ")).slice(2);
  assert.deepEqual(lines, [
    'dialog: open "Open configuration" -> /home/op/Documents/a.toml',
    'dialog: save "Save configuration" -> null',
    'dialog: open "Open tournament" -> /srv/runs/b c',
    'dialog: open "Nothing left" -> null',
  ]);
});

uiTest("several files are refused and take no answer from the queue", async () => {
  assert.deepEqual(await pick("open", { title: "Many", multiple: true }), { error: "choosing several files is not supported" });
  assert.deepEqual(await pick("open", { title: "Bad", filters: "toml" }), { error: "dialog option filters must be a list" });
  assert.ok(!app.stderr().includes('"Many"'));
});
