// The History page in a real browser engine (headless Chromium) against a
// stand-in bridge: rows and choices from outside texts, "Open tournament…",
// the failing refresh shown only when asked for, and the comparison's
// waiting, answered and failed states with what was sent. One browser start.

import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { createServer } from "node:http";
import { extname, join, normalize } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
const frontend = fileURLToPath(new URL("../../../frontend/", import.meta.url));
const chromium = ["/usr/bin/chromium", "/usr/bin/chromium-browser"].find(existsSync);
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };

function serve() {
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, "http://x").pathname);
    if (path === "/" || path === "/index.html") {
      const html = readFileSync(join(frontend, "index.html"), "utf8").replace(
        '<script type="module" src="app.js"></script>',
        '<script src="/__test/history_bridge.js"></script><script type="module" src="app.js"></script>' +
          '<script type="module" src="/__test/history_scenario.js"></script>');
      res.writeHead(200, { "content-type": "text/html" });
      res.end(html);
      return;
    }
    const file = path.startsWith("/__test/") ? join(here, normalize(path.slice(8))) : join(frontend, normalize(path));
    if (!existsSync(file)) {
      res.writeHead(404);
      res.end("not found");
      return;
    }
    res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
    res.end(readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

function dumpDom(url) {
  return new Promise((resolve, reject) => {
    execFile(chromium, ["--headless", "--no-sandbox", "--disable-gpu", "--window-size=1440,900",
      "--virtual-time-budget=30000", "--dump-dom", url], { timeout: 60000, maxBuffer: 1 << 24 },
    (error, stdout) => (error ? reject(error) : resolve(stdout)));
  });
}

const unescape = (t) => t.replace(/&lt;/g, "<").replace(/&gt;/g, ">").replace(/&quot;/g, '"').replace(/&#39;/g, "'").replace(/&amp;/g, "&");

test("the History page driven in a browser", { skip: chromium ? false : "chromium is not installed" }, async () => {
  const server = await serve();
  let dom;
  try {
    dom = await dumpDom(`http://127.0.0.1:${server.address().port}/index.html`);
  } finally {
    server.close();
  }
  const match = dom.match(/<pre id="results">([^<]*)<\/pre>/);
  assert.ok(match, "the scenario ran to its end");
  const obs = JSON.parse(unescape(match[1]));
  const errors = Object.keys(obs).filter((k) => k.endsWith(": error"));
  assert.deepEqual(errors.map((k) => `${k} ${obs[k]}`), []);

  const hostile = '<img src=x onerror="window.__injected=1">';
  const failedRefresh = ["Could not refresh tournament history: preferences unreadable: disk gone", "alert"];
  const expected = {
    rows: [
      [`${hostile}/runs/b`, `Stockfish vs ${hostile}`, "match", "12 / 40", "Unfinished", "OpenResumeFiles"],
      ["Tournament/runs/a", "—", "gauntlet", "3 games", "Finished", "OpenFiles"],
    ],
    tips: ["/runs/b", "/runs/a"],
    choices: [["", "Choose a run…"], ["/runs/b", `${hostile} · 12 / 40`], ["/runs/a", "Tournament · 3 games"]],
    openDialogs: 1,
    quietToast: null,
    refreshToast: failedRefresh,
    tabToast: failedRefresh,
    refreshCalls: 3,
    rowsKept: 2,
    missing: { hidden: false, error: true, live: "polite", parts: [["p", "", "Choose both a baseline and a current run."]] },
    sentWithoutBoth: 0,
    pendingArea: { hidden: false, error: false, live: "polite", parts: [["p", "muted", "Comparing durable run evidence…"]] },
    sent: { baseline: "/runs/a", current: "/runs/b", anchor: null },
    regression: {
      hidden: false, error: true, live: "polite",
      parts: [
        ["h3", "", `Regression detected for ${hostile}`],
        ["p", "", "Baseline 50.00% (40 games); current 43.75% (40 games)."],
        ["ul", "compare-signals", "regressed: score — <b>-6.25</b> points"],
        ["p", "", "2 configuration change(s), 1 performance-relevant."],
        ["p", "hint", "Warning: hardware differs"],
        ["p", "hint", `Warning: ${hostile}`],
      ],
    },
    sameSent: { baseline: "/runs/b", current: "/runs/b", anchor: "Stockfish" },
    failed: { hidden: false, error: true, live: "polite", parts: [["p", "", "Comparison failed: baseline and current are the same run folder"]] },
    injected: null,
    images: 0,
  };
  for (const [k, v] of Object.entries(expected)) assert.deepEqual(obs[k], v, k);
});
