// A stand-in bridge for the History page: two recorded runs, a preferences
// store the scenario can make fail, comparisons held until the scenario
// answers them, and every call and dialog recorded.
(() => {
  const calls = [];
  const dialogs = [];
  const hostile = '<img src=x onerror="window.__injected=1">';
  const history = [
    { run_dir: "/runs/b", event_name: hostile, format: "match", participants: ["Stockfish", hostile], updated_ms: 1767312000000,
      completed_games: 12, planned_games: 40, status: "unfinished" },
    { run_dir: "/runs/a", event_name: "", format: "gauntlet", participants: [], updated_ms: 1767225600000,
      completed_games: 3, planned_games: null, status: "finished" },
  ];
  const T = (window.__historyTest = { calls, dialogs, hostile, overviewError: null, pending: [] });
  const answers = {
    launch_options: () => ({ config: null, autostarted: false, error: null }),
    app_info: () => ({ version: "test", platform: "linux", internet_sharing: false }),
    lifecycle_overview: () => {
      if (T.overviewError) throw T.overviewError;
      return { recent_configs: [], presets: [], engine_profiles: [], history: JSON.parse(JSON.stringify(history)), draft: null,
        onboarding_completed: true, notifications_enabled: true };
    },
    snapshot: () => ({ running: false, paused: false, stopping: false, finished: false, event_name: "", completed: 0, planned_games: null,
      participants: [], live: [], recent: [], incidents: [], errors: [], notes: [], standings: [] }),
  };
  window.__vantorelleBridge = {
    invoke(name, args) {
      calls.push({ name, args: JSON.parse(JSON.stringify(args ?? null)) });
      if (name === "compare_runs") return new Promise((resolve, reject) => T.pending.push({ resolve, reject }));
      const answer = answers[name];
      if (!answer) return Promise.reject(`unknown command ${name}`);
      return new Promise((resolve, reject) => setTimeout(() => {
        try { resolve(answer(args ?? {})); } catch (e) { reject(e); }
      }, 2));
    },
    listen: () => () => {},
    dialog: {
      open: (options) => { dialogs.push(options ?? null); return Promise.resolve(null); },
      save: () => Promise.resolve(null),
    },
  };
})();
