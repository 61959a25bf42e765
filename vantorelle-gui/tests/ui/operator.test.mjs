// Operator interventions on a round robin of three paced fake engines: the
// reason gate, an arming that runs out, an override confirmed into the
// event log, an arming cancelled by another choice in the game list, and a
// double click on "Withdraw engine" withdrawing once. Keyboard only.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

import { endLiveGames, Keys, sleep, uiTest, useApp, waitFor } from "./harness.mjs";
import { fakeEngine } from "./setup_page.mjs";

// 250 ms a move and no clock: a game lasts some 30 s, so two games stay
// live through every check however slow the machine. The teardown ends
// them by an override.
const engine = (name, seed) => `[[engine]]
name = "${name}"
cmd = "${fakeEngine}"
args = ["--move-ms", "250", "--seed", "${seed}"]
`;
const TOML = `schema-version = 2
event = "Operator actions test"
format = "round-robin"
games = 4
seed = 11
concurrency = 2
maxmoves = 60

[each]
depth = 1

${engine("Paced A", 1)}
${engine("Paced B", 2)}
${engine("Paced C", 3)}`;

const app = useApp({
  beforeClose: endLiveGames,
  prepare: (a) => {
    const file = path.join(a.scratch, "operator.toml");
    fs.writeFileSync(file, TOML);
    a.options.args = [file, "-r"];
    const data = path.join(a.dataHome, "org.vantorelle.Vantorelle");
    fs.mkdirSync(data, { recursive: true });
    fs.writeFileSync(path.join(data, "lifecycle.json"), JSON.stringify({ onboarding_completed: true }));
  },
});

const js = (script) => app.driver.execute(script);
const focus = (id) => js(`document.getElementById(${JSON.stringify(id)}).focus()`);
const press = async (...keys) => {
  await app.driver.actions([{ type: "key", id: "keyboard", actions: keys.flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]) }]);
  await app.driver.request("DELETE", app.driver.sessionPath("/actions"));
};
const type = async (text) => press(...[...text]);
// Keyboard-only list choice: focus the list and step with the arrow keys,
// exactly as many as lie between the current and the wanted option.
async function choose(id, value) {
  await focus(id);
  const [from, to] = await js(`const s = document.getElementById(${JSON.stringify(id)});
    return [s.selectedIndex, [...s.options].findIndex((o) => o.value === ${JSON.stringify(String(value))})]`);
  if (to < 0) throw new Error(`${id} has no ${value}`);
  for (let i = from; i < to; i++) await press(Keys.ARROW_DOWN);
  for (let i = from; i > to; i--) await press(Keys.ARROW_UP);
  await waitFor(async () => (await js(`return document.getElementById(${JSON.stringify(id)}).value`)) === String(value), { timeoutMs: 3000, what: `${id} at ${value}` });
}

const buttons = () => js(`return ["op-override", "op-void", "op-withdraw"].map((id) => {
  const b = document.getElementById(id);
  return { text: b.textContent, disabled: b.disabled, armed: b.classList.contains("armed") };
})`);
const toastText = () => js(`return document.querySelector(".toast")?.textContent ?? null`);

async function snapshot() {
  const s = await app.invoke("snapshot", { selectedGame: null });
  assert.ok(s.ok, s.error);
  return s.value;
}

// Every operator record in the run's event log: "operator_action" lines,
// and the "game_ended" line an override writes with the reason as detail.
async function actions() {
  const snap = await snapshot();
  const log = path.join(snap.run_dir, "events.jsonl");
  const found = [];
  const walk = (v) => {
    if (!v || typeof v !== "object") return;
    if (typeof v.action === "string" && typeof v.reason === "string") found.push(v);
    else for (const x of Object.values(v)) walk(x);
  };
  for (const line of fs.readFileSync(log, "utf8").split("\n")) {
    if (line.includes('"operator_action"')) walk(JSON.parse(line));
    if (line.includes('"operator_decision"')) {
      const e = JSON.parse(line);
      found.push({ action: "override", game: e.game, outcome: e.result.outcome, reason: e.result.detail });
    }
  }
  return found;
}

let game = null;

