// The window, its embedded page and the page's policy, lock and dialogs,
// on one real application.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";

import { after, before } from "node:test";
import { uiTest, useApp, waitFor, sleep } from "./harness.mjs";

const FRONTEND = new URL("../../frontend/", import.meta.url);
const EXAMPLES = process.env.VT_EXAMPLES ?? new URL("../../../examples/", import.meta.url).pathname;

const app = useApp();

// A loopback server that counts what reaches it.
let server;
let base;
const hits = [];
before(async () => {
  server = http.createServer((req, res) => {
    hits.push(req.url);
    res.setHeader("access-control-allow-origin", "*");
    res.end(req.url.endsWith(".css") ? "body { background: rgb(1, 2, 3) }" : req.url.endsWith(".js") ? "window.__outside = true" : "<p>outside</p>");
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  base = `http://127.0.0.1:${server.address().port}`;
});
after(() => new Promise((resolve) => server.close(resolve)));

function sha256Source(text) {
  return `'sha256-${crypto.createHash("sha256").update(text).digest("base64")}'`;
}

uiTest("the window: title, size, minimum size and a drawn page", async () => {
  const { driver } = app;
  assert.equal(await driver.title(), "Vantorelle");
  const named = execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^Vantorelle — Chess Engine Tournament Manager$"],
    { env: { ...process.env, DISPLAY: app.display }, encoding: "utf8" });
  assert.equal(named.trim().split("\n").length, 1);
  const inner = await driver.execute("return [innerWidth, innerHeight];");
  assert.deepEqual(inner, [1440, 900]);
  const png = await app.screenshot("start");
  assert.equal(png.isBlank(), false);
  assert.deepEqual([png.width, png.height], [1440, 900]);
  // The brand's text is drawn: its box holds more than one colour.
  const brand = await driver.rect(await driver.find(".brand"));
  assert.ok(png.region(brand).distinct > 2, JSON.stringify(brand));
  await driver.setWindowRect({ width: 800, height: 500 });
  await waitFor(async () => (await driver.execute("return innerWidth;")) <= 1100, { what: "the resize" });
  assert.deepEqual(await driver.execute("return [innerWidth, innerHeight];"), [1024, 640]);
  await driver.setWindowRect({ width: 1440, height: 900 });
});

uiTest("only embedded files load, with their content types, and the policy carries their hashes", async () => {
  // Resource timing lists no loads of a custom scheme: the page's own
  // references are checked instead, and the scheme's answers by fetch.
  const loaded = await app.driver.executeAsync(`
    const done = arguments[0];
    const refs = [location.href, ...[...document.querySelectorAll("[src],[href]")].map((e) => e.src || e.href)];
    const kinds = {};
    Promise.all(["/index.html", "/styles.css", "/app.js", "/js/bridge.js", "/missing.js", "/js/../app.js?x"].map((p) =>
      fetch(p).then((r) => { kinds[p] = r.ok ? r.headers.get("content-type") : "status " + r.status; },
                    () => { kinds[p] = "not found"; })))
      .then(() => done({ refs, kinds, modules: typeof __vantorelleBridge }));`);
  for (const ref of loaded.refs) assert.ok(ref.startsWith("vantorelle://app/") || ref.startsWith("#"), ref);
  assert.ok(!loaded.refs.some((ref) => ref.includes("broadcast.html")), JSON.stringify(loaded.refs));
  assert.ok(loaded.refs.includes("vantorelle://app/styles.css") && loaded.refs.includes("vantorelle://app/app.js"), JSON.stringify(loaded.refs));
  assert.equal(loaded.kinds["/styles.css"], "text/css");
  assert.equal(loaded.kinds["/app.js"], "text/javascript");
  assert.equal(loaded.kinds["/js/bridge.js"], "text/javascript");
  assert.match(loaded.kinds["/index.html"], /^text\/html/);
  assert.equal(loaded.kinds["/missing.js"], "not found");

  // The policy in force, as a violation reports it.
  const policy = await app.driver.executeAsync(`
    const done = arguments[0];
    document.addEventListener("securitypolicyviolation", (e) => done(e.originalPolicy), { once: true });
    const s = document.createElement("script");
    s.textContent = "1";
    document.head.append(s);`);
  const entry = fs.readFileSync(new URL("app.js", FRONTEND), "utf8").replaceAll("\r\n", "\n");
  assert.equal(
    policy,
    `default-src 'self'; connect-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' ${sha256Source(entry)}; ` +
      "object-src 'none'; base-uri 'none'; form-action 'none'",
  );
});

uiTest("the policy refuses outside scripts, inline scripts, handlers, outside styles and connections", async () => {
  hits.length = 0;
  const result = await app.driver.executeAsync(
    `const [base, done] = arguments;
     const seen = [];
     document.addEventListener("securitypolicyviolation", (e) => seen.push(e.blockedURI + " " + e.effectiveDirective));
     const outside = document.createElement("script");
     outside.src = base + "/outside.js";
     document.head.append(outside);
     const inline = document.createElement("script");
     inline.textContent = "window.__inline = true";
     document.head.append(inline);
     const button = document.createElement("button");
     button.setAttribute("onclick", "window.__clicked = true");
     document.body.append(button);
     button.click();
     const sheet = document.createElement("link");
     sheet.rel = "stylesheet";
     sheet.href = base + "/outside.css";
     document.head.append(sheet);
     fetch(base + "/fetched").catch(() => {});
     fetch("http://ipc.localhost/x").catch(() => {});
     const styled = document.createElement("div");
     styled.setAttribute("style", "width: 123px; height: 7px; position: absolute");
     document.body.append(styled);
     const element = document.createElement("style");
     element.textContent = "#vt-style-probe { width: 77px; position: absolute }";
     document.head.append(element);
     const probe = document.createElement("div");
     probe.id = "vt-style-probe";
     document.body.append(probe);
     // Six refusals are due; once they are in, nothing refused can still
     // load. Without them the answer goes after 15 s with what was seen.
     const started = Date.now();
     const settle = () => {
       if (seen.length < 6 && Date.now() - started < 15000) { setTimeout(settle, 20); return; }
       const out = { seen, inline: !!window.__inline, clicked: !!window.__clicked, outside: !!window.__outside,
         styled: styled.getBoundingClientRect().width, probe: probe.getBoundingClientRect().width };
       styled.remove(); probe.remove(); element.remove(); button.remove();
       done(out);
     };
     settle();`,
    base,
  );
  assert.deepEqual(hits, []);
  assert.equal(result.inline, false);
  assert.equal(result.clicked, false);
  assert.equal(result.outside, false);
  assert.equal(result.styled, 123);
  assert.equal(result.probe, 77);
  const blocked = result.seen.map((line) => line.split(" ")[0]).sort();
  assert.deepEqual(
    blocked,
    [`${base}/fetched`, `${base}/outside.css`, `${base}/outside.js`, "http://ipc.localhost/x", "inline", "inline"].sort(),
    JSON.stringify(result.seen),
  );
});

uiTest("the lock: no leaving the page, no new window, no bridge for another frame", async () => {
  const { driver } = app;
  const before = app.stderr().length;
  for (const target of [base + "/page", "file:///etc/hostname", "data:text/html,<p>x</p>"]) {
    const from = app.stderr().length;
    await driver.execute(`location.href = ${JSON.stringify(target)};`);
    if (target.startsWith("http:")) {
      // The application's refusal is decided once its warning is written.
      await waitFor(() => app.stderr().slice(from).includes(`warning: refused to leave the application's page for ${target}`),
        { timeoutMs: 20_000, what: `the refusal of ${target}` });
    } else {
      // WebKit itself never lets the page go there: nothing to wait for.
      await sleep(300);
    }
    assert.equal(await driver.execute("return location.href;"), "vantorelle://app/index.html", target);
  }
  // Permissions: notifications are granted to the page beforehand, a
  // request for anything else is refused.
  const geolocation = await driver.executeAsync(`
    const done = arguments[0];
    navigator.geolocation.getCurrentPosition(
      () => done("granted"), (e) => done(e.code === e.PERMISSION_DENIED ? "denied" : "error " + e.code));`);
  assert.equal(geolocation, "denied");
  assert.equal(await driver.execute("return Notification.permission;"), "granted");
  assert.equal(await driver.execute(`return window.open(${JSON.stringify(base + "/popup")}) === null;`), true);
  assert.deepEqual(await driver.windowHandles().then((h) => h.length), 1);

  const refused = await driver.executeAsync(`
    const done = arguments[0];
    const frame = document.createElement("iframe");
    document.body.append(frame);
    const port = frame.contentWindow.webkit.messageHandlers.vantorelle;
    const bridgeInFrame = typeof frame.contentWindow.__vantorelleBridge;
    Promise.resolve(port.postMessage(JSON.stringify({ id: 1, name: "app_info", argument: {} })))
      .then((answer) => done({ bridgeInFrame, answer: String(answer) }), (e) => done({ bridgeInFrame, error: String(e) }))
      .finally(() => frame.remove());`);
  // The frame gets no bridge, and its direct message is refused with an
  // error and a warning line.
  assert.equal(refused.bridgeInFrame, "undefined");
  assert.equal(refused.answer, "0refused: the call did not come from the application's page", JSON.stringify(refused));
  await waitFor(() => /warning: refused: the call did not come from the application's page/.test(app.stderr().slice(before)), {
    what: "the warning line",
  });
  assert.match(app.stderr().slice(before), /warning: refused to leave the application's page for http:\/\/127\.0\.0\.1/);
  assert.deepEqual(hits.filter((h) => h === "/page" || h === "/popup"), []);
  // The page's own calls still work.
  const info = await app.invoke("app_info");
  assert.equal(info.ok, true, info.error);
  assert.equal(info.value.version, "0.2.0-rc.1");
});

uiTest("confirm and prompt block until answered through WebDriver", async () => {
  const { driver } = app;
  const ask = (script) => driver.execute(`window.__answer = "pending"; setTimeout(() => { window.__answer = ${script}; }, 0); return true;`);
  const answer = () => waitFor(async () => {
    const v = await driver.execute("return window.__answer;");
    return v === "pending" ? undefined : { v };
  }, { what: "the dialog's answer" });

  const cases = [
    { script: 'confirm("Close Vantorelle?")', act: () => driver.acceptAlert(), expect: true },
    { script: 'confirm("Close Vantorelle?")', act: () => driver.dismissAlert(), expect: false },
    { script: 'prompt("Reason", "operator")', act: async () => { await driver.sendAlertText("engine crashed"); await driver.acceptAlert(); }, expect: "engine crashed" },
    { script: 'prompt("Reason")', act: () => driver.dismissAlert(), expect: null },
  ];
  for (const c of cases) {
    await ask(c.script);
    const text = await waitFor(() => driver.alertText().catch(() => undefined), { what: "the dialog" });
    assert.match(text, /Close Vantorelle\?|Reason/);
    await c.act();
    assert.deepEqual((await answer()).v, c.expect, c.script);
  }
});

uiTest("a 64-bit seed survives save_config and load_config through the page", async () => {
  const file = path.join(app.documents, "seed.toml");
  const result = await app.driver.executeAsync(
    `const [source, target, done] = arguments;
     const b = __vantorelleBridge;
     (async () => {
       const cfg = await b.invoke("load_config", { path: source });
       cfg.seed = 18446744073709551615n;
       await b.invoke("save_config", { path: target, cfg });
       const back = await b.invoke("load_config", { path: target });
       return { type: typeof back.seed, seed: String(back.seed) };
     })().then(done, (e) => done({ error: String(e) }));`,
    path.join(EXAMPLES, "demo.toml"),
    file,
  );
  assert.deepEqual(result, { type: "bigint", seed: "18446744073709551615" });
  assert.match(fs.readFileSync(file, "utf8"), /^seed = 18446744073709551615$/m);
});

uiTest("malformed messages and unknown commands get an error and run nothing", async () => {
  const unknown = await app.invoke("no_such_command", {});
  assert.equal(unknown.ok, false);
  const bad = await app.driver.executeAsync(`
    const done = arguments[0];
    __vantorelleBridge.invoke("app_info", 5).then((v) => done({ ok: true }), (e) => done({ error: String(e) }));`);
  assert.ok(bad.error, JSON.stringify(bad));
});

uiTest("the real file pickers: a typed path, Escape, one at a time, and a save that asks before replacing", async () => {
  const { driver } = app;
  const target = path.join(app.documents, "picked.toml");
  fs.writeFileSync(target, "");
  const xdotool = (...args) => execFileSync("xdotool", args, { env: { ...process.env, DISPLAY: app.display }, encoding: "utf8" });
  const answer = () => driver.execute("return window.__picked;");
  // Opens a picker titled `title` and waits for its window.
  const open = async (kind, options) => {
    await driver.execute(
      `const [kind, options] = arguments;
       window.__picked = "pending";
       __vantorelleBridge.dialog[kind](options).then((p) => { window.__picked = p; }, (e) => { window.__picked = "error: " + e; });
       return true;`,
      kind,
      options,
    );
    // Found and focused once it is mapped (a window found while it is being
    // set up can vanish under the search).
    await waitFor(() => {
      try {
        const id = xdotool("search", "--onlyvisible", "--name", options.title).trim().split("\n")[0];
        xdotool("windowfocus", "--sync", id);
        return id;
      } catch {
        return undefined;
      }
    }, { what: `the picker "${options.title}"` });
    await sleep(300);
  };
  // Keys go to the focused window.
  const keys = (...args) => xdotool(...args);
  const settled = () => waitFor(async () => {
    const v = await answer();
    return v === "pending" ? undefined : { v };
  }, { what: "the picker's answer" });

  await open("open", { title: "Pick a tournament" });
  // A second picker while one is open is refused; the first goes on.
  const second = await driver.executeAsync(`const done = arguments[0];
    __vantorelleBridge.dialog.open({ title: "Another" }).then((p) => done("answered " + p), (e) => done(String(e)));`);
  assert.equal(second, "a file dialog is already open");
  keys("type", "--delay", "20", target);
  await sleep(300);
  keys("key", "Return");
  assert.deepEqual(await settled(), { v: target });

  await open("open", { title: "Pick again" });
  keys("key", "Escape");
  assert.deepEqual(await settled(), { v: null });

  // Saving over a file: Return is asked about first, the second Return
  // (the question's Replace) answers the path.
  await open("save", { title: "Save the tournament", defaultPath: "picked.toml" });
  const shown = () => xdotool("search", "--onlyvisible", "--name", ".*").trim().split("\n");
  const before = new Set(shown());
  keys("key", "Return");
  // The question is a window of its own; keys reach it once it is settled.
  await waitFor(() => shown().some((id) => !before.has(id)), { what: "the question about replacing" });
  await sleep(300);
  assert.equal(await answer(), "pending");
  keys("key", "Return");
  assert.deepEqual(await settled(), { v: target });
});

uiTest("a stored preference survives a restart", async () => {
  await app.driver.execute('localStorage.setItem("arb-board", "green"); return true;');
  await app.restart();
  assert.equal(await app.driver.execute('return localStorage.getItem("arb-board");'), "green");
});
