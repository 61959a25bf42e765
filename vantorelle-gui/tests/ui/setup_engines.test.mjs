// The Setup page's engine cards in the real window: the Debian engines and
// the fake engine probed through the back end, compliance checks, a loaded
// entry's keys kept, and profiles kept across a restart. The CECP probe and
// the failing compliance check wait for the back end's UCI time-outs, so
// they run side by side and beside the stockfish checks.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

import { Keys, uiTest, useApp, waitFor } from "./harness.mjs";
import { fakeEngine, page as inPage } from "./setup_page.mjs";

const app = useApp({
  prepare(a) {
    const answers = path.join(a.scratch, "dialog-answers.txt");
    fs.writeFileSync(answers, "/usr/games/stockfish\n");
    a.options.args = [`--dialog-answers=${answers}`];
  },
});
const page = (body, ...args) => inPage(app, body, ...args);

uiTest("engine cards probe real engines once per command and show their texts as text", async () => {
  await waitFor(() => page("return cards().length === 2;"), { what: "two empty cards" });
  const sf = await page(`
    const [a] = cards();
    a.querySelector(".choose-engine").click();
    while (!/\\(uci\\)$/.test(a.querySelector(".engine-title").textContent)) await new Promise((r) => setTimeout(r, 50));
    commit(a, "/usr/games/stockfish");
    await S.probesSettled();
    const hash = a.querySelector('[data-opt="Hash"]');
    const threads = a.querySelector('[data-opt="Threads"]');
    return {
      probes: seen.probes.filter((c) => c === "/usr/games/stockfish").length,
      name: field(a, "name").value,
      title: a.querySelector(".engine-title").textContent,
      hash: [hash.type, hash.min, hash.max, hash.closest("label").firstChild.textContent],
      threads: [threads.type, threads.min, threads.max],
      ponder: a.querySelector('[data-opt="Ponder"]').type,
      clearHash: a.querySelectorAll('[data-opt="Clear Hash"]').length,
    };`);
  assert.deepEqual(sf, {
    probes: 1,
    name: "Stockfish 15.1",
    title: "Stockfish 15.1 (uci)",
    hash: ["number", "1", "33554432", "Hash (1–33554432)"],
    threads: ["number", "1", "1024"],
    ponder: "checkbox",
    clearHash: 0,
  });

  const bad = await page(`
    const b = cards()[1];
    commit(b, "/etc/hostname");
    await S.probesSettled();
    const first = b.querySelector(".engine-title").textContent;
    commit(b, "/etc/hostname");
    await S.probesSettled();
    return { first, error: b.querySelector(".engine-title").classList.contains("error"),
      probes: seen.probes.filter((c) => c === "/etc/hostname").length,
      kept: field(b, "cmd").value };`);
  assert.match(bad.first, /^✗ not a valid engine: ./);
  assert.deepEqual([bad.error, bad.probes, bad.kept], [true, 2, "/etc/hostname"]);

  const hostileName = '<img src=x onerror="window.__injected=1">';
  const hostileOption = `${hostileName} "q"`;
  const hostile = await page(`
    const { formatArgs } = await import("/js/setup_engines.js");
    const b = cards()[1];
    field(b, "name").value = "";
    field(b, "args").value = formatArgs(args[1]);
    commit(b, args[0]);
    await S.probesSettled();
    const combo = b.querySelector('[data-opt="Style"]');
    return {
      title: b.querySelector(".engine-title").textContent,
      name: field(b, "name").value,
      combo: combo ? [...combo.options].map((o) => o.value) : null,
      reset: b.querySelectorAll('[data-opt="Reset"]').length,
      texts: [...b.querySelectorAll("[data-opt]")].map((n) => n.dataset.opt),
      injected: document.querySelectorAll("#engines img, #engines b, #engines i").length + (window.__injected ? 100 : 0),
    };`,
  fakeEngine,
  ["--name", hostileName, "--extra-option", "Style type combo default Normal var Solid var Normal var <b>Risky</b>",
    "--extra-option", "Reset type button", "--extra-option", `${hostileOption} type string default <i>x</i>`]);
  assert.deepEqual([hostile.title, hostile.name], [`${hostileName} (uci)`, hostileName]);
  assert.deepEqual(hostile.combo, ["Solid", "Normal", "<b>Risky</b>"]);
  assert.equal(hostile.reset, 0);
  assert.ok(hostile.texts.includes(hostileOption), JSON.stringify(hostile.texts));
  assert.equal(hostile.injected, 0);
  // The name came back from the engine, so the argument with blanks and quotes arrived whole.
  await page(`
    const overlay = $("welcome-overlay");
    if (overlay) overlay.hidden = true;
    const [a] = cards();
    a.querySelector(".engine-more").open = true;
    a.scrollIntoView({ block: "start", behavior: "instant" });`);
  await app.screenshot("setup-probed-card");
});

