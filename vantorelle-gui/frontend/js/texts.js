// Short texts for clocks, evaluations, Elo and counts. Scores are shown as
// the engine that moved reported them; nothing here turns them around.

const isNum = (v) => typeof v === "number" && Number.isFinite(v);

// Remaining time: m:ss from a minute up (minutes never wrap into hours),
// else seconds with tenths. Tenths are cut, not rounded, so a clock under a
// minute never reads 60.0s.
export function clock(ms) {
  if (!isNum(ms)) return "—";
  const tenths = Math.floor(Math.max(0, ms) / 100);
  if (tenths >= 600) {
    const s = Math.floor(tenths / 10);
    return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
  }
  return `${Math.floor(tenths / 10)}.${tenths % 10}s`;
}

// "#5", "#-3", "+0.35/24", "0.00"; empty without a report.
export function evalText(e) {
  if (!e || typeof e !== "object") return "";
  if (isNum(e.mate)) return `#${e.mate}`;
  if (!isNum(e.score_cp)) return "";
  const v = e.score_cp / 100;
  const text = (v > 0 ? "+" : "") + v.toFixed(2);
  return e.depth ? `${text}/${e.depth}` : text;
}

export function signed(v) {
  return (v >= 0 ? "+" : "") + v.toFixed(2);
}

// Before the first game there is no score, and an infinite Elo would be a
// claim the run has not made.
export function eloText(stats) {
  if (!stats || !isNum(stats.score)) return "—";
  if (!isNum(stats.elo)) return stats.score >= 1 ? "+∞ Elo" : "−∞ Elo";
  if (!isNum(stats.elo_error)) return `${signed(stats.elo)} Elo`;
  return `${signed(stats.elo)} ± ${stats.elo_error.toFixed(2)} Elo`;
}

export function fmtN(v) {
  if (!isNum(v)) return "—";
  if (v >= 1e6) return `${(v / 1e6).toFixed(1)}M`;
  if (v >= 1e3) return `${(v / 1e3).toFixed(1)}k`;
  return String(Math.round(v));
}
