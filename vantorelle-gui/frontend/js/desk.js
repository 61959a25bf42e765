// The arbiter desk's model: what the Live page shows for a human tournament
// in each phase the snapshot implies, and the desk's commands with their
// questions. Pure: the bridge, the poll, the toast and the dialogs are
// handed in. The back end owns every rule; nothing here decides what may
// change when, it only mirrors the snapshot.

import { errorText } from "./dom.js";
import { tbShort } from "./results.js";

// kind, the label of a recorded result, and the "Other…" entry that enters it
// (null for the three buttons).
export const RESULT_KINDS = [
  ["white-win", "1–0", null],
  ["draw", "½–½", null],
  ["black-win", "0–1", null],
  ["white-forfeit-win", "1–0 forfeit", "White forfeit win"],
  ["black-forfeit-win", "0–1 forfeit", "Black forfeit win"],
  ["double-forfeit", "0–0", "Double forfeit"],
  ["adjourned-draw-for-pairing", "Adjourned (½ for pairing)", "Adjourned; draw for pairing"],
];
export const RESULT_BUTTONS = RESULT_KINDS.filter(([, , other]) => other === null).map(([kind, label]) => ({ kind, label }));
export const OTHER_KINDS = RESULT_KINDS.filter(([, , other]) => other !== null).map(([kind, , text]) => ({ kind, text }));
export const OTHER_PLACEHOLDER = "Other…";
export const SWAP_LABEL = "Actual colors swapped";
export const PENDING = "Pending";

export const AVAILABILITY = [
  ["active", "Active"],
  ["zero-point-bye", "0-point bye"],
  ["half-point-bye", "½-point bye"],
  ["full-point-bye", "1-point bye"],
  ["withdrawn", "Withdrawn"],
];

export const TEXTS = {
  eyebrow: "Tournament desk",
  ready: "Ready for round 1",
  generate: "Generate round",
  generateNext: "Generate next round",
  noRound: "No round generated.",
  unpublishedCell: "Publish to enter results",
  noteInitial: "Generate pairings, review the board list, then publish it before entering results.",
  noteBefore: "Generate the deterministic round, review it, then publish before entering results.",
  notePreview: "Pairings are a preview. Publishing locks this round.",
  noteComplete: "Round complete. Generate the next round or finish the tournament.",
  publishQuestion: "Publish and lock these pairings? Results can be entered immediately afterward.",
  finishQuestion: "Finish this tournament and lock the final standings?",
  generated: "Round generated for review.",
  published: "Pairings published.",
  finished: "Tournament finished.",
  exported: "TRF26 tournament state exported.",
  exportTitle: "Export tournament for independent checking",
  exportName: "tournament.trf",
};

const list = (v) => (Array.isArray(v) ? v : []);
const isNum = (v) => typeof v === "number" && Number.isFinite(v);

// Accepts a kind or a recorded result; an unknown kind shows as itself.
export function humanResultLabel(result) {
  const kind = result && typeof result === "object" ? result.kind : result;
  const found = RESULT_KINDS.find(([k]) => k === kind);
  return found ? found[1] : String(kind ?? "");
}

// The Results page's short labels, so both pages name a criterion alike.
export function humanTieBreakLabel(value) {
  const criterion = value && typeof value === "object" ? value.criterion : value;
  return tbShort(criterion);
}

export function availabilityLabel(value) {
  return AVAILABILITY.find(([v]) => v === value)?.[1] ?? String(value ?? "");
}

// 15 → "7½", 8 → "4", nothing → "0".
export function halfPointsText(value) {
  const n = isNum(value) ? Math.trunc(value) : 0;
  return `${Math.trunc(n / 2)}${n % 2 !== 0 ? "½" : ""}`;
}

// Two decimals, only a trailing ".00" dropped: 12.5 reads "12.50".
export function tieBreakNumber(value) {
  if (!isNum(value)) return "—";
  const text = value.toFixed(2);
  return text.endsWith(".00") ? text.slice(0, -3) : text;
}

export function tieBreaksText(items) {
  return list(items).map((t) => `${humanTieBreakLabel(t.criterion)} ${tieBreakNumber(t.value)}`).join(" · ");
}

export function rankCell(row) {
  return `${isNum(row?.rank) ? row.rank : ""}${row?.["shared-rank"] ? "=" : ""}`;
}

function resultOf(round, board) {
  return list(round?.results).find((r) => r.board === board) ?? null;
}

function recordedCount(round) {
  const boards = new Set(list(round?.pairings).map((p) => p.board));
  return new Set(list(round?.results).map((r) => r.board).filter((b) => boards.has(b))).size;
}

export function roundComplete(round) {
  return !!round && recordedCount(round) >= list(round.pairings).length;
}

