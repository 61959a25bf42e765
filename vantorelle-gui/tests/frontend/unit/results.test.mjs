// The Results page's texts and markup from snapshots, and the
// completed-games query against a fake bridge.

import assert from "node:assert/strict";
import { mock, test } from "node:test";

import {
  artifactsHtml,
  completedGameFilters,
  createCompletedQuery,
  crosstableHtml,
  finalStandingsHtml,
  gameRowsHtml,
  metricsRows,
  pagerState,
  rankText,
  recentForm,
  statsRows,
  summaryMarkdown,
  summaryText,
  tieBreakSummary,
  tieBreakValue,
  verdictOf,
} from "../../../frontend/js/results.js";

const APP = { version: "0.1.0", platform: "linux-x86_64" };
const STATS = { score: 0.5, elo: 0, elo_error: 215.4, los: 0.5, nelo: 0, draw_ratio: 0.2, pairs: 5, paired: true };

function match(extra = {}) {
  return {
    completed: 10,
    finished: true,
    format: "gauntlet",
    seed: 42,
    participants: ["New", "Old"],
    wins: 4,
    losses: 4,
    draws: 2,
    stats: STATS,
    standings: [],
    ...extra,
  };
}

function row(name, points, extra = {}) {
  return { rank: 0, name, points, games: 6, wins: 2, losses: 1, draws: 3, time_losses: 0, crashes: 0, illegal: 0, elo: null, tie_breaks: [], ...extra };
}

const swiss = (finished) => ({
  completed: 12,
  finished,
  format: "swiss",
  seed: 7,
  participants: ["A", "B", "C", "D"],
  standings: [row("B", 2.5, { rank: 1 }), row("A", 2, { rank: 2 }), row("C", 1, { rank: 3 }), row("D", 0.5, { rank: 4 })],
});

test("the verdict follows the first rule that holds", () => {
  const sprt = (llr) => ({ llr, lower: -2.94, upper: 2.94, games: 10 });
  const cases = [
    { name: "level match", snap: match(), cls: "", headline: "Match level", detail: "+0.00 ± 215.40 Elo · 4–4–2 in 10 games" },
    { name: "first leads", snap: match({ wins: 5, losses: 3 }), cls: "pass", headline: "New leads the match" },
    { name: "second leads", snap: match({ wins: 3, losses: 5 }), cls: "fail", headline: "Old leads the match" },
    {
      name: "LLR on the upper bound passes",
      snap: match({ sprt: sprt(2.94) }),
      cls: "pass",
      headline: "H1 accepted — the change is an improvement",
      detail: "+0.00 ± 215.40 Elo · 4–4–2 in 10 games · LLR 2.94 ∈ [-2.94, 2.94]",
    },
    { name: "LLR on the lower bound fails", snap: match({ sprt: sprt(-2.94) }), cls: "fail", headline: "H0 accepted — no improvement shown" },
    { name: "finished between bounds", snap: match({ sprt: sprt(0.5) }), cls: "", headline: "Inconclusive — no bound reached" },
    { name: "running between bounds", snap: match({ finished: false, sprt: sprt(0.5) }), cls: "", headline: "In progress" },
    {
      name: "recording failure outranks zero games",
      snap: match({ completed: 0, persistence_failure: { failed_seq: 17, last_durable_seq: null } }),
      cls: "fail",
      headline: "Recording failed — result incomplete",
      detail: "Failed at event 17; last durable event none. Resume from the event log after fixing storage.",
    },
    {
      name: "recording failure outranks a passed test",
      snap: match({ sprt: sprt(5), persistence_failure: { failed_seq: 9, last_durable_seq: 8 } }),
      cls: "fail",
      detail: "Failed at event 9; last durable event 8. Resume from the event log after fixing storage.",
    },
    { name: "no games", snap: match({ completed: 0 }), verdict: null },
    { name: "leader of a running swiss", snap: swiss(false), cls: "", headline: "Leader: B", detail: "2.5 / 6 · 12 games played" },
    { name: "winner of a finished swiss", snap: swiss(true), cls: "pass", headline: "Winner: B" },
    {
      name: "stopped swiss names the cause",
      snap: { ...swiss(true), stop_cause: "stopped by operator" },
      detail: "2.5 / 6 · 12 games played · stopped by operator",
    },
    { name: "many engines without standings", snap: { ...swiss(false), standings: undefined }, verdict: null },
  ];
  for (const c of cases) {
    const v = verdictOf(c.snap);
    if ("verdict" in c) {
      assert.equal(v, c.verdict, c.name);
      continue;
    }
    if ("cls" in c) assert.equal(v.cls, c.cls, c.name);
    if (c.headline) assert.equal(v.headline, c.headline, c.name);
    if (c.detail) assert.equal(v.detail, c.detail, c.name);
  }
});

