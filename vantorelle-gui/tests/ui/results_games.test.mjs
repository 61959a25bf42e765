// The completed-games browser on real runs: 120 games of the demo engine
// paged 1–50, 51–100, 101–120 with Previous and Next by keyboard, then a
// gauntlet where one fake engine crashes and another loses on time, whose
// fault buttons each list that game with Technical ticked.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

import { Keys, uiTest, useApp, waitFor } from "./harness.mjs";
import { fakeEngine } from "./setup_page.mjs";

const demo = path.resolve(path.dirname(process.env.VT_APP ?? ""), "tamvorel");

const PAGING = `schema-version = 2
event = "Paging"
format = "round-robin"
games = 120
seed = 3
concurrency = 8
maxmoves = 4

[each]
tc = "10+0.1"
depth = 1

[[engine]]
name = "Demo A"
cmd = "${demo}"

[[engine]]
name = "Demo B"
cmd = "${demo}"
`;

const FAULTS = `schema-version = 2
event = "Faults"
format = "gauntlet"
games = 1
seed = 4
concurrency = 2
maxmoves = 40

[each]
tc = "1+0"

[[engine]]
name = "Demo"
cmd = "${demo}"
depth = 1

[[engine]]
name = "Crasher"
cmd = "${fakeEngine}"
args = ["--crash-at", "3"]

[[engine]]
name = "Sleeper"
cmd = "${fakeEngine}"
args = ["--move-ms", "3000"]
`;

const app = useApp({
  prepare: (a) => {
    a.paging = path.join(a.scratch, "paging.toml");
    a.faults = path.join(a.scratch, "faults.toml");
    fs.writeFileSync(a.paging, PAGING);
    fs.writeFileSync(a.faults, FAULTS);
    a.options.args = [a.paging, "-r"];
    const data = path.join(a.dataHome, "org.vantorelle.Vantorelle");
    fs.mkdirSync(data, { recursive: true });
    fs.writeFileSync(path.join(data, "lifecycle.json"), JSON.stringify({ onboarding_completed: true }));
  },
});

const key = async (...keys) => {
  await app.driver.actions([{ type: "key", id: "keyboard", actions: keys.flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]) }]);
  await app.driver.request("DELETE", app.driver.sessionPath("/actions"));
};

const PAGER = `
  const $ = (id) => document.getElementById(id);
  return {
    summary: $("cg-summary").textContent,
    page: $("cg-page").textContent,
    prev: !$("cg-prev").disabled,
    next: !$("cg-next").disabled,
    games: [...document.querySelectorAll("#cg-rows tr[data-game]")].map((tr) => Number(tr.dataset.game)),
    focus: document.activeElement?.id ?? null,
  };`;
const pager = () => app.driver.execute(PAGER);

async function finished() {
  return waitFor(async () => {
    const s = await app.invoke("snapshot", { selectedGame: null });
    return s.ok && s.value.finished && !s.value.running ? s.value : null;
  }, { timeoutMs: 60_000, intervalMs: 250, what: "the run to finish" });
}

async function showResults() {
  await app.driver.click(await app.driver.find("#tab-results"));
}

uiTest("120 games page 1–50, 51–100, 101–120 with Previous and Next", async () => {
  const snap = await finished();
  assert.equal(snap.completed, 120);
  await showResults();
  const at = (summary) => waitFor(async () => {
    const p = await pager();
    return p.summary === summary ? p : null;
  }, { what: summary });

  let p = await at("1–50 of 120 games");
  assert.deepEqual([p.page, p.prev, p.next, p.games.length], ["Page 1", false, true, 50]);
  // Next by keyboard: focus it and press Enter, twice.
  await app.driver.execute(`document.getElementById("cg-next").focus()`);
  await key(Keys.ENTER);
  p = await at("51–100 of 120 games");
  assert.deepEqual([p.page, p.prev, p.next, p.games.length], ["Page 2", true, true, 50]);
  await key(Keys.ENTER);
  p = await at("101–120 of 120 games");
  assert.deepEqual([p.page, p.prev, p.next, p.games.length], ["Page 3", true, false, 20]);
  const all = (await app.invoke("completed_games", { filters: { page: 3, page_size: 50 } })).value;
  assert.deepEqual(p.games, all.items.map((g) => g.game));
  // Next is disabled now; back by Previous.
  await app.driver.execute(`document.getElementById("cg-prev").focus()`);
  await key(Keys.ENTER);
  p = await at("51–100 of 120 games");
  assert.equal(p.focus, "cg-prev");
  await app.screenshot("results-pager");
});

uiTest("crash and time-loss buttons each list that game, with Technical ticked", async () => {
  await app.restart([app.faults, "-r"]);
  const snap = await finished();
  await showResults();
  const rows = await waitFor(async () => {
    const r = await app.driver.execute(`return [...document.querySelectorAll("#standings-final tbody tr")].map((tr) => tr.dataset.engine)`);
    return r.length === 3 ? r : null;
  }, { what: "the gauntlet's standings" });
  const reasons = (await app.invoke("completed_games", { filters: { page: 1, page_size: 50 } })).value.items;
  const cases = [
    { engine: "Crasher", fault: "crashes", word: "connection terminates" },
    { engine: "Sleeper", fault: "time losses", word: "loses on time" },
  ];
  for (const c of cases) {
    const expected = reasons.filter((g) => g.reason.includes(c.word)).map((g) => g.game);
    assert.equal(expected.length, 1, `${c.engine}: ${JSON.stringify(reasons)}`);
    const row = snap.standings.find((r) => r.name === c.engine);
    assert.ok(row && (row.crashes + row.time_losses) > 0, JSON.stringify(row));
    assert.ok(rows.includes(c.engine));
    await app.driver.click(await app.driver.find(`#standings-final button[aria-label="Filter ${c.engine} ${c.fault}"]`));
    const p = await waitFor(async () => {
      const q = await pager();
      return q.summary === "1–1 of 1 games" ? q : null;
    }, { what: `${c.engine}'s ${c.fault}` });
    assert.deepEqual(p.games, expected);
    assert.deepEqual(
      await app.driver.execute(`return [document.getElementById("cg-engine").value, document.getElementById("cg-termination").value, document.getElementById("cg-technical").checked]`),
      [c.engine, c.word, true],
    );
  }
});
