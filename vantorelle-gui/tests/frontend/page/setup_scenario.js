// Drives the Setup page the way an operator would and writes what it saw
// into <pre id="results"> as JSON; setup_page.test.mjs checks it.

const obs = {};
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
const $ = (id) => document.getElementById(id);
const { calls, dialogAnswers } = window.__bridgeTest;
const setup = await import("/js/setup.js");
const config = await import("/js/setup_config.js");
const cards = () => [...document.querySelectorAll("#engines > .engine")];
const field = (card, k) => card.querySelector(`[data-k="${k}"]`);
const count = (name, cmd) => calls.filter((c) => c.name === name && (cmd === undefined || c.args?.cmd === cmd)).length;
const visible = (node) => !!node && node.getClientRects().length > 0;
const show = (v) => JSON.stringify(v, (k, x) => (typeof x === "bigint" ? `${x}n` : x));

function set(id, value) {
  const node = typeof id === "string" ? $(id) : id;
  if (node.type === "checkbox") node.checked = value;
  else node.value = value;
  node.dispatchEvent(new Event("input", { bubbles: true }));
  node.dispatchEvent(new Event("change", { bubbles: true }));
}
function commit(card, cmd) {
  const node = field(card, "cmd");
  node.value = cmd;
  node.dispatchEvent(new Event("change", { bubbles: true }));
}
function reason(id) {
  const node = typeof id === "string" ? $(id) : id;
  const label = node.closest("label") ?? node;
  return node.disabled ? label.getAttribute("data-unavailable") ?? label.title : null;
}
async function step(name, fn) {
  try {
    await fn();
  } catch (e) {
    obs[`${name}: error`] = String(e?.stack ?? e);
  }
}

while (cards().length < 2) await wait(10);
await wait(50);

await step("start-up", async () => {
  obs.startCards = cards().length;
  obs.startTitle = cards()[0].querySelector(".engine-title").textContent;
  obs.pairingEngineAtLoad = $("c-pairing-engine").value;
  obs.dirtyAtLoad = setup.setupDirty();
});

await step("probe", async () => {
  const [a] = cards();
  dialogAnswers.push("/usr/games/stockfish");
  a.querySelector(".choose-engine").click();
  await wait(30);
  await setup.probesSettled();
  commit(a, "/usr/games/stockfish");
  await setup.probesSettled();
  obs.stockfishProbes = count("probe_engine", "/usr/games/stockfish");
  obs.pickerTitle = calls.find((c) => c.name === "dialog.open")?.args?.title;
  obs.stockfishName = field(a, "name").value;
  obs.stockfishTitle = a.querySelector(".engine-title").textContent;
  const hash = a.querySelector('[data-opt="Hash"]');
  obs.hash = [hash.type, hash.min, hash.max, hash.value, hash.closest("label").firstChild.textContent];
  obs.ponder = a.querySelector('[data-opt="Ponder"]').type;
  obs.buttonControls = a.querySelectorAll('[data-opt="Clear Hash"]').length;
  obs.overheadLabel = a.querySelector('[data-opt="Move Overhead"]').closest("label").firstChild.textContent;
  obs.dirtyAfterProbe = setup.setupDirty();
});

await step("failed probe", async () => {
  const b = cards()[1];
  commit(b, "/etc/hostname");
  await setup.probesSettled();
  obs.hostnameTitle = b.querySelector(".engine-title").textContent;
  obs.hostnameError = b.querySelector(".engine-title").classList.contains("error");
  commit(b, "/etc/hostname");
  await setup.probesSettled();
  obs.hostnameProbes = count("probe_engine", "/etc/hostname");
  obs.hostnameKept = field(b, "cmd").value;
});

await step("hostile engine", async () => {
  const b = cards()[1];
  commit(b, "/opt/fake");
  await setup.probesSettled();
  obs.fakeTitle = b.querySelector(".engine-title").textContent;
  obs.fakeName = field(b, "name").value;
  const combo = b.querySelector('[data-opt="Style"]');
  obs.comboValues = [...combo.options].map((o) => o.value);
  obs.fakeButtons = b.querySelectorAll('[data-opt="Reset"]').length;
  const text = [...b.querySelectorAll("[data-opt]")].find((n) => n.dataset.opt.startsWith("<img"));
  obs.hostileLabel = text.closest("label").firstChild.textContent;
  obs.hostileValue = text.value;
  obs.injected = document.querySelectorAll("#engines img, #engines b, #engines i").length + (window.__injected ? 100 : 0);
});

await step("compliance", async () => {
  const [a, b] = cards();
  const empty = setup.engineCard();
  await setup.checkCompliance(empty);
  obs.complianceEmpty = empty.querySelector(".compliance-result").textContent;
  obs.complianceCallsAfterEmpty = count("compliance_engine");
  empty.querySelector(".remove-engine").click();
  a.querySelector(".compliance-bench").checked = true;
  await setup.checkCompliance(a);
  obs.complianceStockfish = a.querySelector(".compliance-result").textContent;
  commit(b, "/usr/games/fairymax");
  await setup.probesSettled();
  obs.fairymaxTitle = b.querySelector(".engine-title").textContent;
  await setup.checkCompliance(b);
  obs.complianceFairymax = b.querySelector(".compliance-result").textContent;
  obs.complianceArgs = calls.filter((c) => c.name === "compliance_engine").map((c) => c.args);
});