test("tie-break values, ranks and summaries", () => {
  const values = [
    [{ criterion: "buchholz", value: 1.5 }, "1.5"],
    [{ criterion: "buchholz", value: 2 }, "2"],
    [{ criterion: "sonneborn-berger", value: 10.25 }, "10.25"],
    [{ criterion: "koya", value: 12.5 }, "12.5"],
    [{ criterion: "tournament-pairing-number", value: 3.0 }, "3"],
    [{ criterion: "buchholz", value: null }, "—"],
  ];
  for (const [item, text] of values) assert.equal(tieBreakValue(item), text, JSON.stringify(item));

  assert.equal(rankText({ rank: 2, shared_rank: true }, 5), "2=");
  assert.equal(rankText({ rank: 0 }, 4), "4");
  assert.equal(rankText({}, 1), "1");

  assert.equal(tieBreakSummary({ tie_breaks: [] }), "—");
  assert.equal(
    tieBreakSummary({ tie_breaks: [{ criterion: "buchholz-cut1", value: 7 }, { criterion: "my-own", value: 0.5 }] }),
    "BH-C1 7 · my-own 0.5",
  );
});

test("recent form keeps the engine's last five games from its own side", () => {
  const g = (white, black, result) => ({ white, black, result });
  const snap = {
    recent: [
      g("X", "Y", "1-0"), // dropped: six games of X
      g("X", "Y", "0-1"),
      g("Y", "X", "0-1"),
      g("Z", "Y", "1-0"),
      g("X", "Z", "1/2-1/2"),
      g("Z", "X", "1-0"),
      g("X", "Y", "1-0"),
    ],
  };
  assert.deepEqual(recentForm(snap, "X"), ["L", "W", "D", "L", "W"]);
  assert.deepEqual(recentForm(snap, "nobody"), []);
  assert.deepEqual(recentForm({}, "X"), []);
});

function tableSnap() {
  const tb = (bh, tpn) => [
    { criterion: "buchholz", value: bh },
    { criterion: "tournament-pairing-number", value: tpn },
  ];
  return {
    event_name: "Spring | test",
    completed: 6,
    finished: true,
    format: "round-robin",
    seed: 99,
    participants: ["A|B", "An engine with a very long name", "C\nD"],
    wins: 2,
    losses: 1,
    draws: 1,
    standings: [
      row("A|B", 3, { rank: 1, games: 4, wins: 2, losses: 0, draws: 2, elo: 120.04, tie_breaks: tb(4.5, 1) }),
      row("An engine with a very long name", 2, { rank: 2, shared_rank: true, games: 4, wins: 1, losses: 1, draws: 2, elo: -3.24, tie_breaks: tb(5, 2) }),
      row("C\nD", 1, { rank: 2, shared_rank: true, games: 4, wins: 0, losses: 2, draws: 2, tie_breaks: tb(10.25, 3) }),
    ],
  };
}

test("the plain-text summary, character for character", () => {
  const expected = [
    "Vantorelle 0.1.0 · linux-x86_64",
    "Spring | test",
    "Format: round-robin · Seed: 99",
    "Stop cause: completed",
    "Winner: A|B",
    "3.0 / 4 · 6 games played",
    "",
    "# Engine                Pts     G    W    L    D     Elo  Tie-breaks",
    "1  A|B                    3.0     4    2    0    2   120.0  BH 4.5 · TPN 1",
    "2= An engine with a ver   2.0     4    1    1    2    -3.2  BH 5 · TPN 2",
    "2= C D                    1.0     4    0    2    2       —  BH 10.25 · TPN 3",
  ].join("\n");
  assert.equal(summaryText(tableSnap(), APP), expected);
});

test("the Markdown summary, character for character", () => {
  const expected = [
    "# Spring | test",
    "",
    "- Application: Vantorelle 0.1.0 (linux-x86_64)",
    "- Format: round-robin",
    "- Seed: 99",
    "- Stop cause: completed",
    "- Score: 2–1–1",
    "- Verdict: Winner: A|B — 3.0 / 4 · 6 games played",
    "",
    "| # | Engine | Points | BH | TPN | Games | W | L | D | Elo |",
    "|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|",
    "| 1 | A\\|B | 3.0 | 4.5 | 1 | 4 | 2 | 0 | 2 | 120.0 |",
    "| 2= | An engine with a very long name | 2.0 | 5 | 2 | 4 | 1 | 1 | 2 | -3.2 |",
    "| 2= | C D | 1.0 | 10.25 | 3 | 4 | 0 | 2 | 2 | — |",
  ].join("\n");
  assert.equal(summaryMarkdown(tableSnap(), APP), expected);
});

