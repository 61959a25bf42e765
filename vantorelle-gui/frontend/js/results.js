// The Results page's model: the verdict, the summaries, the standings,
// crosstable, statistics and files as markup, and the completed-games query
// with its pager. Pure: the command call and the timers are handed in, and
// every outside text goes through `esc`.

import { esc } from "./dom.js";
import { eloText, signed } from "./texts.js";

export const TB_SHORT = {
  "direct-encounter": ["DE", "Direct encounter"],
  "buchholz-cut1": ["BH-C1", "Buchholz Cut-1"],
  buchholz: ["BH", "Buchholz"],
  "sonneborn-berger": ["SB", "Sonneborn–Berger"],
  wins: ["WIN", "Wins"],
  "black-wins": ["BWG", "Wins with Black"],
  koya: ["KOYA", "Koya"],
  progressive: ["PS", "Progressive score"],
  "tournament-pairing-number": ["TPN", "Pairing number"],
};

export const PENT_LABELS = ["LL", "LD", "DD/WL", "WD", "WW"];
export const PAGE_SIZE = 50;
export const FILTER_WAIT_MS = 120;

// The words the back end writes into a game's reason for each fault.
export const FAULTS = [
  { key: "time_losses", text: "loses on time", label: (n) => `Filter ${n} time losses` },
  { key: "crashes", text: "connection terminates", label: (n) => `Filter ${n} crashes` },
  { key: "illegal", text: "illegal move", label: (n) => `Filter ${n} illegal moves` },
];

export const SUMMARY_HEADER = "# Engine                Pts     G    W    L    D     Elo  Tie-breaks";
export const CROSSTABLE_EMPTY = "Available when the run finishes.";
export const QUERY_IDLE = { summary: "Load completed games to drill down.", table: "No query loaded.", page: "Page 1" };
export const QUERY_UNAVAILABLE = "Completed-game query unavailable.";
export const NO_GAMES_MATCH = "No completed games match these filters.";

const isNum = (v) => typeof v === "number" && Number.isFinite(v);
const list = (v) => (Array.isArray(v) ? v : []);
const count = (v) => (isNum(v) ? v : 0);
const one = (v) => (isNum(v) ? v.toFixed(1) : "—");
const two = (v) => (isNum(v) ? v.toFixed(2) : "—");
const pct = (v) => (isNum(v) ? `${(v * 100).toFixed(1)}%` : "—");

// A name on one line: line breaks would tear a summary's table apart.
export function oneLine(text) {
  return String(text ?? "").replace(/\r\n|\r|\n/g, " ");
}

export function tbShort(criterion) {
  return TB_SHORT[criterion]?.[0] ?? String(criterion);
}

export function tbFull(criterion) {
  return TB_SHORT[criterion]?.[1] ?? String(criterion);
}

export function rankText(row, fallback) {
  const rank = isNum(row?.rank) && row.rank > 0 ? row.rank : fallback;
  return `${rank}${row?.shared_rank ? "=" : ""}`;
}

export function tieBreakValue(item) {
  const v = item?.value;
  if (!isNum(v)) return "—";
  if (item.criterion === "tournament-pairing-number") return String(Math.round(v));
  let text = v.toFixed(2);
  if (text.endsWith(".00")) text = text.slice(0, -3);
  else if (text.endsWith("0")) text = text.slice(0, -1);
  return text === "-0" ? "0" : text;
}

export function tieBreakSummary(row) {
  const items = list(row?.tie_breaks);
  if (items.length === 0) return "—";
  return items.map((t) => `${tbShort(t.criterion)} ${tieBreakValue(t)}`).join(" · ");
}

function formLetter(g, engine) {
  if (g.result === "1/2-1/2") return "D";
  const won = (g.result === "1-0" && g.white === engine) || (g.result === "0-1" && g.black === engine);
  return won ? "W" : "L";
}

// The letters of the engine's last five finished games, oldest first.
export function recentForm(snap, engine) {
  const played = list(snap?.recent).filter((g) => g?.white === engine || g?.black === engine);
  return played.slice(-5).map((g) => formLetter(g, engine));
}

// Every engine's form in one pass over the recent games.
function formsByEngine(snap) {
  const forms = new Map();
  const add = (name, g) => {
    if (!forms.has(name)) forms.set(name, []);
    forms.get(name).push(formLetter(g, name));
  };
  for (const g of list(snap?.recent)) {
    if (!g) continue;
    add(g.white, g);
    if (g.black !== g.white) add(g.black, g);
  }
  return forms;
}

