// The arbiter desk from snapshots: the phase rules, the tables' texts, the
// swap boxes across rounds and runs, and the commands against a fake bridge.

import assert from "node:assert/strict";
import { test } from "node:test";

import {
  createDeskActions,
  createSwapSet,
  deskPhase,
  halfPointsText,
  humanResultLabel,
  pairingRows,
  standingRows,
  tieBreaksText,
} from "../../../frontend/js/desk.js";

const player = (id, name, extra = {}) => ({
  rank: 1, "shared-rank": false, id, name, tpn: 1, "points-half": 0, availability: "active", "tie-breaks": [], ...extra,
});
const STANDINGS = ["a", "b", "c", "d", "e", "f", "g", "h"].map((id, i) => player(id, `Player ${id.toUpperCase()}`, { rank: i + 1, tpn: i + 1 }));
const pair = (board, white, black) => ({ board, white, black });
const result = (board, kind, extra = {}) => ({ board, kind, "reversed-colors": false, revision: 1, ...extra });
const FOUR = [pair(1, "a", "b"), pair(2, "c", "d"), pair(3, "e", "f"), pair(4, "g", "h")];

function snap(round, extra = {}) {
  return { human_mode: true, human_total_rounds: 5, human_round: round, human_standings: STANDINGS, run_dir: "/runs/open", ...extra };
}

test("the phase follows the round: title, buttons, note and availability lists", () => {
  const cases = [
    {
      name: "before round 1",
      snap: snap(null),
      want: { title: "Ready for round 1", generate: "Generate round", publish: false, finish: false,
        note: "Generate the deterministic round, review it, then publish before entering results.", availability: true },
    },
    {
      name: "round 1 of 5 under review",
      snap: snap({ round: 1, published: false, pairings: FOUR, results: [] }),
      want: { title: "Round 1 of 5 · review", generate: null, publish: true, finish: false,
        note: "Pairings are a preview. Publishing locks this round.", availability: false },
    },
    {
      name: "round 2 of 5 published, 3 of 4 results",
      snap: snap({ round: 2, published: true, pairings: FOUR, results: [result(1, "draw"), result(2, "white-win"), result(4, "black-win")] }),
      want: { title: "Round 2 of 5 · published", generate: null, publish: false, finish: false,
        note: "3 of 4 results recorded.", availability: false },
    },
    {
      name: "round 2 of 5 complete",
      snap: snap({ round: 2, published: true, pairings: FOUR.slice(0, 2), results: [result(1, "draw"), result(2, "draw", { revision: 3 })] }),
      want: { title: "Round 2 of 5 · published", generate: "Generate next round", publish: false, finish: false,
        note: "Round complete. Generate the next round or finish the tournament.", availability: true },
    },
    {
      name: "last round complete",
      snap: snap({ round: 5, published: true, pairings: FOUR.slice(0, 1), results: [result(1, "double-forfeit")] }),
      want: { title: "Round 5 of 5 · published", generate: null, publish: false, finish: true,
        note: "Round complete. Generate the next round or finish the tournament.", availability: true },
    },
    {
      // A result for a board the round does not hold completes nothing.
      name: "a stray board's result",
      snap: snap({ round: 1, published: true, pairings: FOUR.slice(0, 2), results: [result(1, "draw"), result(9, "draw")] }),
      want: { title: "Round 1 of 5 · published", generate: null, publish: false, finish: false,
        note: "1 of 2 results recorded.", availability: false },
    },
  ];
  for (const c of cases) assert.deepEqual(deskPhase(c.snap), c.want, c.name);
});

test("half points, result labels and tie-break entries", () => {
  for (const [value, text] of [[15, "7½"], [8, "4"], [undefined, "0"], [null, "0"], [1, "0½"], [0, "0"]]) {
    assert.equal(halfPointsText(value), text, String(value));
  }
  for (const [kind, label] of [
    ["white-win", "1–0"], ["draw", "½–½"], ["black-win", "0–1"], ["white-forfeit-win", "1–0 forfeit"],
    ["black-forfeit-win", "0–1 forfeit"], ["double-forfeit", "0–0"], ["adjourned-draw-for-pairing", "Adjourned (½ for pairing)"],
    ["something-new", "something-new"],
  ]) {
    assert.equal(humanResultLabel(kind), label, kind);
  }
  assert.equal(
    tieBreaksText([{ criterion: "buchholz-cut1", value: 12.5 }, { criterion: "buchholz", value: 14 }, { criterion: "sonneborn-berger", value: 48.25 }]),
    "BH-C1 12.50 · BH 14 · SB 48.25",
  );
  // One label table with the Results page; an unknown criterion keeps its name.
  assert.equal(tieBreaksText([{ criterion: "koya", value: 2 }, { criterion: "median-x", value: 1.1 }]), "KOYA 2 · median-x 1.10");
  assert.equal(tieBreaksText([]), "");
});