test("summaries of a run without standings, tie-breaks or a name", () => {
  const snap = { completed: 0, finished: false, seed: 1, persistence_failure: undefined };
  assert.equal(
    summaryText(snap, APP),
    ["Vantorelle 0.1.0 · linux-x86_64", "Format: — · Seed: 1", "Stop cause: in progress", "", "# Engine                Pts     G    W    L    D     Elo  Tie-breaks"].join("\n"),
  );
  const md = summaryMarkdown({ ...snap, standings: [row("E", 1, { rank: 1 })] }, APP).split("\n");
  assert.equal(md[0], "# Vantorelle tournament");
  assert.ok(md.includes("| # | Engine | Points | Games | W | L | D | Elo |"));
  assert.ok(md.includes("|---:|---|---:|---:|---:|---:|---:|---:|"));
  assert.ok(md.includes("| 1 | E | 1.0 | 6 | 2 | 1 | 3 | — |"));
  assert.equal(summaryText({ ...snap, persistence_failure: { failed_seq: 3, last_durable_seq: 2 } }, APP).split("\n")[2], "Stop cause: persistence failure");
});

test("outside texts are escaped in every table", () => {
  const evil = '<img src=x onerror="boom">';
  const snap = {
    participants: [evil, "B"],
    recent: [{ game: 1, white: evil, black: "B", result: "1-0" }],
    standings: [row(evil, 1, { rank: 1 }), row("B", 0, { rank: 2 })],
    crosstable: { names: [evil, "B"], cells: [{ row: 0, col: 1, wins: 1, losses: 0, draws: 0, points: 1 }] },
    run_dir: `/tmp/${evil}`,
    artifact_paths: [{ kind: "event_log", path: `/tmp/${evil}/events.jsonl` }],
  };
  const html = [
    finalStandingsHtml(snap),
    crosstableHtml(snap),
    artifactsHtml(snap, false),
    artifactsHtml(snap, true),
    gameRowsHtml([{ game: 1, round: 1, white: evil, black: "B", result: "1-0", reason: evil, plies: 3, opening: evil }]),
  ];
  for (const h of html) {
    assert.ok(!h.includes("<img"), h);
    assert.ok(h.includes("&lt;img src=x onerror=&quot;boom&quot;&gt;"), h);
  }
});

test("final standings: tie-break columns, form strip and fault buttons", () => {
  const snap = tableSnap();
  snap.recent = [{ white: "A|B", black: "C\nD", result: "1-0" }];
  snap.standings[0].crashes = 2;
  const html = finalStandingsHtml(snap);
  const heads = [...html.matchAll(/<th[^>]*>([^<]*)<\/th>/g)].map((m) => m[1]);
  assert.deepEqual(heads, ["#", "Engine", "Points", "BH", "TPN", "Games", "W", "L", "D", "Form", "Elo", "Time losses", "Crashes", "Illegal"]);
  assert.match(html, /<th title="Pairing number">TPN<\/th>/);
  assert.match(html, /aria-label="Recent form W"/);
  // The fault buttons search for the words the games' reasons hold.
  assert.match(html, /data-fault="connection terminates" aria-label="Filter A\|B crashes">2</);
  assert.match(html, /data-fault="loses on time" aria-label="Filter A\|B time losses">0</);
  assert.match(html, /data-fault="illegal move" aria-label="Filter A\|B illegal moves">0</);
});

