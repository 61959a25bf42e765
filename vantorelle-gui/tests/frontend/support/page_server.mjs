// The page in headless Chromium: a loopback server for the front end with
// test scripts put in before and after app.js, and the DOM the page left
// when its scenario finished.

import { execFile } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { createServer } from "node:http";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";

export const FRONTEND = fileURLToPath(new URL("../../../frontend/", import.meta.url));
export const CHROMIUM = ["/usr/bin/chromium", "/usr/bin/chromium-browser"].find(existsSync);

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".mjs": "text/javascript", ".css": "text/css", ".json": "application/json" };

// before/after: script URLs around app.js (classic before, modules after);
// files: extra paths answered from memory ({"/__data.json": text}); testDir:
// the folder served under /__test/.
export function servePage({ before = [], after = [], files = {}, testDir }) {
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, "http://x").pathname);
    if (path === "/" || path === "/index.html") {
      const html = readFileSync(join(FRONTEND, "index.html"), "utf8").replace(
        '<script type="module" src="app.js"></script>',
        before.map((src) => `<script src="${src}"></script>`).join("") +
          '<script type="module" src="app.js"></script>' +
          after.map((src) => `<script type="module" src="${src}"></script>`).join(""));
      res.writeHead(200, { "content-type": "text/html" });
      res.end(html);
      return;
    }
    if (path in files) {
      res.writeHead(200, { "content-type": TYPES[extname(path)] ?? "text/plain" });
      res.end(files[path]);
      return;
    }
    const file = path.startsWith("/__test/") ? join(testDir, normalize(path.slice(8))) : join(FRONTEND, normalize(path));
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

export function dumpDom(url, { budgetMs = 30000 } = {}) {
  return new Promise((resolve, reject) => {
    execFile(CHROMIUM, ["--headless", "--no-sandbox", "--disable-gpu", "--window-size=1440,900",
      `--virtual-time-budget=${budgetMs}`, "--dump-dom", url], { timeout: 60000, maxBuffer: 1 << 24 },
    (error, stdout) => (error ? reject(error) : resolve(stdout)));
  });
}

// The scenario's observations, written as JSON into <pre id="results">.
export function results(dom) {
  const match = dom.match(/<pre id="results"[^>]*>([^<]*)<\/pre>/);
  if (!match) return null;
  return JSON.parse(match[1].replace(/&lt;/g, "<").replace(/&gt;/g, ">").replace(/&quot;/g, '"').replace(/&amp;/g, "&"));
}