export function stopCauseText(snap) {
  if (snap?.persistence_failure) return "persistence failure";
  if (snap?.stop_cause) return String(snap.stop_cause);
  return snap?.finished ? "completed" : "in progress";
}

function scoreLine(snap) {
  return [count(snap.wins), count(snap.losses), count(snap.draws)].join("–");
}

export function verdictOf(snap) {
  if (!snap) return null;
  const pf = snap.persistence_failure;
  if (pf) {
    const durable = pf.last_durable_seq ?? "none";
    return {
      cls: "fail",
      headline: "Recording failed — result incomplete",
      detail: `Failed at event ${pf.failed_seq}; last durable event ${durable}. Resume from the event log after fixing storage.`,
    };
  }
  const completed = count(snap.completed);
  if (completed === 0) return null;
  const two_ = list(snap.participants).length === 2;
  const base = `${eloText(snap.stats)} · ${scoreLine(snap)} in ${completed} games`;
  if (two_ && snap.sprt) {
    const { llr, lower, upper } = snap.sprt;
    const detail = `${base} · LLR ${two(llr)} ∈ [${two(lower)}, ${two(upper)}]`;
    if (llr >= upper) return { cls: "pass", headline: "H1 accepted — the change is an improvement", detail };
    if (llr <= lower) return { cls: "fail", headline: "H0 accepted — no improvement shown", detail };
    return { cls: "", headline: snap.finished ? "Inconclusive — no bound reached" : "In progress", detail };
  }
  if (two_) {
    const w = count(snap.wins);
    const l = count(snap.losses);
    const [first, second] = snap.participants;
    if (w > l) return { cls: "pass", headline: `${first} leads the match`, detail: base };
    if (l > w) return { cls: "fail", headline: `${second} leads the match`, detail: base };
    return { cls: "", headline: "Match level", detail: base };
  }
  const top = list(snap.standings)[0];
  if (!top) return null;
  let detail = `${one(top.points)} / ${count(top.games)} · ${completed} games played`;
  if (snap.stop_cause) detail += ` · ${snap.stop_cause}`;
  return snap.finished
    ? { cls: "pass", headline: `Winner: ${top.name}`, detail }
    : { cls: "", headline: `Leader: ${top.name}`, detail };
}

// Counted in characters, not UTF-16 units, so names outside the BMP line up.
function padEnd(text, width) {
  const chars = Array.from(text);
  return text + " ".repeat(Math.max(0, width - chars.length));
}

function padStart(text, width) {
  const chars = Array.from(String(text));
  return " ".repeat(Math.max(0, width - chars.length)) + String(text);
}

function cut(text, width) {
  return Array.from(text).slice(0, width).join("");
}

export function summaryText(snap, appInfo = {}) {
  const lines = [`Vantorelle ${appInfo.version ?? "unknown"} · ${appInfo.platform ?? "unknown"}`];
  if (snap.event_name) lines.push(String(snap.event_name));
  lines.push(`Format: ${snap.format || "—"} · Seed: ${snap.seed ?? "—"}`);
  lines.push(`Stop cause: ${stopCauseText(snap)}`);
  const verdict = verdictOf(snap);
  if (verdict) lines.push(verdict.headline, verdict.detail);
  lines.push("", SUMMARY_HEADER);
  list(snap.standings).forEach((row, i) => {
    const name = padEnd(cut(oneLine(row.name), 20), 20);
    const wld = [row.wins, row.losses, row.draws].map((v) => padStart(count(v), 4)).join(" ");
    lines.push(
      `${padEnd(rankText(row, i + 1), 2)} ${name} ${padStart(one(row.points), 5)} ${padStart(count(row.games), 5)} ${wld} ${padStart(one(row.elo), 7)}  ${tieBreakSummary(row)}`,
    );
  });
  return lines.join("\n");
}

// The columns follow the first row's criteria; a row without one of them
// shows "—" there rather than shifting its other values.
function criteria(snap) {
  return list(list(snap?.standings)[0]?.tie_breaks).map((t) => t.criterion);
}

function rowTieBreak(row, criterion) {
  const item = list(row?.tie_breaks).find((t) => t.criterion === criterion);
  return item ? tieBreakValue(item) : "—";
}