// Each row's cells with the accessible name each button gets from the
// spans its aria-labelledby names.
function crosstableCells(html) {
  const ids = Object.fromEntries([...html.matchAll(/<span[^>]* id="([^"]+)">([^<]*)<\/span>/g)].map((m) => [m[1], m[2]]));
  const body = html.slice(html.indexOf("<tbody>"));
  return [...body.matchAll(/<tr>(.*?)<\/tr>/g)].map((tr) =>
    [...tr[1].matchAll(/<td[^>]*>(?:<button aria-labelledby="([^"]+)">([^<]*)<\/button>|([^<]*))<\/td>/g)].map((m) =>
      m[1] ? { name: m[1].split(" ").map((id) => ids[id]).join(" "), text: m[2] } : { text: m[3] },
    ),
  );
}

test("crosstable cells from the row engine's side, and its placeholder", () => {
  assert.match(crosstableHtml({}), /Available when the run finishes\./);
  assert.match(crosstableHtml({ crosstable: { names: [], cells: [] } }), /Available when the run finishes\./);
  const html = crosstableHtml({
    crosstable: {
      names: ["A", "B", "C & D"],
      cells: [
        { row: 0, col: 1, wins: 3, losses: 1, draws: 2, points: 4 },
        { row: 1, col: 0, wins: 1, losses: 3, draws: 2, points: 2 },
        { row: 7, col: 0, wins: 1, losses: 0, draws: 0, points: 1 },
      ],
    },
  });
  const heads = [...html.matchAll(/<th[^>]*>(.*?)<\/th>/g)].map((m) => m[1].replace(/<span hidden[^>]*>[^<]*<\/span>/g, "").replace(/<[^>]+>/g, ""));
  assert.deepEqual(heads, ["Engine", "(1)", "(2)", "(3)", "A (1)", "B (2)", "C &amp; D (3)"]);
  assert.deepEqual(crosstableCells(html), [
    [{ text: "·" }, { name: "Show games between A and B", text: "+3 -1 =2" }, { name: "Show games between A and C &amp; D", text: "·" }],
    [{ name: "Show games between B and A", text: "+1 -3 =2" }, { text: "·" }, { name: "Show games between B and C &amp; D", text: "·" }],
    [{ name: "Show games between C &amp; D and A", text: "·" }, { name: "Show games between C &amp; D and B", text: "·" }, { text: "·" }],
  ]);
});

test("statistics and key metrics", () => {
  const snap = match({ pentanomial: [3, 10, 40, 12, 5], stats: { ...STATS, nelo: 12.345, score: 0.5625 }, sprt: { llr: 1.234, lower: -2.944, upper: 2.944, games: 10 }, stop_cause: "sprt accepted" });
  assert.deepEqual(statsRows(snap), [
    ["Completed games", "10"],
    ["Score", "4 - 4 - 2 (56.3%)"],
    ["Elo difference", "+0.00 ± 215.40"],
    ["LOS", "50.0%"],
    ["Normalized Elo", "+12.35"],
    ["Draw ratio", "20.0%"],
    ["Pentanomial", "LL 3 · LD 10 · DD/WL 40 · WD 12 · WW 5"],
    ["Pairs", "5"],
    ["Final LLR", "1.23 (-2.94, 2.94)"],
    ["Stop cause", "sprt accepted"],
  ]);
  assert.deepEqual(statsRows({ completed: 0 }), [["Completed games", "0"]]);
  assert.ok(!statsRows(match({ stats: { ...STATS, paired: false } })).some(([k]) => k === "Normalized Elo"));

  assert.deepEqual(metricsRows(snap), [
    ["Games", "10"], ["Format", "gauntlet"], ["Seed", "42"], ["Score", "56.3%"], ["Stop cause", "sprt accepted"],
  ]);
  assert.deepEqual(metricsRows({ completed: 3, wins: 1, losses: 1, draws: 1 }).slice(1), [
    ["Format", "—"], ["Seed", "—"], ["Score", "1–1–1"], ["Stop cause", "in progress"],
  ]);
});

test("run files: hidden without a folder, compact form names the last component", () => {
  assert.equal(artifactsHtml({}, true), null);
  const snap = { run_dir: "C:\\runs\\2026-01-01_x", artifact_paths: [{ kind: "event_log", path: "/r/events.jsonl" }] };
  const compact = artifactsHtml(snap, true);
  assert.match(compact, /<code title="C:\\runs\\2026-01-01_x">2026-01-01_x<\/code>/);
  assert.match(compact, /<summary>1 file<\/summary>/);
  assert.match(compact, /<dt>event log<\/dt>/);
  const full = artifactsHtml({ ...snap, run_dir: "/home/u/runs/r1/", artifact_paths: [...snap.artifact_paths, { kind: "pgn", path: "/r/g.pgn" }] }, false);
  assert.match(full, />\/home\/u\/runs\/r1\/<\/code>/);
  assert.match(artifactsHtml({ ...snap, artifact_paths: [] }, true), /<summary>0 files<\/summary>/);
  assert.match(artifactsHtml({ run_dir: "/home/u/runs/r1/" }, true), />r1<\/code>/);
});

test("pager arithmetic", () => {
  const cases = [
    [{ page: 3, page_size: 50, total: 120 }, { summary: "101–120 of 120 games", page: "Page 3", prevDisabled: false, nextDisabled: true }],
    [{ page: 1, page_size: 50, total: 120 }, { summary: "1–50 of 120 games", page: "Page 1", prevDisabled: true, nextDisabled: false }],
    [{ page: 2, page_size: 50, total: 100 }, { summary: "51–100 of 100 games", page: "Page 2", prevDisabled: false, nextDisabled: true }],
    [{ page: 1, page_size: 50, total: 0 }, { summary: "0 games", page: "Page 1", prevDisabled: true, nextDisabled: true }],
  ];
  for (const [answer, expected] of cases) assert.deepEqual(pagerState(answer), expected, JSON.stringify(answer));
});

test("the filter object sends empty controls as null", () => {
  assert.deepEqual(completedGameFilters({ engine: "", opponent: "", result: "", termination: "  ", round: "0", opening: "", technical: false }, 1), {
    engine: null, opponent: null, result: null, termination: null, round: null, opening: null, technical: null, page: 1, page_size: 50,
  });
  assert.deepEqual(
    completedGameFilters({ engine: "A", opponent: "B", result: "1/2-1/2", termination: " ill ", round: "3", opening: "12", technical: true }, 2),
    { engine: "A", opponent: "B", result: "1/2-1/2", termination: "ill", round: 3, opening: "12", technical: true, page: 2, page_size: 50 },
  );
});

// A bridge whose answers the test releases in any order.
function fakeQuery(filters = {}) {
  const calls = [];
  const shown = [];
  let completed = 120;
  const q = createCompletedQuery({
    invoke: (name, args) => new Promise((resolve, reject) => calls.push({ name, args, resolve, reject })),
    readFilters: () => filters,
    show: (u) => shown.push(u),
    hasSnapshot: () => completed !== null,
    completed: () => completed,
  });
  return { q, calls, shown, setCompleted: (n) => (completed = n) };
}

const settle = () => new Promise((r) => setImmediate(r));
const page = (n, total = 120) => ({ items: [{ game: n }], total, page: n, page_size: 50 });

test("only the newest completed-games request fills the table", async () => {
  const { q, calls, shown } = fakeQuery();
  q.refresh(true);
  q.refresh(true);
  calls[1].resolve(page(1));
  await settle();
  calls[0].resolve(page(1, 999));
  await settle();
  const answers = shown.filter((u) => u.answer);
  assert.equal(answers.length, 1);
  assert.equal(answers[0].answer.total, 120);

  // A late failure of an older request says nothing either.
  q.refresh();
  q.refresh();
  calls[2].reject("old");
  calls[3].reject("new");
  await settle();
  assert.deepEqual(shown.filter((u) => "error" in u), [{ error: "new" }]);
});

test("the query's answers, failures and page moves", async () => {
  const { q, calls, shown, setCompleted } = fakeQuery({ termination: "crash" });
  setCompleted(null);
  await q.refresh();
  assert.equal(calls.length, 0, "nothing before the first snapshot");
  setCompleted(120);

  q.refresh();
  assert.deepEqual(shown.at(-1), { loading: true });
  assert.equal(calls[0].name, "completed_games");
  assert.equal(calls[0].args.filters.termination, "crash");
  calls[0].resolve({ total: 0 });
  await settle();
  assert.deepEqual(shown.at(-1), { unavailable: true });

  q.next();
  assert.equal(calls[1].args.filters.page, 2);
  calls[1].resolve(page(2));
  await settle();
  q.previous();
  assert.equal(calls[2].args.filters.page, 1);
  calls[2].resolve(page(1));
  await settle();
  q.previous();
  assert.equal(calls.length, 3, "no page before the first");

  // Showing the page again: the same page while the count holds, page 1
  // once more games have finished.
  q.next();
  calls[3].resolve(page(2));
  await settle();
  q.onShow();
  assert.equal(calls[4].args.filters.page, 2);
  calls[4].resolve(page(2));
  await settle();
  setCompleted(121);
  q.onShow();
  assert.equal(calls[5].args.filters.page, 1);
});

test("typing waits 120 ms after the last key and asks once from page 1", async () => {
  mock.timers.enable({ apis: ["setTimeout"] });
  try {
    const { q, calls } = fakeQuery();
    q.next();
    calls[0].resolve(page(2));
    await settle();
    for (const _ of "ill") {
      q.filterChanged();
      mock.timers.tick(60);
    }
    assert.equal(calls.length, 1);
    mock.timers.tick(59);
    assert.equal(calls.length, 1);
    mock.timers.tick(1);
    assert.equal(calls.length, 2);
    assert.equal(calls[1].args.filters.page, 1);
  } finally {
    mock.timers.reset();
  }
});