uiTest("the buttons wait for a reason; an arming runs out after 3 s and sends nothing", async () => {
  const snap = await waitFor(async () => {
    const s = await snapshot();
    return s.running && s.live.filter((g) => !g.finished).length >= 2 ? s : null;
  }, { timeoutMs: 30_000, what: "two live games" });
  await press("2");
  // The inspector's Actions tab, then the panel's summary, by keyboard.
  await focus("itab-actions");
  await press(Keys.ENTER);
  await js(`document.querySelector("#operator-panel > summary").focus()`);
  await press(Keys.ENTER);
  await waitFor(() => js(`return document.getElementById("operator-panel").open`), { what: "the panel to open" });
  assert.deepEqual((await buttons()).map((b) => b.disabled), [true, true, true]);
  await focus("op-reason");
  await type("   ");
  assert.deepEqual((await buttons()).map((b) => b.disabled), [true, true, true], "a blank reason is no reason");
  await type("  misclick  ");
  assert.deepEqual((await buttons()).map((b) => b.disabled), [false, false, false]);

  game = snap.live.find((g) => !g.finished).game;
  await waitFor(() => js(`return [...document.getElementById("op-game").options].some((o) => o.value === "${game}")`), { what: "the game list" });
  await choose("op-game", game);
  await choose("op-result", "1/2-1/2");
  // The page notes when the button arms and disarms, in its own time.
  await js(`const b = document.getElementById("op-override");
    const log = window.__armLog = [];
    new MutationObserver(() => {
      const on = b.classList.contains("armed");
      if (log.at(-1)?.[1] !== on) log.push([performance.now(), on]);
    }).observe(b, { attributes: true, attributeFilter: ["class"] });`);
  await focus("op-override");
  await press(Keys.ENTER);
  const armed = await buttons();
  assert.equal(armed[0].text, `Confirm game #${game} → 1/2-1/2`);
  assert.equal(armed[0].armed, true);
  await app.screenshot("operator-armed");
  // A busy machine may fire the page's timer late: wait for the disarm, then
  // check in the page's time that the arming lasted its 3 s.
  const disarmed = await waitFor(async () => {
    const b = await buttons();
    return b.every((x) => !x.armed) ? b : null;
  }, { what: "the arming to run out" });
  const log = await js(`return window.__armLog`);
  assert.deepEqual(log.map(([, on]) => on), [true, false]);
  assert.ok(log[1][0] - log[0][0] >= 2990, `armed for ${Math.round(log[1][0] - log[0][0])} ms`);
  assert.deepEqual(disarmed, [
    { text: "Override", disabled: false, armed: false },
    { text: "Void & replay", disabled: false, armed: false },
    { text: "Withdraw engine", disabled: false, armed: false },
  ]);
  assert.deepEqual(await actions(), []);
});

uiTest("arm and confirm overrides the armed game with the trimmed reason", async () => {
  game = Number(await waitFor(() => js(`return document.getElementById("op-game").options[0]?.value ?? null`), { what: "a live game" }));
  await choose("op-game", game);
  await focus("op-override");
  await press(Keys.ENTER);
  await press(Keys.ENTER);
  await waitFor(async () => (await toastText()) === `Game #${game} set to 1/2-1/2.`, { what: "the override toast" });
  const logged = await waitFor(async () => {
    const a = await actions();
    return a.length ? a : null;
  }, { what: "the operator_action line" });
  assert.equal(logged.length, 1);
  assert.equal(logged[0].reason, "misclick");
  assert.equal(Number(logged[0].game), game);
});

uiTest("choosing another game cancels an armed Void & replay; nothing is sent", async () => {
  // Games end on their own meanwhile: try again with the list as it is then.
  let pair = null;
  for (let attempt = 0; attempt < 5 && !pair; attempt++) {
    const options = await waitFor(async () => {
      const values = await js(`return [...document.getElementById("op-game").options].map((o) => o.value)`);
      return values.length >= 2 ? values : null;
    }, { timeoutMs: 30_000, what: "two games in the list" });
    try {
      await choose("op-game", options[0]);
      await focus("op-void");
      await press(Keys.ENTER);
      assert.equal((await buttons())[1].text, `Confirm void game #${options[0]} and replay`);
      await choose("op-game", options[1]);
      pair = options;
    } catch (e) {
      // A game that ends mid-way rebuilds the list under the keys.
      if (attempt === 4) throw e;
      await js(`document.activeElement.blur()`);
      await press(Keys.ESCAPE);
    }
  }
  assert.ok(pair, "two live games long enough to choose between");
  assert.deepEqual((await buttons())[1], { text: "Void & replay", disabled: false, armed: false });
  await sleep(300);
  assert.equal((await actions()).length, 1);
});

uiTest("Escape and an emptied reason disarm; two Enters on Withdraw engine withdraw Paced C once", async () => {
  await choose("op-engine", "Paced C");
  await focus("op-withdraw");
  await press(Keys.ENTER);
  assert.equal((await buttons())[2].text, "Confirm withdraw Paced C from the tournament");
  await press(Keys.ESCAPE);
  assert.equal((await buttons())[2].armed, false);

  await press(Keys.ENTER);
  await focus("op-reason");
  await js(`const r = document.getElementById("op-reason"); r.select()`);
  await press(Keys.BACKSPACE);
  assert.deepEqual((await buttons()).map((b) => [b.armed, b.disabled]), [[false, true], [false, true], [false, true]]);
  await type("engine unwell");

  await focus("op-withdraw");
  await press(Keys.ENTER);
  await press(Keys.ENTER);
  await waitFor(async () => (await toastText()) === "Paced C withdrawn.", { what: "the withdraw toast" });
  const withdrawn = await waitFor(async () => {
    const a = (await actions()).filter((x) => x.action === "withdraw");
    return a.length ? a : null;
  }, { what: "the withdraw line" });
  await sleep(300);
  assert.equal((await actions()).filter((x) => x.action === "withdraw").length, 1);
  assert.equal(withdrawn[0].reason, "engine unwell");
  assert.equal(withdrawn[0].engine, "Paced C");
});
