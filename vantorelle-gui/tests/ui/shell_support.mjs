// What the shell's and the appearance's window tests share: a real
// stockfish against fairymax tournament file, the application wrapped so
// its exit status is kept, the window manager's close request, and reading
// the page's state.

import { execFile } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { waitFor } from "./harness.mjs";
import { fakeEngine } from "./setup_page.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));

export const GAMES = "/usr/games";
export const enginesInstalled = ["stockfish", "fairymax"].every((e) => fs.existsSync(path.join(GAMES, e)));
export const WINDOW_TITLE = "Vantorelle — Chess Engine Tournament Manager";

// A stockfish against fairymax match with short games, so a stop (which lets
// the games in play end) is over within seconds.
export function writeMatch(dir, { event = "Shell window test", games = 16, tc = "3+0.05" } = {}) {
  const file = path.join(dir, "match.toml");
  const quoted = JSON.stringify(event);
  fs.writeFileSync(file, `schema-version = 2
event = ${quoted}
format = "match"
games = ${games}
concurrency = 2

[each]
tc = "${tc}"

[[engine]]
name = "Stockfish"
cmd = "${GAMES}/stockfish"
[engine.option]
Threads = 1
Hash = 16

[[engine]]
name = "Fairymax"
cmd = "${GAMES}/fairymax"
proto = "cecp"
`);
  return file;
}

// A match of two fake engines that answer each move after `moveMs` without
// using the processor: the run stays running for as long as a test needs it
// (`games` × `maxmoves` × 2 × `moveMs` at the least), whatever the machine's
// load, and a stop, which lets the game in play end, is over within about
// `maxmoves` × 2 × `moveMs`.
export function writeSlowMatch(dir, { event = "Slow match", games = 400, moveMs = 50, maxmoves = 10 } = {}) {
  const file = path.join(dir, "slow-match.toml");
  const engine = (name, seed) => `[[engine]]
name = "${name}"
cmd = "${fakeEngine}"
args = ["--move-ms", "${moveMs}", "--seed", "${seed}"]
`;
  fs.writeFileSync(file, `schema-version = 2
event = ${JSON.stringify(event)}
format = "match"
games = ${games}
concurrency = 1
maxmoves = ${maxmoves}

[each]
tc = "60+1"

${engine("Slow A", 1)}
${engine("Slow B", 2)}`);
  return file;
}

// A wrapper the driver starts in place of the application: it runs the
// application and writes its exit status to `statusFile`.
export function wrapApplication(dir, binary = process.env.VT_APP) {
  fs.mkdirSync(dir, { recursive: true });
  const wrapper = path.join(dir, "vantorelle-exit-status");
  const statusFile = path.join(dir, "exit-status");
  fs.rmSync(statusFile, { force: true });
  fs.writeFileSync(wrapper, `#!/bin/sh
rm -f '${statusFile}'
'${binary}' "$@"
echo $? > '${statusFile}'
`, { mode: 0o755 });
  return {
    wrapper,
    status: () => {
      try {
        return Number(fs.readFileSync(statusFile, "utf8").trim());
      } catch {
        return null;
      }
    },
  };
}

// Sends the window manager's close request (WM_DELETE_WINDOW) to the main
// window on the application's display; resolves with the number of windows
// asked.
export function requestClose(app) {
  return new Promise((resolve, reject) => {
    execFile("/usr/bin/python3", [path.join(here, "close_window.py"), WINDOW_TITLE], { env: { ...process.env, DISPLAY: app.display } },
      (error, stdout, stderr) => (error ? reject(new Error(`close request: ${stderr || error.message}`)) : resolve(Number(stdout.trim()))));
  });
}

// For the harness's `prepare`: a preferences store whose onboarding is done,
// so no welcome surface covers the page at start-up.
export function onboardingDone(app) {
  const dir = path.join(app.dataHome, "org.vantorelle.Vantorelle");
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, "lifecycle.json"), JSON.stringify({ onboarding_completed: true }));
}

// Processes below `pid` (children, grandchildren …) with their names, found
// through every process's parent (threads start engines too, so a task's own
// child list is not enough).
export function descendants(pid) {
  const parents = new Map();
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "latin1");
      const close = stat.lastIndexOf(")");
      const fields = stat.slice(close + 2).split(" ");
      if (fields[0] === "Z") continue;
      parents.set(Number(entry), { ppid: Number(fields[1]), comm: stat.slice(stat.indexOf("(") + 1, close) });
    } catch {}
  }
  const out = [];
  const walk = (p) => {
    for (const [child, info] of parents) {
      if (info.ppid !== p) continue;
      out.push({ pid: child, comm: info.comm });
      walk(child);
    }
  };
  walk(pid);
  return out;
}

export function alive(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "latin1");
    return stat.slice(stat.lastIndexOf(")") + 2)[0] !== "Z";
  } catch {
    return false;
  }
}

// The page's own view of itself, read in one script.
export function pageState(app) {
  return app.driver.execute(`
    const $ = (id) => document.getElementById(id);
    const active = document.querySelector("main > .page.active");
    const toast = document.querySelector(".toast");
    return {
      page: active ? active.dataset.page : null,
      selectedTab: document.querySelector('[role="tab"][aria-selected="true"]')?.dataset.page ?? null,
      focused: document.activeElement?.id ?? null,
      run: document.body.dataset.run,
      progress: $("status-progress").textContent,
      word: $("status-word").textContent,
      badgeHidden: $("live-badge").hidden,
      event: $("header-event").textContent,
      eventHidden: $("header-event").hidden,
      eventMarkup: $("header-event").children.length,
      version: $("about-version").textContent,
      toast: toast ? { text: toast.textContent, role: toast.getAttribute("role") } : null,
      theme: document.documentElement.dataset.theme,
      welcome: !$("welcome-overlay").hidden,
      draftShown: !$("welcome-draft").hidden,
    };`);
}

// Page helpers over one application: scripts, key presses (an array is a
// chord), Settings choices as the operator makes them (the select's value
// and its change event), window sizes and page tabs.
export function pageTools(app) {
  const js = (script, ...a) => app.driver.execute(script, ...a);
  async function press(...keys) {
    await app.driver.actions([{
      type: "key",
      id: "keyboard",
      actions: keys.flatMap((k) => (Array.isArray(k)
        ? [...k.map((value) => ({ type: "keyDown", value })), ...[...k].reverse().map((value) => ({ type: "keyUp", value }))]
        : [{ type: "keyDown", value: k }, { type: "keyUp", value: k }])),
    }]);
  }
  const choose = (id, value) => js(`const s = document.getElementById(arguments[0]); s.value = arguments[1];
    s.dispatchEvent(new Event("change", { bubbles: true }));`, id, value);
  // The window cannot be narrower than 1024 px.
  async function resize(width, height = 900) {
    await app.driver.setWindowRect({ width, height });
    await waitFor(() => js(`return new Promise((r) => requestAnimationFrame(() => r(innerWidth)));`)
      .then((w) => w === Math.max(width, 1024)), { what: `a ${width} px wide viewport` });
    await js(`return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));`);
  }
  const showPage = (page) => js(`document.getElementById(arguments[0]).click();`, `tab-${page}`);
  return { js, press, choose, resize, showPage };
}
