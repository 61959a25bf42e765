// The window-test harness: one real application per test file, on its own
// X display and session bus, driven through WebKitWebDriver.
//
//   import { useApp, uiTest } from "./harness.mjs";
//   const app = useApp({ args: ["examples/demo.toml"] });   // registers before/after
//   uiTest("title", async () => {
//     assert.equal(await app.driver.title(), "Vantorelle");
//     const png = await app.screenshot("start");             // kept in the build folder
//     assert.ok(!png.isBlank());
//   });
//
// `useApp` starts, per test file: a scratch HOME with XDG folders (Documents
// inside, a 0700 runtime folder), Xvfb on a free display, WebKitWebDriver on a
// free loopback port under dbus-run-session, and a session whose browser is
// the built `vantorelle` with "--automation" and the given arguments. Tests
// use `app.driver` (webdriver.mjs), `app.invoke` (a command through the page's
// bridge), `app.screenshot` (png.mjs image) and the folders on `app`.
//
// Teardown, after failures too: the file's `beforeClose(app)` runs if given
// (to end long games, say), a running tournament is stopped and waited
// for, `confirm_exit` is sent through the page, the session deleted; the
// application (the driver's child) gets 15 s to end and is killed only if it
// remains; the driver and Xvfb get SIGTERM; then no process of the test's
// sessions may be left (engines included), else the file fails. After a
// failure the scratch folder, the screenshots and the application's standard
// error stay in the output folder (VT_UI_OUT, set by CTest to the build
// folder) and their place is printed.
//
// Environment: VT_APP names the built executable; VT_UI_OUT the output folder.

import { after, before, test } from "node:test";
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";

import { readPng } from "./png.mjs";
import { WebDriver } from "./webdriver.mjs";

export { readPng } from "./png.mjs";
export { Keys, WebDriver, WebDriverError } from "./webdriver.mjs";

export const APP_ORIGIN = "vantorelle://app";

let anyFailure = false;

// A node:test test whose failure keeps the file's scratch folder; options
// go before or after the function, as with node:test's own `test`.
export function uiTest(name, fn, options = {}) {
  if (typeof fn !== "function") [fn, options] = [options, fn];
  return test(name, options, async (t) => {
    try {
      await fn(t);
    } catch (e) {
      anyFailure = true;
      throw e;
    }
  });
}

// Marks the file as failed (for checks made outside uiTest).
export function markFailure() {
  anyFailure = true;
}

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Polls `probe` until it returns a truthy value; that value is returned.
// The default wait is long: a loaded machine makes everything slower, and a
// wait that is met costs no more for it.
export async function waitFor(probe, { timeoutMs = 30_000, intervalMs = 50, what = "condition" } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
      last = value;
    } catch (e) {
      last = e;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}` + (last instanceof Error ? `: ${last.message}` : ""));
    }
    await sleep(intervalMs);
  }
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// --- processes ------------------------------------------------------------

function procStat(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/stat`, "latin1");
    const close = text.lastIndexOf(")");
    const comm = text.slice(text.indexOf("(") + 1, close);
    const fields = text.slice(close + 2).split(" ");
    return { pid: Number(pid), comm, state: fields[0], ppid: Number(fields[1]), sid: Number(fields[3]) };
  } catch {
    return null;
  }
}

function alive(pid) {
  const stat = procStat(pid);
  return stat !== null && stat.state !== "Z";
}

