// Validation outrun by an edit, findings that lead to their controls, the
// pairing program found on PATH or named when missing; the recovery draft
// across restarts; presets; the demo with the keyboard and the header's
// Pause, Resume and Stop.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

import { Keys, uiTest, useApp, waitFor } from "./harness.mjs";
import { page as inPage } from "./setup_page.mjs";

const app = useApp({
  prepare(a) {
    a.bin = path.join(a.scratch, "bin");
    fs.mkdirSync(a.bin);
    a.pairing = path.join(a.bin, "bbpPairings");
    fs.writeFileSync(a.pairing, "#!/bin/sh\nexit 0\n", { mode: 0o755 });
    a.saved = path.join(a.scratch, "ctrl-s.toml");
    const answers = path.join(a.scratch, "dialog-answers.txt");
    fs.writeFileSync(answers, `${a.saved}\n`);
    a.options.args = [`--dialog-answers=${answers}`];
    a.options.env = { PATH: `${a.bin}:${process.env.PATH}` };
  },
});

const page = (body, ...args) => inPage(app, `
  const F = await import("/js/filesview.js");
  if (!window.__asked) {
    window.__asked = [];
    window.__answers = [];
    window.confirm = (q) => { window.__asked.push(q); return window.__answers.length ? window.__answers.shift() : true; };
  }
  const asked = window.__asked;
  const toastText = () => document.querySelector(".toast")?.textContent ?? null;
  const report = () => [...$("validation-output").querySelectorAll("p, h4, .finding-code, .finding-go")].map((n) => n.textContent);
  ${body}`, ...args);

const lifecycle = () => JSON.parse(fs.readFileSync(path.join(app.dataHome, "org.vantorelle.Vantorelle", "lifecycle.json"), "utf8"));

async function restart() {
  await app.restart();
}

uiTest("validation: an edit meanwhile, a missing engine, result-dependent games, the pairing program on PATH", async () => {
  const out = await page(`
    $("welcome-overlay").hidden = true;
    await S.applyConfig({ format: "match", games: 2, each: { tc: "5+0.05" },
      engine: [{ cmd: "/usr/games/stockfish" }, { cmd: "/usr/games/fairymax", proto: "cecp" }] });
    await S.probesSettled();
    const running = F.validate();
    await new Promise((r) => setTimeout(r, 0));
    set("c-games", "6");
    await running;
    const stale = { text: $("validation-output").textContent, cls: $("validation-output").className, button: $("setup-validate").textContent };

    field(cards()[1], "cmd").value = "/nonexistent/engine";
    await F.validate();
    const missing = report();
    const go = [...document.querySelectorAll(".finding-go")].find((b) => b.textContent === "Go to engine[1].cmd");
    go?.click();
    const focused = document.activeElement === field(cards()[1], "cmd");

    await S.applyConfig({ format: "knockout", each: { tc: "5+0.05" },
      engine: [{ cmd: "/usr/games/stockfish" }, { cmd: "/usr/games/fairymax", proto: "cecp" }] });
    await F.validate();
    const knockout = report();

    set("c-format", "swiss");
    set("c-pairing-system", "fide-dutch-2026");
    set("c-pairing-engine", "");
    await F.validate();
    const found = report();
    set("c-seed", "1.5");
    await F.validate();
    await F.startRun();
    const seed = { text: $("validation-output").textContent, focused: document.activeElement === $("c-seed"), run: document.body.dataset.run };
    set("c-seed", "");
    return { stale, missing, focused, knockout, found, seed };`);
  assert.deepEqual(out.stale, {
    text: "Setup changed. Validate again to check the current settings.", cls: "validation-output stale", button: "Validate",
  });
  assert.equal(out.missing[0], "Not ready — resolve every blocking finding before Start.");
  assert.ok(out.missing.some((t) => /^Blocking errors \(\d+\)$/.test(t)), out.missing.join(" | "));
  assert.ok(out.missing.some((t) => t.endsWith(" · engine[1].cmd")), out.missing.join(" | "));
  assert.ok(out.focused, "the second card's Command has the focus");
  assert.match(out.knockout[0], /planned games: result-dependent;/);
  assert.ok(!out.found.some((t) => t.endsWith(" · pairing-engine")), out.found.join(" | "));
  assert.deepEqual(out.seed, { text: "Seed must be a whole number from 0 to 18446744073709551615.", focused: true, run: "idle" });

  fs.rmSync(app.pairing);
  const gone = await page(`await F.validate(); return [report(), $("validation-output").textContent];`);
  assert.ok(gone[0].includes("Go to pairing-engine"), gone[0].join(" | "));
  assert.match(gone[1], /bbpPairings executable 'bbpPairings' cannot be resolved/);
  await app.screenshot("files-findings");
});