await step("profiles", async () => {
  const [a] = cards();
  window.prompt = () => "  Fast SF  ";
  a.querySelector(".profile-save").click();
  await wait(60);
  obs.profileToast = document.querySelector(".toast")?.textContent;
  obs.profileSelected = a.querySelector(".profile-select").value;
  obs.profileSaved = calls.find((c) => c.name === "save_named_setup")?.args;
  const c = setup.engineCard();
  c.querySelector(".profile-select").value = "Fast SF";
  c.querySelector(".profile-apply").click();
  await setup.probesSettled();
  obs.profileAppliedName = field(c, "name").value;
  window.confirm = () => true;
  c.querySelector(".profile-delete").click();
  await wait(60);
  obs.profileDeleteToast = document.querySelector(".toast")?.textContent;
  obs.profileChoicesAfterDelete = [...c.querySelector(".profile-select").options].map((o) => o.value);
  c.querySelector(".remove-engine").click();
});

await step("loaded entry", async () => {
  const card = setup.engineCard({
    cmd: "/usr/games/stockfish",
    args: ["--x", "a b"],
    env: { NNUE: "1" },
    init: ["setoption name X value 1"],
    restart: "on",
    option: { Hash: 64, NoSuchOption: 3 },
  });
  const before = setup.collectEngines()[2];
  obs.loadedBeforeProbe = before.option;
  await setup.probesSettled();
  const after = setup.collectEngines()[2];
  obs.loadedAfterProbe = after;
  obs.loadedArgsField = field(card, "args").value;
  obs.droppedLine = card.querySelector(".options-dropped").textContent;
  obs.probeArgs = calls.filter((c) => c.name === "probe_engine").pop().args;
  card.querySelector(".remove-engine").click();
});

await step("benching", async () => {
  set("c-format", "round-robin");
  while (cards().length < 4) $("add-engine").click();
  field(cards()[3], "name").value = "Fourth";
  set("c-format", "match");
  obs.matchBenched = cards().map((c) => c.classList.contains("benched"));
  obs.matchBadges = cards().map((c) => (visible(c.querySelector(".seat-badge")) ? c.querySelector(".seat-badge").textContent : null));
  obs.addEngineShown = visible($("add-engine"));
  obs.benchedNote = visible(cards()[2].querySelector(".benched-note")) && cards()[2].querySelector(".benched-note").textContent;
  obs.matchEngines = setup.collectEngines().length;
  set("c-format", "gauntlet");
  obs.gauntletBenched = cards().filter((c) => c.classList.contains("benched")).length;
  obs.fourthKept = field(cards()[3], "name").value;
  obs.formatNote = $("format-default-note").textContent;
});

await step("sprt", async () => {
  set("s-elo0", "");
  set("s-elo1", "");
  set("c-format", "sprt");
  obs.sprtBounds = [$("s-elo0").value, $("s-elo1").value];
  obs.sprtBlock = visible($("sprt-params"));
  obs.sprtBadges = cards().slice(0, 2).map((c) => c.querySelector(".seat-badge").textContent);
  set("c-format", "match");
  set("s-elo0", "-1");
  set("s-elo1", "3");
  set("c-format", "sprt");
  obs.sprtTyped = [$("s-elo0").value, $("s-elo1").value];
  obs.sprtBuilt = setup.buildConfig().sprt;
});

await step("availability", async () => {
  set("c-format", "round-robin");
  set("e-tc", "40/60");
  obs.stReason = reason("e-st");
  obs.stValueKept = $("e-st").value;
  set("e-tc", "");
  set("e-st", "1");
  obs.tcReason = reason("e-tc");
  obs.cardTcReason = reason(field(cards()[0], "tc")) ?? null;
  set("e-st", "");
  set("e-tc", "inf");
  obs.tcWarnShown = visible($("tc-warn"));
  set("e-depth", "0");
  obs.tcWarnWithDepth = visible($("tc-warn"));
  set("e-depth", "");
  set("e-tc", "180+2");
  obs.presetForTc = $("e-tc-preset").value;
  set("o-file", "books/UHO.EPD");
  obs.pliesReason = reason("o-plies");
  set("o-file", "");
  obs.seedsShown = visible($("f-seeds"));
  set("show-unavailable", true);
  obs.seedsShownWhenAsked = visible($("f-seeds"));
  obs.seedsReasonShown = getComputedStyle($("f-seeds"), "::after").content;
  set("show-unavailable", false);
});