// Title, buttons, note and whether the availability lists take changes.
export function deskPhase(snap) {
  const round = snap?.human_round ?? null;
  const total = isNum(snap?.human_total_rounds) ? snap.human_total_rounds : 0;
  if (!round) {
    return {
      title: TEXTS.ready,
      generate: TEXTS.generate,
      publish: false,
      finish: false,
      note: TEXTS.noteBefore,
      availability: true,
    };
  }
  const complete = roundComplete(round);
  const pairings = list(round.pairings).length;
  let note;
  if (!round.published) note = TEXTS.notePreview;
  else if (complete) note = TEXTS.noteComplete;
  else note = `${recordedCount(round)} of ${pairings} results recorded.`;
  return {
    title: `Round ${round.round} of ${total} · ${round.published ? "published" : "review"}`,
    generate: complete && round.round < total ? TEXTS.generateNext : null,
    publish: !round.published,
    finish: complete && round.round >= total,
    note,
    availability: complete,
  };
}

// id → name through the standings; an unknown id shows as itself.
export function nameOf(snap, id) {
  const row = list(snap?.human_standings).find((r) => r.id === id);
  return row ? String(row.name ?? id) : String(id ?? "");
}

// The pairings table: one entry per board in the snapshot's order, or null
// before the first round.
export function pairingRows(snap, swaps) {
  const round = snap?.human_round ?? null;
  if (!round) return null;
  return list(round.pairings).map((p) => {
    const result = resultOf(round, p.board);
    let status = result ? humanResultLabel(result.kind) : PENDING;
    if (result && isNum(result.revision) && result.revision > 1) status += ` · rev ${result.revision}`;
    return {
      board: p.board,
      white: nameOf(snap, p.white),
      black: nameOf(snap, p.black),
      controls: !!round.published,
      swapped: !!result?.["reversed-colors"] || !!swaps?.has(snap, p.board),
      status,
    };
  });
}

export function standingRows(snap) {
  return list(snap?.human_standings).map((row) => ({
    id: String(row.id ?? ""),
    rank: rankCell(row),
    tpn: isNum(row.tpn) ? String(row.tpn) : "",
    name: String(row.name ?? ""),
    points: halfPointsText(row["points-half"]),
    tieBreaks: tieBreaksText(row["tie-breaks"]),
    availability: String(row.availability ?? "active"),
  }));
}

// The boards whose "Actual colors swapped" box the arbiter ticked. A box
// belongs to one board of one round of one run: the entries of a round are
// forgotten once the snapshot shows another round or another run.
export function createSwapSet() {
  const ticked = new Set();
  let current = null;
  const scope = (snap) => `${snap?.run_dir ?? ""}\0${snap?.human_round?.round ?? 0}`;
  return {
    follow(snap) {
      const now = scope(snap);
      if (now !== current) {
        ticked.clear();
        current = now;
      }
    },
    has(snap, board) {
      return ticked.has(`${scope(snap)}\0${board}`);
    },
    set(snap, board, on) {
      this.follow(snap);
      const key = `${scope(snap)}\0${board}`;
      if (on) ticked.add(key);
      else ticked.delete(key);
    },
    get size() {
      return ticked.size;
    },
  };
}

export function correctionQuestion(board, current, next) {
  return `Correct board ${board} from ${humanResultLabel(current)} to ${humanResultLabel(next)}. Enter the audit reason:`;
}

// The desk's commands. `io` hands in invoke, poll (awaited: the desk shows
// the back end's state before any toast), hold (optional; while held no
// snapshot asked before the command's end is drawn; returns the release),
// toast(text, ok), confirm, prompt, save (the save picker: a path or null),
// snap() (the last snapshot) and swapped(board) (the board's box as shown).
export function createDeskActions(io) {
  // A refusal is shown after the re-poll, so the tables are the back end's.
  async function run(name, args, okText) {
    const release = io.hold ? io.hold() : () => {};
    try {
      await io.invoke(name, args);
    } catch (e) {
      release();
      await io.poll();
      io.toast(errorText(e), false);
      return false;
    }
    release();
    await io.poll();
    if (okText) io.toast(okText, true);
    return true;
  }

  return {
    generate: () => run("generate_human_round", undefined, TEXTS.generated),
    async publish() {
      if (!io.confirm(TEXTS.publishQuestion)) return false;
      return run("publish_human_round", undefined, TEXTS.published);
    },
    async finish() {
      if (!io.confirm(TEXTS.finishQuestion)) return false;
      return run("finish_human_tournament", undefined, TEXTS.finished);
    },
    async exportTrf() {
      let path = null;
      try {
        path = await io.save({ title: TEXTS.exportTitle, defaultPath: TEXTS.exportName });
      } catch {
        path = null;
      }
      if (typeof path !== "string" || path === "") return false;
      try {
        await io.invoke("export_human_trf", { path });
      } catch (e) {
        io.toast(errorText(e), false);
        return false;
      }
      io.toast(TEXTS.exported, true);
      return true;
    },
    // Enters or corrects one board; a correction needs an audit reason.
    async submitResult(board, kind) {
      const current = resultOf(io.snap()?.human_round, board);
      const reversedColors = !!io.swapped(board);
      let reason = "";
      if (current) {
        const answer = io.prompt(correctionQuestion(board, current.kind, kind));
        if (typeof answer !== "string" || answer.trim() === "") return false;
        reason = answer;
      }
      return run("record_human_result", { board, result: kind, reversedColors, reason }, null);
    },
    setAvailability: (participant, availability) =>
      run("set_human_availability", { participant, availability }, null),
  };
}