export function summaryMarkdown(snap, appInfo = {}) {
  const lines = [`# ${snap.event_name ? String(snap.event_name) : "Vantorelle tournament"}`, ""];
  lines.push(`- Application: Vantorelle ${appInfo.version ?? "unknown"} (${appInfo.platform ?? "unknown"})`);
  lines.push(`- Format: ${snap.format || "—"}`);
  lines.push(`- Seed: ${snap.seed ?? "—"}`);
  lines.push(`- Stop cause: ${stopCauseText(snap)}`);
  lines.push(`- Score: ${scoreLine(snap)}`);
  const verdict = verdictOf(snap);
  if (verdict) lines.push(`- Verdict: ${verdict.headline} — ${verdict.detail}`);
  const crit = criteria(snap);
  const labels = crit.map(tbShort);
  lines.push("");
  lines.push(`| # | Engine | Points | ${labels.join(" | ")}${labels.length ? " | " : ""}Games | W | L | D | Elo |`);
  lines.push(`|---:|---|---:|${crit.map(() => "---:").join("|")}${crit.length ? "|" : ""}---:|---:|---:|---:|---:|`);
  list(snap.standings).forEach((row, i) => {
    const cells = [
      rankText(row, i + 1),
      oneLine(row.name).replaceAll("|", "\\|"),
      one(row.points),
      ...crit.map((c) => rowTieBreak(row, c)),
      count(row.games),
      count(row.wins),
      count(row.losses),
      count(row.draws),
      one(row.elo),
    ];
    lines.push(`| ${cells.join(" | ")} |`);
  });
  return lines.join("\n");
}

// ---- Markup ----

export function verdictHtml(verdict) {
  if (!verdict) return "";
  return `<strong class="verdict-headline">${esc(verdict.headline)}</strong><span class="verdict-detail">${esc(verdict.detail)}</span>`;
}

function formStrip(letters) {
  if (letters.length === 0) return "—";
  const spans = letters.map((l) => `<span class="form-${l.toLowerCase()}">${l}</span>`).join("");
  return `<span class="form-strip" role="img" aria-label="${esc(`Recent form ${letters.join(", ")}`)}">${spans}</span>`;
}

export function finalStandingsHtml(snap) {
  const crit = criteria(snap);
  const head = ["<th>#</th>", "<th>Engine</th>", "<th>Points</th>"];
  for (const c of crit) head.push(`<th title="${esc(tbFull(c))}">${esc(tbShort(c))}</th>`);
  for (const h of ["Games", "W", "L", "D", "Form", "Elo", "Time losses", "Crashes", "Illegal"]) head.push(`<th>${h}</th>`);
  const forms = formsByEngine(snap);
  const rows = list(snap?.standings).map((row, i) => {
    const name = esc(row.name);
    const cells = [
      `<td>${esc(rankText(row, i + 1))}</td>`,
      `<td class="name">${name}</td>`,
      `<td class="num">${one(row.points)}</td>`,
      ...crit.map((c) => `<td class="num" title="${esc(tbFull(c))}">${esc(rowTieBreak(row, c))}</td>`),
      `<td class="num">${count(row.games)}</td>`,
      `<td class="num">${count(row.wins)}</td>`,
      `<td class="num">${count(row.losses)}</td>`,
      `<td class="num">${count(row.draws)}</td>`,
      `<td>${formStrip((forms.get(row.name) ?? []).slice(-5))}</td>`,
      `<td class="num">${one(row.elo)}</td>`,
      ...FAULTS.map(
        (f) =>
          `<td class="num"><button type="button" class="fault" data-fault="${esc(f.text)}" aria-label="${esc(f.label(row.name))}">${count(row[f.key])}</button></td>`,
      ),
    ];
    return `<tr data-engine="${name}">${cells.join("")}</tr>`;
  });
  return `<thead><tr>${head.join("")}</tr></thead><tbody>${rows.join("")}</tbody>`;
}