function childrenOf(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/task/${pid}/children`, "latin1").trim().split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

// Live processes whose session is one of `sids`.
export function sessionProcesses(sids) {
  const wanted = new Set(sids);
  const found = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = procStat(entry);
    if (stat && stat.state !== "Z" && wanted.has(stat.sid)) {
      let cmd = stat.comm;
      try {
        cmd = fs.readFileSync(`/proc/${entry}/cmdline`, "latin1").split("\0").filter(Boolean).join(" ") || cmd;
      } catch {}
      found.push({ ...stat, cmd });
    }
  }
  return found;
}

async function waitGone(pid, ms) {
  const deadline = Date.now() + ms;
  while (alive(pid)) {
    if (Date.now() > deadline) return false;
    await sleep(50);
  }
  return true;
}

function signal(pid, sig) {
  try {
    process.kill(pid, sig);
  } catch {}
}

// --- the scratch home -------------------------------------------------------

function makeHome(root) {
  const home = path.join(root, "home");
  const dirs = {
    home,
    configHome: path.join(home, ".config"),
    dataHome: path.join(home, ".local", "share"),
    cacheHome: path.join(home, ".cache"),
    stateHome: path.join(home, ".local", "state"),
    documents: path.join(home, "Documents"),
    runtime: path.join(root, "runtime"),
  };
  for (const dir of Object.values(dirs)) fs.mkdirSync(dir, { recursive: true });
  fs.chmodSync(dirs.runtime, 0o700);
  fs.writeFileSync(path.join(dirs.configHome, "user-dirs.dirs"), 'XDG_DOCUMENTS_DIR="$HOME/Documents"\n');
  return dirs;
}

function testStem() {
  const file = process.argv[1] ?? "ui";
  return path.basename(file).replace(/\.test\.m?js$/, "").replace(/\.m?js$/, "");
}

// --- the application under test ----------------------------------------------

export class App {
  constructor(options = {}) {
    this.options = options;
    this.name = options.name ?? testStem();
    this.binary = options.binary ?? process.env.VT_APP;
    this.outDir = path.resolve(options.outDir ?? process.env.VT_UI_OUT ?? path.join(os.tmpdir(), "vantorelle-ui"), this.name);
    this.scratch = path.join(this.outDir, "scratch");
    this.stderrPath = path.join(this.outDir, "app-stderr.log");
    this.driver = null;
    this.pids = {};
    this.sids = [];
    this.failures = [];
  }

  // Starts display, bus, driver and the application.
  async start() {
    if (!this.binary) throw new Error("VT_APP does not name the application to test");
    fs.rmSync(this.outDir, { recursive: true, force: true });
    fs.mkdirSync(this.scratch, { recursive: true });
    Object.assign(this, makeHome(this.scratch));
    if (this.options.prepare) await this.options.prepare(this);

    const display = await this.startDisplay();
    this.display = `:${display}`;
    this.env = {
      ...process.env,
      HOME: this.home,
      XDG_CONFIG_HOME: this.configHome,
      XDG_DATA_HOME: this.dataHome,
      XDG_CACHE_HOME: this.cacheHome,
      XDG_STATE_HOME: this.stateHome,
      XDG_RUNTIME_DIR: this.runtime,
      DISPLAY: this.display,
      GDK_BACKEND: "x11",
      NO_AT_BRIDGE: "1",
      GTK_A11Y: "none",
      GSETTINGS_BACKEND: "memory",
      LANG: "C.UTF-8",
      LC_ALL: "C.UTF-8",
      // GTK and fontconfig keep their caches to the end of the process.
      ASAN_OPTIONS: [process.env.ASAN_OPTIONS, "detect_leaks=0"].filter(Boolean).join(":"),
      ...(this.options.env ?? {}),
    };
    // Xvfb has no GPU: composited rendering runs through software GL and
    // takes several cores a window. Files whose checks read scrolling,
    // focus or layout as composited drawing gives them keep it.
    if (!this.options.composited) this.env.WEBKIT_DISABLE_COMPOSITING_MODE = "1";
    delete this.env.WAYLAND_DISPLAY;
    delete this.env.DBUS_SESSION_BUS_ADDRESS;

    await this.startDriver();
    await this.startSession();
  }

  async startDisplay() {
    const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1920x1200x24", "-nolisten", "tcp"], {
      stdio: ["ignore", "ignore", fs.openSync(path.join(this.outDir, "xvfb.log"), "w"), "pipe"],
      detached: true,
    });
    this.pids.xvfb = xvfb.pid;
    this.sids.push(xvfb.pid);
    xvfb.unref();
    const display = await new Promise((resolve, reject) => {
      let text = "";
      const timer = setTimeout(() => reject(new Error("Xvfb gave no display within 10 s")), 10_000);
      xvfb.on("error", (e) => {
        clearTimeout(timer);
        reject(new Error(`cannot start Xvfb: ${e.message}`));
      });
      xvfb.on("exit", (code) => {
        clearTimeout(timer);
        reject(new Error(`Xvfb ended with ${code} before giving a display`));
      });
      xvfb.stdio[3].on("data", (chunk) => {
        text += chunk;
        if (text.includes("\n")) {
          clearTimeout(timer);
          resolve(text.trim());
        }
      });
    });
    xvfb.stdio[3].destroy();
    xvfb.removeAllListeners("exit");
    return display;
  }

  async startDriver() {
    const port = await freePort();
    this.driverLog = fs.openSync(this.stderrPath, "a");
    const bus = spawn("dbus-run-session", ["--", "WebKitWebDriver", `--port=${port}`, "--host=local"], {
      env: this.env,
      stdio: ["ignore", this.driverLog, this.driverLog],
      detached: true,
    });
    bus.unref();
    this.pids.bus = bus.pid;
    this.sids.push(bus.pid);
    this.driver = new WebDriver(`http://127.0.0.1:${port}`);
    await waitFor(async () => (await this.driver.status())?.ready !== undefined, { timeoutMs: 30_000, what: "WebKitWebDriver" });
    this.pids.driver = childrenOf(bus.pid).find((pid) => procStat(pid)?.comm === "WebKitWebDriver");
  }

  // A session with the application as its browser; waits for the start page.
  async startSession(args = this.options.args ?? []) {
    await this.driver.newSession({
      "webkitgtk:browserOptions": { binary: this.binary, args: ["--automation", ...args] },
    });
    this.pids.app = childrenOf(this.pids.driver).find((pid) => alive(pid));
    await this.driver.setTimeouts({ script: 30_000 });
    await waitFor(
      async () => this.driver.execute(`return location.origin === ${JSON.stringify(APP_ORIGIN)} && document.readyState === "complete";`),
      { timeoutMs: 60_000, what: "the start page" },
    );
  }

  // Ends the application as the teardown does and starts it again on the
  // same home (preferences and local storage stay).
  async restart(args = this.options.args ?? []) {
    await this.endApplication();
    await this.startSession(args);
  }

  // A command through the page's bridge: {ok: true, value} or {ok: false, error}.
  // Results travel as JSON text so 64-bit integers arrive exactly: `value`
  // comes back through JSON.parse unless `raw` is asked for.
  async invoke(name, args = {}, { raw = false } = {}) {
    const answer = await this.driver.executeAsync(
      `const [name, args, done] = arguments;
       const bridge = globalThis.__vantorelleBridge;
       if (!bridge) { done({ ok: false, error: "no bridge on this page" }); return; }
       // BigInt results go back as their literal digits.
       const text = (value) => JSON.stringify(value, (k, v) => typeof v === "bigint" ? "@@bigint@@" + v : v)
         .replace(/"@@bigint@@(-?[0-9]+)"/g, "$1");
       bridge.invoke(name, args).then(
         (value) => done({ ok: true, text: text(value) }),
         (error) => done({ ok: false, error: String(error) }));`,
      name,
      args,
    );
    if (answer.ok) return raw ? { ok: true, text: answer.text } : { ok: true, value: JSON.parse(answer.text), text: answer.text };
    return answer;
  }

  // A screenshot of the viewport, saved as NAME.png in the output folder.
  async screenshot(name) {
    // Two frames, so what the last command changed is painted.
    await this.driver.executeAsync("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));");
    const bytes = await this.driver.screenshot();
    fs.writeFileSync(path.join(this.outDir, `${name}.png`), bytes);
    return readPng(bytes);
  }

  // The application's standard error so far (with the driver's own lines).
  stderr() {
    try {
      return fs.readFileSync(this.stderrPath, "utf8");
    } catch {
      return "";
    }
  }

  // Stops a run, confirms the exit through the page, deletes the session and
  // gives the application 15 s to end.
  async endApplication() {
    const appPid = this.pids.app;
    if (this.driver?.sessionId) {
      try {
        await this.stopRun();
      } catch (e) {
        this.failures.push(`stopping the run: ${e.message}`);
      }
      try {
        await this.driver.execute(
          `const bridge = globalThis.__vantorelleBridge;
           if (bridge) setTimeout(() => bridge.invoke("confirm_exit", {}).catch(() => {}), 0);
           return !!bridge;`,
        );
      } catch {}
      try {
        await this.driver.deleteSession();
      } catch {}
    }
    if (appPid && !(await waitGone(appPid, 15_000))) {
      this.failures.push(`the application (pid ${appPid}) was still there 15 s after confirm_exit; killed`);
      signal(appPid, "SIGKILL");
      await waitGone(appPid, 2_000);
    }
    this.pids.app = undefined;
  }

  async stopRun() {
    const running = async () => {
      const snap = await this.invoke("snapshot", { selectedGame: null });
      return snap.ok && snap.value.running === true;
    };
    if (!(await running())) return;
    await this.invoke("stop");
    await waitFor(async () => !(await running()), { timeoutMs: 30_000, what: "the run to stop" });
  }

  async close() {
    if (this.options.beforeClose && this.driver?.sessionId) {
      try {
        await this.options.beforeClose(this);
      } catch (e) {
        this.failures.push(`before closing: ${e.message}`);
      }
    }
    try {
      await this.endApplication();
    } catch (e) {
      this.failures.push(`ending the application: ${e.message}`);
    }
    if (this.pids.driver) {
      signal(this.pids.driver, "SIGTERM");
      await waitGone(this.pids.driver, 5_000);
    }
    if (this.pids.bus) await waitGone(this.pids.bus, 5_000);
    if (this.pids.xvfb) {
      signal(this.pids.xvfb, "SIGTERM");
      await waitGone(this.pids.xvfb, 5_000);
    }
    if (this.driverLog !== undefined) fs.closeSync(this.driverLog);

    let left = [];
    const deadline = Date.now() + 10_000;
    do {
      left = sessionProcesses(this.sids);
      if (left.length) await sleep(100);
    } while (left.length && Date.now() < deadline);
    if (left.length) {
      this.failures.push(`processes of the test's session were left: ${left.map((p) => `${p.pid} ${p.cmd}`).join("; ")}`);
      for (const p of left) signal(p.pid, "SIGKILL");
    }

    if (this.failures.length) anyFailure = true;
    if (anyFailure) {
      console.error(`ui harness: kept ${this.outDir} (scratch folder, screenshots, app-stderr.log)`);
    } else {
      fs.rmSync(this.scratch, { recursive: true, force: true });
    }
    if (this.failures.length) throw new Error(this.failures.join("\n"));
  }
}

// Stops the run and ends its games in progress by an operator override, for
// files whose games are long on purpose (a stop lets them finish).
export async function endLiveGames(app) {
  await app.invoke("stop");
  const snap = await app.invoke("snapshot", { selectedGame: null });
  for (const game of snap.ok ? snap.value.live ?? [] : []) {
    if (!game.finished) await app.invoke("override_result", { game: game.game, result: "1/2-1/2", reason: "end of the test" });
  }
}

// Registers before/after hooks that start one application for the file and
// tear it down; returns it (its fields are set once `before` has run).
export function useApp(options = {}) {
  const app = new App(options);
  before(async () => {
    try {
      await app.start();
    } catch (e) {
      anyFailure = true;
      throw e;
    }
  }, { timeout: 90_000 });
  after(async () => {
    await app.close();
  }, { timeout: 90_000 });
  return app;
}