uiTest("a CECP engine probed on auto, and compliance checks of real engines", async () => {
  const out = await page(`
    const [a, b] = cards();
    // The CECP probe and fairymax's failing UCI check each wait out the UCI
    // handshake; they run side by side, the stockfish checks meanwhile.
    field(b, "args").value = "";
    field(b, "name").value = "";
    commit(b, "/usr/games/fairymax");
    const empty = S.engineCard();
    const before = seen.checks.length;
    await S.checkCompliance(empty);
    const emptyText = empty.querySelector(".compliance-result").textContent;
    const sent = seen.checks.length - before;
    empty.querySelector(".remove-engine").click();
    const fairyCheck = S.checkCompliance(b);
    await S.checkCompliance(a);
    const plain = a.querySelector(".compliance-result").textContent;
    a.querySelector(".compliance-bench").checked = true;
    await S.checkCompliance(a);
    const bench = a.querySelector(".compliance-result").textContent;
    await S.probesSettled();
    const fairyTitle = b.querySelector(".engine-title").textContent;
    await fairyCheck;
    return { emptyText, sent, plain, bench, fairyTitle, proto: field(b, "proto").value,
      fairy: b.querySelector(".compliance-result").textContent };`);
  assert.match(out.fairyTitle, /\(cecp\)$/);
  assert.equal(out.proto, "", "the protocol left on auto");
  assert.equal(out.emptyText, "Choose an engine executable first.");
  assert.equal(out.sent, 0);
  assert.match(out.plain, /^✓ UCI compliant \(\d+ checks(, \d+ warning\(s\))?\)\.$/);
  assert.match(out.bench, /^✓ UCI compliant .* Benchmark: \d+ nodes, \d+ nps\.$/);
  assert.match(out.fairy, /^✗ UCI compliance failed: /);
});

uiTest("a loaded engine entry keeps what the card cannot show and names the options the engine lacks", async () => {
  const out = await page(`
    const card = S.engineCard({ cmd: args[0], args: ["--name", "Fake Engine"], env: { NNUE: "1" },
      init: ["setoption name Hash value 32"], restart: "on", option: { Hash: 64, NoSuchOption: 3 } });
    await S.probesSettled();
    const entry = S.collectEngines()[cards().indexOf(card)];
    const dropped = card.querySelector(".options-dropped").textContent;
    const shownArgs = field(card, "args").value;
    card.querySelector(".remove-engine").click();
    return { entry, dropped, shownArgs };`, fakeEngine);
  assert.deepEqual(out.entry, {
    cmd: fakeEngine, name: "Fake Engine", args: ["--name", "Fake Engine"], option: { Hash: 64 },
    env: { NNUE: "1" }, init: ["setoption name Hash value 32"], restart: "on",
  });
  assert.equal(out.shownArgs, '--name "Fake Engine"');
  assert.equal(out.dropped, "Not declared by this engine, so not sent: NoSuchOption.");
});

uiTest("engine profiles survive a restart of the application", async () => {
  await page(`
    S.newSetup();
    const [a] = cards();
    commit(a, "/usr/games/stockfish");
    await S.probesSettled();
    window.prompt = () => "  Fast SF  ";
    a.querySelector(".profile-save").click();
    await until(() => document.querySelector(".toast")?.textContent === "Saved engine profile “Fast SF”.");`);
  await app.restart();
  const names = await waitFor(() => page(`
    const select = cards()[0]?.querySelector(".profile-select");
    const names = select ? [...select.options].map((o) => o.value) : [];
    return names.includes("Fast SF") ? names : null;`), { what: "the saved profile after a restart" });
  assert.deepEqual(names, ["", "Fast SF"]);
});