uiTest("recovery draft: steady typing stores one, a restart offers it, Restore and Discard", async () => {
  await page(`$("welcome-overlay").hidden = true; await F.newTournament();
    $("c-event").closest("details").open = true; $("c-event").focus();
    // The page's own time of each keystroke: the driver's answer can come late.
    $("c-event").addEventListener("input", () => { window.__lastKeyMs = Date.now(); });`);
  // A fixed count of keys, so a slow machine types no fewer.
  for (let i = 0; i < 8; i++) {
    await app.driver.actions([{ type: "key", id: "kb", actions: [{ type: "keyDown", value: "x" }, { type: "keyUp", value: "x" }] }]);
    await new Promise((r) => setTimeout(r, 150));
  }
  const [typed, lastKey] = await page(`return [$("c-event").value, window.__lastKeyMs];`);
  assert.match(typed, /^x{5,}$/);
  // The stored draft is the one saved after the last keystroke, whole.
  const draft = await waitFor(() => (lifecycle().draft?.config?.event === typed ? lifecycle().draft : null), { timeoutMs: 10_000, what: "the draft" });
  assert.ok(draft.saved_ms >= lastKey + 500, `saved ${draft.saved_ms - lastKey} ms after the last key`);

  await restart();
  const offered = await page(`await until(() => !$("welcome-draft").hidden);
    return { shown: !$("welcome-overlay").hidden, draft: !$("welcome-draft").hidden, time: $("welcome-draft-time").textContent, event: $("c-event").value };`);
  assert.deepEqual([offered.shown, offered.draft, offered.event], [true, true, ""]);
  assert.match(offered.time, /^Saved .+\.$/);
  await app.screenshot("files-welcome-draft");
  const restored = await page(`$("welcome-restore").click(); await until(() => $("c-event").value === args[0]);
    return { event: $("c-event").value, title: document.title, overlay: $("welcome-overlay").hidden, dirty: S.setupDirty() };`, typed);
  assert.deepEqual(restored, { event: typed, title: "• Vantorelle", overlay: true, dirty: true });

  await restart();
  const discarded = await page(`$("welcome-discard").click(); await until(() => $("welcome-overlay").hidden && $("welcome-draft").hidden);
    return { overlay: $("welcome-overlay").hidden, section: $("welcome-draft").hidden };`);
  assert.deepEqual(discarded, { overlay: true, section: true });
  await waitFor(() => (lifecycle().draft ?? null) === null, { what: "the draft removed" });
});