test("the standings rows: shared rank, points, tie-breaks and availability", () => {
  const rows = standingRows({
    human_standings: [
      player("p1", "<b>x</b>", { rank: 3, "shared-rank": true, tpn: 4, "points-half": 15, availability: "half-point-bye",
        "tie-breaks": [{ criterion: "buchholz", value: 14 }] }),
      player("p2", "Second", { rank: 3, "shared-rank": true, tpn: 2 }),
    ],
  });
  assert.deepEqual(rows[0], { id: "p1", rank: "3=", tpn: "4", name: "<b>x</b>", points: "7½", tieBreaks: "BH 14", availability: "half-point-bye" });
  assert.equal(rows[1].rank, "3=");
});

test("the pairings rows: names through the standings, status with revisions, controls once published", () => {
  assert.equal(pairingRows(snap(null), createSwapSet()), null);
  const round = { round: 2, published: true, pairings: [pair(1, "a", "zz"), pair(2, "c", "d"), pair(3, "e", "f")],
    results: [result(1, "white-win", { "reversed-colors": true }), result(2, "draw", { revision: 3 })] };
  const rows = pairingRows(snap(round), createSwapSet());
  assert.deepEqual(rows, [
    { board: 1, white: "Player A", black: "zz", controls: true, swapped: true, status: "1–0" },
    { board: 2, white: "Player C", black: "Player D", controls: true, swapped: false, status: "½–½ · rev 3" },
    { board: 3, white: "Player E", black: "Player F", controls: true, swapped: false, status: "Pending" },
  ]);
  const preview = pairingRows(snap({ ...round, published: false, results: [] }), createSwapSet());
  assert.ok(preview.every((r) => r.controls === false && r.status === "Pending"));
});

test("a ticked box belongs to one board of one round of one run", () => {
  const swaps = createSwapSet();
  const r1 = snap({ round: 1, published: true, pairings: FOUR, results: [] });
  swaps.follow(r1);
  swaps.set(r1, 3, true);
  assert.equal(pairingRows(r1, swaps)[2].swapped, true);
  assert.equal(pairingRows(r1, swaps)[1].swapped, false);
  swaps.set(r1, 3, false);
  assert.equal(swaps.has(r1, 3), false);
  swaps.set(r1, 3, true);

  // Another run's round 1 on the same board: not ticked.
  const otherRun = { ...r1, run_dir: "/runs/other" };
  assert.equal(swaps.has(otherRun, 3), false);

  // Round 2 shows no box ticked, and round 1's entries are gone for good.
  const r2 = snap({ round: 2, published: true, pairings: FOUR, results: [] });
  swaps.follow(r2);
  assert.ok(pairingRows(r2, swaps).every((r) => !r.swapped));
  assert.equal(swaps.size, 0);
  swaps.follow(r1);
  assert.equal(swaps.has(r1, 3), false);
});

// A fake desk: records calls, answers each command from `answers` (an Error
// rejects), and polls by counting.
function desk({ snapshot, answers = {}, confirm = [], prompt = [], save = null, swapped = () => false, hold = false } = {}) {
  const log = [];
  const io = {
    ...(hold ? { hold: () => { log.push(["hold"]); return () => log.push(["release"]); } } : {}),
    invoke: async (name, args) => {
      log.push(["invoke", name, args]);
      const a = answers[name];
      if (a instanceof Error) throw a.message;
      return a ?? null;
    },
    poll: async () => {
      log.push(["poll"]);
      return snapshot;
    },
    toast: (text, ok) => log.push(["toast", text, ok]),
    confirm: (q) => {
      log.push(["confirm", q]);
      return confirm.shift() ?? false;
    },
    prompt: (q) => {
      log.push(["prompt", q]);
      return prompt.length ? prompt.shift() : null;
    },
    save: async (opts) => {
      log.push(["save", opts]);
      return save;
    },
    snap: () => snapshot,
    swapped,
  };
  return { actions: createDeskActions(io), log };
}

const PUBLISHED = snap({ round: 1, published: true, pairings: FOUR, results: [result(2, "white-win")] });

