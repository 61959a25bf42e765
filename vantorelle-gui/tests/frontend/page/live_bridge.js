// A stand-in bridge for the Live page: the snapshot is whatever the
// scenario put in window.__liveTest.snap, and every call is recorded.
(() => {
  const calls = [];
  const hostile = '<img src=x onerror="window.__injected=1">';
  const quoted = `"'><b>x`;
  const FENS = [
    "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1",
    "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3",
    "rnbqkb1r/pp2pppp/3p1n2/8/3NP3/8/PPP2PPP/RNBQKB1R w KQkq - 1 5",
    "8/5k2/8/8/8/8/4K3/4R3 w - - 0 60",
  ];
  const names = ["Stockfish 15.1", "Fairy-Max 5.0b", hostile, quoted];
  function game(n, over = {}) {
    const white = names[(n - 1) % 4];
    const black = names[n % 4];
    const ply = 4 + n * 3;
    return {
      game: n, round: 1 + Math.floor((n - 1) / 4), pair: n, white, black, opening: n === 3 ? "<img src=x onerror=1>.epd" : `Opening ${n}`,
      fen: FENS[n % FENS.length], ply, turn: ply % 2 ? "black" : "white",
      sans: ["e4", "e5", "Nf3", "Nc6", "Bb5", "a6"].slice(0, Math.min(6, ply)),
      series: Array.from({ length: Math.min(6, ply) }, (_, i) => ({ side: i % 2 ? "black" : "white", cp: 20 * i - 40, depth: 10 + i, ms: 300 + 50 * i, nodes: 100000 * (i + 1), book: false })),
      last_move: "e2e4",
      white_clock_ms: n === 2 ? 9999 : 60000 + n * 1000,
      black_clock_ms: n === 2 ? 200000 : 58000 + n * 1000,
      white_eval: { score_cp: n === 2 ? 300 : 15 * n, depth: 12 + n },
      black_eval: n === 5 ? { mate: 3, depth: 30 } : { score_cp: n === 2 ? -250 : -10 * n, depth: 11 + n },
      white_pv: { tokens: ["e4", "e5", "Nf3"], fens: [FENS[0], FENS[1], FENS[2]], ucis: ["e2e4", "e7e5", "g1f3"] },
      black_pv: null,
      chess960: false, finished: false, result: null, reason: null, ...over,
    };
  }
  function snap(count = 12, over = {}) {
    return {
      running: true, paused: false, stopping: false, finished: false,
      event_name: `Live ${hostile}`, format: "round-robin", seed: 42, completed: 3, planned_games: 24,
      participants: names, wins: 0, losses: 0, draws: 0, pentanomial: [0, 0, 0, 0, 0],
      live: Array.from({ length: count }, (_, i) => game(i + 1)),
      recent: [{ game: 100, round: 1, white: names[0], black: names[1], result: "1-0", reason: "checkmate", plies: 40 }],
      incidents: [{ id: "i1", severity: "warning", code: "slow", game: 4, engine: names[0], summary: "slow", detail: "", first_seen: 0, last_seen: 0, occurrence_count: 1, recovery_attempted: false, recovery_result: null }],
      errors: [`${hostile} crashed`, "engine exited"], notes: ["log archived"],
      standings: [], ...over,
    };
  }
  window.__liveTest = { calls, hostile, quoted, game, makeSnap: snap, snap: snap() };
  if (location.hash.includes("view=")) {
    localStorage.setItem("arb-live-view", location.hash.match(/view=(\w+)/)[1]);
  }
  const answers = {
    launch_options: () => ({ config: null, autostarted: true, error: null }),
    app_info: () => ({ version: "test", platform: "linux", internet_sharing: false }),
    lifecycle_overview: () => ({ recent_configs: [], presets: [], engine_profiles: [], history: [], draft: null, onboarding_completed: true, notifications_enabled: true }),
    snapshot: () => JSON.parse(JSON.stringify(window.__liveTest.snap)),
  };
  window.__vantorelleBridge = {
    invoke(name, args) {
      calls.push({ name, args: JSON.parse(JSON.stringify(args ?? null)) });
      const answer = answers[name];
      if (!answer) return Promise.reject(`unknown command ${name}`);
      return new Promise((resolve, reject) => setTimeout(() => {
        try { resolve(answer(args ?? {})); } catch (e) { reject(e); }
      }, 2));
    },
    listen: () => () => {},
    dialog: { open: () => Promise.resolve(null), save: () => Promise.resolve(null) },
  };
})();
