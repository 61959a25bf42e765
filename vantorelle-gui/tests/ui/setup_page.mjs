// What the Setup page's window tests share: running a script in the page
// with the Setup modules at hand, and counting the probes and compliance
// checks the page starts (the bridge is frozen, so they are read from what
// the page shows: each probe puts "Probing…" in its card's title, each check
// its running text in the result line).

import path from "node:path";

// The fake engine is built beside the application's folder.
export const fakeEngine = path.resolve(path.dirname(process.env.VT_APP ?? ""), "../tools/fake-engine/fake-engine");

// Runs BODY (an async function body) in the page with `S` the Setup module,
// `C` the configuration module, `seen` the probes and checks started, `args`
// and `until` to wait for a condition in the page.
export async function page(app, body, ...args) {
  const answer = await app.driver.executeAsync(
    `const done = arguments[arguments.length - 1];
     const args = [...arguments].slice(0, -1);
     (async () => {
       const S = await import("/js/setup.js");
       const C = await import("/js/setup_config.js");
       if (!window.__setupSeen) {
         const seen = window.__setupSeen = { probes: [], checks: [] };
         new MutationObserver((records) => {
           for (const r of records) {
             const node = r.target.nodeType === 1 ? r.target : r.target.parentElement;
             const card = node?.closest?.(".engine");
             if (!card) continue;
             const cmd = card.querySelector('[data-k="cmd"]').value.trim();
             if (node.classList.contains("engine-title") && node.textContent === "Probing…") seen.probes.push(cmd);
             if (node.classList.contains("compliance-result") && node.textContent.startsWith("Checking handshake")) seen.checks.push(cmd);
           }
         }).observe(document.body, { subtree: true, childList: true, characterData: true });
       }
       const seen = window.__setupSeen;
       const $ = (id) => document.getElementById(id);
       const cards = () => [...document.querySelectorAll("#engines > .engine")];
       const field = (card, k) => card.querySelector('[data-k="' + k + '"]');
       const visible = (n) => !!n && n.getClientRects().length > 0;
       const set = (id, value) => {
         const n = typeof id === "string" ? $(id) : id;
         if (n.type === "checkbox") n.checked = value; else n.value = value;
         n.dispatchEvent(new Event("input", { bubbles: true }));
         n.dispatchEvent(new Event("change", { bubbles: true }));
       };
       const commit = (card, cmd) => {
         field(card, "cmd").value = cmd;
         field(card, "cmd").dispatchEvent(new Event("change", { bubbles: true }));
       };
       const reason = (id) => {
         const n = typeof id === "string" ? $(id) : id;
         const label = n.closest("label") ?? n;
         return n.disabled ? label.getAttribute("data-unavailable") ?? label.title : null;
       };
       // Polls PROBE until it gives a truthy value or MS pass; gives its last value.
       const until = async (probe, ms = 20000) => {
         const t0 = Date.now();
         for (;;) {
           const v = await probe();
           if (v || Date.now() - t0 > ms) return v;
           await new Promise((r) => setTimeout(r, 25));
         }
       };
       // Start-up adds the first engine cards once its own commands have
       // answered; scripts wait for it so it cannot undo what they set.
       if (!window.__setupStarted) {
         await until(() => cards().length > 0, 20000);
         window.__setupStarted = true;
       }
       const show = (v) => JSON.stringify(v, (k, x) => (typeof x === "bigint" ? "#big:" + x : x)).replace(/"#big:(-?[0-9]+)"/g, "$1");
       ${body}
     })().then((value) => done({ value: value === undefined ? null : value }), (e) => done({ error: String(e) + " " + String(e && e.stack || "") }));`,
    ...args,
  );
  if (answer.error) throw new Error(answer.error);
  return answer.value;
}