test("a first result sends the swap box and an empty reason, then polls", async () => {
  const { actions, log } = desk({ snapshot: PUBLISHED, swapped: (b) => b === 1 });
  assert.equal(await actions.submitResult(1, "draw"), true);
  assert.deepEqual(log, [
    ["invoke", "record_human_result", { board: 1, result: "draw", reversedColors: true, reason: "" }],
    ["poll"],
  ]);
});

test("snapshots are held from before each command until its end, refused or not", async () => {
  for (const refused of [false, true]) {
    const answers = refused ? { set_human_availability: new Error("no such player") } : {};
    const { actions, log } = desk({ snapshot: PUBLISHED, answers, hold: true });
    assert.equal(await actions.setAvailability("p1", "half-point-bye"), !refused);
    assert.deepEqual(log.slice(0, 4), [
      ["hold"],
      ["invoke", "set_human_availability", { participant: "p1", availability: "half-point-bye" }],
      ["release"],
      ["poll"],
    ], `refused: ${refused}`);
  }
});

test("a correction asks for the audit reason; cancel or an empty answer sends nothing", async () => {
  const question = "Correct board 2 from 1–0 to ½–½. Enter the audit reason:";
  for (const answer of [null, "", "   "]) {
    const { actions, log } = desk({ snapshot: PUBLISHED, prompt: [answer] });
    assert.equal(await actions.submitResult(2, "draw"), false);
    assert.deepEqual(log, [["prompt", question]], String(answer));
  }
  const { actions, log } = desk({ snapshot: PUBLISHED, prompt: ["scoresheet signed 1/2"] });
  assert.equal(await actions.submitResult(2, "draw"), true);
  assert.deepEqual(log.slice(1), [
    ["invoke", "record_human_result", { board: 2, result: "draw", reversedColors: false, reason: "scoresheet signed 1/2" }],
    ["poll"],
  ]);
});

test("questions answered No send nothing; Yes sends, polls, then toasts", async () => {
  const cases = [
    ["publish", "publish_human_round", "Publish and lock these pairings? Results can be entered immediately afterward.", "Pairings published."],
    ["finish", "finish_human_tournament", "Finish this tournament and lock the final standings?", "Tournament finished."],
  ];
  for (const [method, command, question, done] of cases) {
    const no = desk({ confirm: [false] });
    assert.equal(await no.actions[method](), false);
    assert.deepEqual(no.log, [["confirm", question]], method);
    const yes = desk({ confirm: [true] });
    assert.equal(await yes.actions[method](), true);
    assert.deepEqual(yes.log, [["confirm", question], ["invoke", command, undefined], ["poll"], ["toast", done, true]], method);
  }
  const gen = desk();
  await gen.actions.generate();
  assert.deepEqual(gen.log, [["invoke", "generate_human_round", undefined], ["poll"], ["toast", "Round generated for review.", true]]);
});

test("a refusal is shown unchanged after the re-poll", async () => {
  const refusal = "config error: this tournament is finished; reopen it before recording anything further";
  const cases = [
    ["submitResult", [1, "draw"], "record_human_result"],
    ["setAvailability", ["p1", "withdrawn"], "set_human_availability"],
    ["generate", [], "generate_human_round"],
  ];
  for (const [method, args, command] of cases) {
    const { actions, log } = desk({ snapshot: PUBLISHED, answers: { [command]: new Error(refusal) } });
    assert.equal(await actions[method](...args), false);
    assert.deepEqual(log.slice(1), [["poll"], ["toast", refusal, false]], method);
  }
});

test("the TRF export goes through the save picker", async () => {
  const cancelled = desk({ save: null });
  assert.equal(await cancelled.actions.exportTrf(), false);
  assert.deepEqual(cancelled.log, [["save", { title: "Export tournament for independent checking", defaultPath: "tournament.trf" }]]);

  const saved = desk({ save: "/tmp/out.trf" });
  assert.equal(await saved.actions.exportTrf(), true);
  assert.deepEqual(saved.log.slice(1), [["invoke", "export_human_trf", { path: "/tmp/out.trf" }], ["toast", "TRF26 tournament state exported.", true]]);

  const refused = desk({ save: "/nope/out.trf", answers: { export_human_trf: new Error("cannot write /nope/out.trf") } });
  assert.equal(await refused.actions.exportTrf(), false);
  assert.deepEqual(refused.log.at(-1), ["toast", "cannot write /nope/out.trf", false]);
});
