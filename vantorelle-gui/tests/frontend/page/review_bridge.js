// A stand-in bridge for the review overlay's page test: a finished run whose
// games are real engine games (served as /__reviews.json), one game still
// in progress that has more plies at each later request, and a failing
// review for a game the back end does not know.
(() => {
  const calls = [];
  let data = null;
  const load = async () => (data ??= await (await fetch("/__reviews.json")).json());
  let liveRequests = 0;
  const answers = {
    app_info: () => ({ version: "test", platform: "linux", internet_sharing: false }),
    lifecycle_overview: () => ({ recent_configs: [], presets: [], engine_profiles: [], history: [], draft: null,
      onboarding_completed: true, notifications_enabled: true }),
    launch_options: () => ({ config: null, autostarted: false, error: null }),
    snapshot: async () => {
      const d = await load();
      return { running: false, started: true, finished: true, completed: d.recent.length, planned_games: d.recent.length,
        event_name: "Review test", participants: [], recent: d.recent, live: [], standings: [] };
    },
    game_review: async ({ game }) => {
      const d = await load();
      if (game === d.liveGame) return liveRequests++ === 0 ? d.liveFirst : d.liveLater;
      if (d.games[game]) return d.games[game];
      throw d.failure;
    },
  };
  // The shell reads the selected game at load: the "r" key then asks for a
  // game the back end answers with an error.
  localStorage.setItem("arb-live-selected-game", "99");
  localStorage.setItem("arb-panel", "depth");
  localStorage.setItem("arb-panels", "[\"eval\"]");
  window.__bridgeTest = { calls };
  // Under the headless browser's virtual time no frame is ever painted, so
  // frame callbacks run on a 16 ms timer instead.
  window.requestAnimationFrame = (fn) => setTimeout(() => fn(performance.now()), 16);
  window.__vantorelleBridge = {
    invoke(name, args) {
      calls.push({ name, args });
      const answer = answers[name];
      if (!answer) return Promise.reject(`unknown command ${name}`);
      return new Promise((resolve, reject) => setTimeout(() => {
        Promise.resolve().then(() => answer(args ?? {})).then(resolve, reject);
      }, 5));
    },
    listen: () => () => {},
    dialog: { open: () => Promise.resolve(null), save: () => Promise.resolve(null) },
  };
})();