export function liveStandingsHtml(snap) {
  const head = ["#", "Engine", "Pts", "TB", "G", "W", "L", "D", "Elo"].map((h) => `<th>${h}</th>`).join("");
  const rows = list(snap?.standings).map((row, i) => {
    const tb = esc(tieBreakSummary(row));
    return (
      `<tr><td>${esc(rankText(row, i + 1))}</td><td class="name">${esc(row.name)}</td><td class="num">${one(row.points)}</td>` +
      `<td title="${tb}">${tb}</td><td class="num">${count(row.games)}</td><td class="num">${count(row.wins)}</td>` +
      `<td class="num">${count(row.losses)}</td><td class="num">${count(row.draws)}</td><td class="num">${one(row.elo)}</td></tr>`
    );
  });
  return `<thead><tr>${head}</tr></thead><tbody>${rows.join("")}</tbody>`;
}

// Each off-diagonal cell is a button named "Show games between <row> and
// <column>". The name is put together from the row headers' name spans
// (aria-labelledby), which keeps a 500-engine table of 250,000 buttons to a
// size the page can take in; the cell's row and column are its position.
export function crosstableHtml(snap) {
  const ct = snap?.crosstable;
  const names = list(ct?.names);
  const n = names.length;
  if (n === 0) return `<tbody><tr><td class="muted">${CROSSTABLE_EMPTY}</td></tr></tbody>`;
  const grid = new Array(n * n);
  for (const c of list(ct.cells)) {
    if (Number.isInteger(c?.row) && Number.isInteger(c?.col) && c.row >= 0 && c.col >= 0 && c.row < n && c.col < n) {
      grid[c.row * n + c.col] = c;
    }
  }
  let head = '<th>Engine<span hidden id="xt-between">Show games between</span><span hidden id="xt-and">and</span></th>';
  for (let i = 1; i <= n; i++) head += `<th>(${i})</th>`;
  const rows = new Array(n);
  for (let r = 0; r < n; r++) {
    const parts = new Array(n + 2);
    parts[0] = `<tr><th scope="row"><span id="xt-n${r}">${esc(names[r])}</span> (${r + 1})</th>`;
    const label = `<td><button aria-labelledby="xt-between xt-n${r} xt-and xt-n`;
    for (let c = 0; c < n; c++) {
      if (r === c) {
        parts[c + 1] = '<td class="diag">·</td>';
        continue;
      }
      const cell = grid[r * n + c];
      const text = cell ? `+${count(cell.wins)} -${count(cell.losses)} =${count(cell.draws)}` : "·";
      parts[c + 1] = `${label}${c}">${text}</button></td>`;
    }
    parts[n + 1] = "</tr>";
    rows[r] = parts.join("");
  }
  return `<thead><tr>${head}</tr></thead><tbody>${rows.join("")}</tbody>`;
}

export function statsRows(snap) {
  const rows = [["Completed games", String(count(snap?.completed))]];
  const s = snap?.stats;
  if (s) {
    rows.push(["Score", `${count(snap.wins)} - ${count(snap.losses)} - ${count(snap.draws)} (${pct(s.score)})`]);
    rows.push(["Elo difference", eloText(s).replace(/ Elo$/, "")]);
    rows.push(["LOS", pct(s.los)]);
    if (s.paired && isNum(s.nelo)) rows.push(["Normalized Elo", signed(s.nelo)]);
    rows.push(["Draw ratio", pct(s.draw_ratio)]);
    const pent = list(snap.pentanomial);
    if (pent.length === 5) rows.push(["Pentanomial", PENT_LABELS.map((l, i) => `${l} ${count(pent[i])}`).join(" · ")]);
    rows.push(["Pairs", String(count(s.pairs))]);
  }
  if (snap?.sprt) {
    const { llr, lower, upper } = snap.sprt;
    rows.push(["Final LLR", `${two(llr)} (${two(lower)}, ${two(upper)})`]);
  }
  if (snap?.stop_cause) rows.push(["Stop cause", String(snap.stop_cause)]);
  return rows;
}

export function metricsRows(snap) {
  const s = snap?.stats;
  return [
    ["Games", String(count(snap?.completed))],
    ["Format", snap?.format ? String(snap.format) : "—"],
    ["Seed", snap?.seed != null ? String(snap.seed) : "—"],
    ["Score", s && isNum(s.score) ? pct(s.score) : scoreLine(snap ?? {})],
    ["Stop cause", stopCauseText(snap)],
  ];
}

export function pairsHtml(rows) {
  return rows.map(([k, v]) => `<dt>${esc(k)}</dt><dd>${esc(v)}</dd>`).join("");
}