await step("swiss", async () => {
  set("c-format", "swiss");
  obs.swissPairingEngine = $("c-pairing-engine").value;
  obs.swissRounds = $("c-rounds").value;
  obs.swissByeReason = reason("c-swissbye");
  dialogAnswers.push("/usr/local/bin/bbpPairings");
  $("c-pairing-engine-choose").click();
  await wait(30);
  obs.pairingEnginePicked = $("c-pairing-engine").value;
  setup.resetForm();
  obs.pairingEngineAfterReset = $("c-pairing-engine").value;
  set("c-format", "round-robin");
});

await step("guidance", async () => {
  field(cards()[1], "cmd").value = "";
  set("c-event", "x");
  obs.guidance = $("setup-guidance").textContent;
  obs.guidanceButton = $("btn-choose-engines").textContent;
  $("btn-choose-engines").click();
  obs.guidanceFocus = document.activeElement === field(cards()[1], "cmd");
});

await step("seed", async () => {
  set("c-seed", "1.5");
  obs.seedError = visible($("c-seed-error")) && $("c-seed-error").textContent;
  obs.seedProblems = setup.setupProblems();
  set("c-seed", "18446744073709551615");
  obs.seedBuilt = typeof setup.buildConfig().seed === "bigint" ? String(setup.buildConfig().seed) : null;
  obs.seedErrorGone = !visible($("c-seed-error"));
});

await step("help", async () => {
  const helps = [...document.querySelectorAll("#page-setup .param-help")];
  obs.helpNames = ["c-games", "e-st"].map((id) => $(id).closest("label").querySelector(".param-help").getAttribute("aria-label"));
  obs.helpGames = $("c-games").closest("label").querySelector(".param-help").dataset.help;
  obs.helpOption = cards()[0].querySelector('[data-opt="Hash"]').closest("label").querySelector(".param-help").dataset.help;
  obs.helpCmd = field(cards()[0], "cmd").closest("label").querySelector(".param-help").dataset.help;
  obs.helpDuplicates = [...document.querySelectorAll("label")].filter((l) => l.querySelectorAll(":scope > .param-help").length > 1).length;
  obs.helpAllVisible = helps.every((h) => !visible(h.closest("label")) || visible(h));
  document.documentElement.setAttribute("data-parameter-help", "off");
  const later = setup.engineCard();
  obs.helpHiddenWhenOff = [...document.querySelectorAll(".param-help")].filter(visible).length;
  obs.helpOnLaterCard = later.querySelectorAll(".param-help").length > 0;
  document.documentElement.setAttribute("data-parameter-help", "on");
  later.querySelector(".remove-engine").click();
});

await step("human", async () => {
  set("c-mode", "human");
  obs.humanPlayers = document.querySelectorAll(".human-player-row").length;
  obs.humanOpeningsShown = visible($("step-openings"));
  obs.humanCardsShown = visible($("engine-cards"));
  obs.humanFormat = [$("c-format").value, $("c-format").disabled];
  set("c-mode", "engine");
  set("c-mode", "human");
  obs.humanPlayersAgain = document.querySelectorAll(".human-player-row").length;
  for (const row of [...document.querySelectorAll(".human-player-row")]) row.querySelector(".remove-player").click();
  window.prompt = () => "Ann\t2100\tIM\tfra\t123\r\nBob, 1900\n\nCarl,,,\nDora\nEve\nFay";
  $("paste-players").click();
  obs.pastedCount = $("player-count").textContent;
  const bob = document.querySelectorAll(".human-player-row")[1];
  obs.removeName = bob.querySelector(".remove-player").getAttribute("aria-label");
  bob.querySelector(".remove-player").click();
  obs.countAfterRemove = $("player-count").textContent;
  obs.humanSummary = document.querySelector(".summary-participants").textContent;
  obs.humanPlayersBuilt = setup.buildConfig().player.map((p) => [p.name, p.rating, p.title ?? null, p.federation ?? null, p["fide-id"] ?? null]);
  set("c-mode", "engine");
});

await step("round trip", async () => {
  for (const name of ["full.expected.json", "every-key.expected.json"]) {
    const text = await (await fetch(`/__fixtures/${name}`)).text();
    const cfg = JSON.parse(text.replace(/(?<=[:[,]\s*)(-?[0-9]{16,})(?=\s*[,\]}])/g, '"#big:$1"'),
      (_, v) => (typeof v === "string" && v.startsWith("#big:") ? BigInt(v.slice(5)) : v));
    await setup.applyConfig(cfg);
    setup.markSetupClean();
    const fromDom = show(setup.buildConfig());
    obs[`roundTrip ${name}`] = fromDom === show(config.buildConfig(config.formFromConfig(cfg)));
    obs[`sprtWarn ${name}`] = visible($("sprt-warn"));
    await setup.probesSettled();
    obs[`dirtyAfterProbes ${name}`] = setup.setupDirty();
  }
});

const out = document.createElement("pre");
out.id = "results";
out.textContent = JSON.stringify(obs);
document.body.append(out);
