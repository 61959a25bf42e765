// A stand-in for the window's bridge: records every command and answers as
// the back end would for the engines named here.
(() => {
  const calls = [];
  const hostile = '<img src=x onerror="window.__injected=1">';
  const stockfish = [
    { name: "Hash", type: "spin", default: "16", min: 1, max: 33554432 },
    { name: "Threads", type: "spin", default: "1", min: 1, max: 1024 },
    { name: "Ponder", type: "check", default: "false" },
    { name: "Clear Hash", type: "button" },
    { name: "Move Overhead", type: "spin", default: "10", min: 0 },
  ];
  const fake = [
    { name: "Style", type: "combo", default: "Normal", vars: ["Solid", "Normal", "<b>Risky</b>"] },
    { name: "Reset", type: "button" },
    { name: hostile, type: "string", default: '"quoted" <i>x</i>' },
  ];
  const profiles = [];
  const answers = {
    probe_engine(args) {
      if (args.cmd === "/usr/games/stockfish") return { name: "Stockfish 15.1", protocol: "uci", options: stockfish };
      if (args.cmd === "/opt/fake") return { name: `Fake ${hostile}`, protocol: "uci", options: fake };
      if (args.cmd === "/usr/games/fairymax") return { name: "Fairy-Max 5.0b", protocol: "cecp", options: [] };
      throw `could not start ${args.cmd}: Permission denied (os error 13)`;
    },
    compliance_engine(args) {
      if (args.cmd === "/usr/games/fairymax") {
        return { compliant: false, checks: [{ id: "handshake", status: "fail", summary: "no uciok", detail: "no answer to uci" }] };
      }
      return {
        compliant: true,
        checks: [{ id: "handshake", status: "pass", summary: "ok" }, { id: "stop", status: "warning", summary: "slow" }],
        benchmark: args.benchmark ? { nodes: 1234567, nps: 890000 } : undefined,
      };
    },
    lifecycle_overview() {
      return { recent_configs: [], presets: [], engine_profiles: profiles.map((p) => ({ ...p })), history: [], draft: null,
        onboarding_completed: true, notifications_enabled: true };
    },
    save_named_setup(args) {
      const name = args.name.trim();
      if (!name) throw "a name is required";
      const at = profiles.findIndex((p) => p.name === name);
      if (at >= 0) profiles.splice(at, 1);
      profiles.push({ name, value: args.value, updated_ms: 1 });
      return null;
    },
    delete_named_setup(args) {
      const at = profiles.findIndex((p) => p.name === args.name);
      if (at >= 0) profiles.splice(at, 1);
      return null;
    },
    launch_options: () => ({ config: null, autostarted: false, error: null }),
    app_info: () => ({ version: "test", platform: "linux", internet_sharing: false }),
    snapshot: () => ({ running: false, completed: 0, participants: [] }),
  };
  const dialogAnswers = [];
  window.__bridgeTest = { calls, dialogAnswers };
  window.__vantorelleBridge = {
    invoke(name, args) {
      calls.push({ name, args: JSON.parse(JSON.stringify(args ?? null, (k, v) => (typeof v === "bigint" ? `${v}` : v))) });
      const answer = answers[name];
      if (!answer) return Promise.reject(`unknown command ${name}`);
      return new Promise((resolve, reject) => setTimeout(() => {
        try { resolve(answer(args ?? {})); } catch (e) { reject(e); }
      }, 5));
    },
    listen: () => () => {},
    dialog: {
      open: (options) => {
        calls.push({ name: "dialog.open", args: options });
        return Promise.resolve(dialogAnswers.length ? dialogAnswers.shift() : null);
      },
      save: () => Promise.resolve(null),
    },
  };
})();