// Folder name for the compact form; either separator counts.
export function lastComponent(path) {
  const parts = String(path).split(/[/\\]/).filter((p) => p !== "");
  return parts.length ? parts[parts.length - 1] : String(path);
}

export function artifactsHtml(snap, compact) {
  const dir = snap?.run_dir;
  if (!dir) return null;
  const shown = compact ? lastComponent(dir) : String(dir);
  const rows = list(snap.artifact_paths)
    .map((a) => `<dt>${esc(String(a.kind ?? "").replaceAll("_", " "))}</dt><dd><code>${esc(a.path)}</code></dd>`)
    .join("");
  const n = list(snap.artifact_paths).length;
  const files = compact
    ? `<details class="artifact-files"><summary>${n} ${n === 1 ? "file" : "files"}</summary><dl>${rows}</dl></details>`
    : `<dl class="artifact-files">${rows}</dl>`;
  return (
    `<div class="artifact-dir"><code title="${esc(dir)}">${esc(shown)}</code>` +
    `<button type="button" data-action="copy-path">Copy path</button>` +
    `<button type="button" data-action="reveal">Reveal folder</button></div>${files}`
  );
}

// ---- Completed games ----

export function completedGameFilters(values, page) {
  const text = (v) => {
    const t = String(v ?? "").trim();
    return t === "" ? null : t;
  };
  const round = Number(text(values.round));
  return {
    engine: text(values.engine),
    opponent: text(values.opponent),
    result: text(values.result),
    termination: text(values.termination),
    round: Number.isInteger(round) && round > 0 ? round : null,
    opening: text(values.opening),
    technical: values.technical ? true : null,
    page,
    page_size: PAGE_SIZE,
  };
}

export function pagerState(answer) {
  const page = count(answer?.page) || 1;
  const size = count(answer?.page_size) || PAGE_SIZE;
  const total = count(answer?.total);
  const last = Math.min(total, page * size);
  const first = (page - 1) * size + 1;
  return {
    summary: total === 0 || last < first ? "0 games" : `${first}–${last} of ${total} games`,
    page: `Page ${page}`,
    prevDisabled: page <= 1,
    nextDisabled: last >= total,
  };
}

export function gameRowsHtml(items) {
  if (items.length === 0) return `<tr><td colspan="8" class="muted">${NO_GAMES_MATCH}</td></tr>`;
  return items
    .map(
      (g) =>
        `<tr tabindex="0" data-game="${esc(g.game)}"><td>#${esc(g.game)}</td><td>${esc(g.round)}</td><td>${esc(g.white)}</td>` +
        `<td>${esc(g.black)}</td><td>${esc(g.result)}</td><td>${esc(g.reason)}</td><td>${esc(g.plies)}</td><td>${esc(g.opening ?? "—")}</td></tr>`,
    )
    .join("");
}

// One page of completed games at a time: only the newest request may fill
// the table, and typing waits 120 ms for the last key. `show` receives
// {loading}, {unavailable}, {error} or {answer}.
export function createCompletedQuery({ invoke, readFilters, show, hasSnapshot, completed, timers = globalThis }) {
  const q = { page: 1, loadedAt: -1, counter: 0, timer: null };

  async function refresh(resetPage = false) {
    if (!hasSnapshot()) return;
    if (resetPage) q.page = 1;
    const id = ++q.counter;
    show({ loading: true });
    let answer;
    try {
      answer = await invoke("completed_games", { filters: completedGameFilters(readFilters(), q.page) });
    } catch (e) {
      if (id === q.counter) show({ error: e });
      return;
    }
    if (id !== q.counter) return;
    if (!answer || !Array.isArray(answer.items)) {
      show({ unavailable: true });
      return;
    }
    q.loadedAt = completed();
    if (isNum(answer.page) && answer.page > 0) q.page = answer.page;
    show({ answer });
  }

  function filterChanged() {
    if (q.timer !== null) timers.clearTimeout(q.timer);
    q.timer = timers.setTimeout(() => {
      q.timer = null;
      refresh(true);
    }, FILTER_WAIT_MS);
  }

  return {
    state: q,
    refresh,
    filterChanged,
    onShow: () => refresh(completed() !== q.loadedAt),
    previous: () => (q.page > 1 ? (q.page -= 1, refresh()) : undefined),
    next: () => {
      q.page += 1;
      return refresh();
    },
  };
}