uiTest("presets drop the output folder and ask before replacing a changed setup", async () => {
  const out = await page(`
    $("welcome-overlay").hidden = true;
    await S.applyConfig({ event: "Club night", format: "match", engine: [{ cmd: "/usr/games/stockfish" }, { cmd: "/usr/games/fairymax", proto: "cecp" }],
      output: { dir: "/tmp/pinned" } });
    await S.probesSettled();
    window.prompt = (label, proposal) => { window.__prompt = [label, proposal]; return "  Club  "; };
    $("preset-save").click();
    await until(() => toastText() === "Saved tournament preset “Club”.");
    const saved = toastText();
    set("c-event", "Edited");
    const n = asked.length;
    $("preset-apply").click();
    await until(() => toastText() === "Applied preset “Club”.");
    return { prompt: window.__prompt, saved, question: asked.slice(n), dir: $("p-dir").value, event: $("c-event").value,
      choice: $("preset-choice").value, applied: toastText(), dirty: S.setupDirty() };`);
  assert.deepEqual(out.prompt, ["Preset name", "Club night"]);
  assert.equal(out.saved, "Saved tournament preset “Club”.");
  assert.deepEqual(out.question, ["This setup has unsaved changes.\n\nDiscard them and apply preset “Club”?"]);
  assert.deepEqual([out.dir, out.event, out.choice, out.applied, out.dirty], ["", "Club night", "Club", "Applied preset “Club”.", true]);
  const stored = lifecycle().presets.find((p) => p.name === "Club");
  assert.ok(stored && !("dir" in (stored.value.output ?? {})), JSON.stringify(stored));

  // The notification box is stored with the preferences.
  for (const on of [false, true]) {
    await page(`const box = $("pref-notify"); box.checked = ${on}; box.dispatchEvent(new Event("change", { bubbles: true }));`);
    await waitFor(() => lifecycle().notifications_enabled === on, { what: `notifications ${on}` });
  }
});

uiTest("the demo by keyboard: Ctrl+S in a field, Ctrl+N asking first, Ctrl+Enter, then Pause, Resume and Stop", async () => {
  await page(`$("welcome-overlay").hidden = false; $("welcome-demo").click();
    await until(() => toastText() === "Demo setup loaded. Validate it, then press Start.");`);
  const loaded = await page(`return { toast: toastText(), overlay: $("welcome-overlay").hidden, title: document.title };`);
  assert.deepEqual(loaded, { toast: "Demo setup loaded. Validate it, then press Start.", overlay: true, title: "• Vantorelle" });
  // Enough games that the run is still going when Pause is pressed.
  await page(`set("c-games", "20"); await F.validate(); return null;`);
  assert.match(await page(`return report()[0];`), /^Ready — participants: /);

  await page(`$("c-event").focus();`);
  await app.driver.chord(Keys.CONTROL, "s");
  await waitFor(() => page(`return toastText();`).then((t) => t === `Saved ${app.saved}.`), { what: "the save" });
  assert.ok(fs.existsSync(app.saved));

  await page(`set("c-event", "Changed"); window.__answers.push(false); window.__askedBefore = asked.length; document.body.focus();`);
  await app.driver.chord(Keys.CONTROL, "n");
  const kept = await page(`await until(() => asked.length > window.__askedBefore); return { q: asked.at(-1), event: $("c-event").value };`);
  assert.deepEqual(kept, { q: "This setup has unsaved changes.\n\nDiscard them and create a new tournament?", event: "Changed" });

  await app.driver.chord(Keys.CONTROL, Keys.ENTER);
  await waitFor(() => page(`return $("status-word").textContent === "running";`), { timeoutMs: 15_000, what: "running" });
  const words = [];
  for (const id of ["btn-pause", "btn-resume", "btn-stop"]) {
    await page(`$(${JSON.stringify(id)}).click();`);
    // A stop shows "stopping" while games in progress end, then the run's
    // stop cause; a slow poll may see only the latter.
    const want = { "btn-pause": ["paused"], "btn-resume": ["running"], "btn-stop": ["stopping", "operator"] }[id];
    words.push(await waitFor(() => page(`return $("status-word").textContent;`).then((w) => (want.some((x) => w.startsWith(x)) ? w : false)),
      { timeoutMs: 15_000, what: `${id} answered` }));
  }
  assert.equal(words[0], "paused");
  assert.equal(words[1], "running");
  await app.screenshot("files-demo-stopped");
  await app.stopRun();
});
