// The Broadcast card against the real spectator server on a free loopback
// port: refused ports never start it, Start local shows the address and the
// viewers that connect, a spectator's hostile chat shows as text once, the
// operator's message goes out with Enter, Clear and Stop all empty the log.
// Keyboard only.

import assert from "node:assert/strict";
import crypto from "node:crypto";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";

import { freePort, Keys, sleep, uiTest, useApp, waitFor } from "./harness.mjs";

const app = useApp({
  prepare: (a) => {
    const data = path.join(a.dataHome, "org.vantorelle.Vantorelle");
    fs.mkdirSync(data, { recursive: true });
    fs.writeFileSync(path.join(data, "lifecycle.json"), JSON.stringify({ onboarding_completed: true }));
  },
});

const js = (script) => app.driver.execute(script);
const focus = (id) => js(`document.getElementById(${JSON.stringify(id)}).focus()`);
const press = async (...keys) => {
  await app.driver.actions([{ type: "key", id: "keyboard", actions: keys.flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]) }]);
  await app.driver.request("DELETE", app.driver.sessionPath("/actions"));
};
const type = async (text) => press(...[...text]);
// Empties a field from the keyboard and types the new text.
async function fill(id, text) {
  await focus(id);
  await js(`document.getElementById(${JSON.stringify(id)}).select()`);
  await press(Keys.BACKSPACE);
  if (text) await type(text);
}

const card = () => js(`const $ = (id) => document.getElementById(id);
  return {
    state: $("bc-state").textContent,
    viewers: $("bc-viewers").textContent,
    scope: $("bc-scope").textContent,
    address: $("bc-address").value,
    addressShown: !$("bc-address-row").hidden,
    chatShown: !$("bc-chat-section").hidden,
    startLocalShown: !$("btn-start-local").hidden,
    stopAllShown: !$("btn-stop-all").hidden,
    rows: [...$("bc-chat-log").children].map((r) => r.textContent),
    authors: [...$("bc-chat-log").querySelectorAll("strong")].map((s) => s.textContent),
    markup: $("bc-chat-log").querySelectorAll("img, script").length,
    toast: document.querySelector(".toast")?.textContent ?? null,
  };`);

// A spectator's feed socket: the upgrade only, frames are not read.
function viewer(port) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, "127.0.0.1", () => {
      socket.write(`GET /ws HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n`
        + `Sec-WebSocket-Key: ${crypto.randomBytes(16).toString("base64")}\r\nSec-WebSocket-Version: 13\r\n\r\n`);
    });
    socket.once("data", (chunk) => {
      if (/^HTTP\/1\.1 101/.test(chunk.toString("latin1"))) resolve(socket);
      else reject(new Error(`no upgrade: ${chunk.toString("latin1").split("\r\n")[0]}`));
    });
    socket.on("error", reject);
    socket.setTimeout(5000, () => reject(new Error("upgrade timed out")));
  });
}

let port = null;

uiTest("Start Internet is unavailable here; refused ports never start the server", async () => {
  await press("2");
  await js(`document.querySelector("#broadcast-panel > summary").focus()`);
  await press(Keys.ENTER);
  await waitFor(() => js(`return document.getElementById("broadcast-panel").open`), { what: "the card to open" });
  const info = (await app.invoke("app_info")).value;
  assert.equal(info.internet_sharing, false);
  await waitFor(async () => (await js(`return document.getElementById("internet-note").textContent`)).startsWith("Internet sharing is unavailable"), { what: "the note" });
  assert.deepEqual(await js(`const b = document.getElementById("btn-start-internet"); return [b.disabled, b.title]`),
    [true, `Internet sharing is not bundled for ${info.platform}`]);
  assert.equal(await js(`return document.getElementById("bc-port").value`), "8787");

  for (const bad of ["80", "70000", "8787.5", ""]) {
    await fill("bc-port", bad);
    await focus("btn-start-local");
    await press(Keys.ENTER);
    await waitFor(async () => (await card()).toast === "Choose a broadcast port from 1024 to 65535.", { what: `the refusal of ${JSON.stringify(bad)}` });
    await js(`document.querySelector(".toast")?.remove()`);
  }
  const status = (await app.invoke("broadcast_status")).value;
  assert.equal(status.running, false);
  assert.equal((await card()).state, "Off · nothing is exposed to the network.");
});

uiTest("Start local shows where it listens and counts two viewers", async () => {
  port = await freePort();
  await fill("bc-port", String(port));
  await focus("btn-start-local");
  await press(Keys.ENTER);
  const live = await waitFor(async () => {
    const c = await card();
    return c.addressShown ? c : null;
  }, { what: "the live card" });
  assert.ok([`Live on this computer · port ${port}`, `Live on this network · port ${port}`].includes(live.state), live.state);
  assert.ok(live.address.includes(`:${port}`), live.address);
  assert.equal(live.viewers, "0 viewers");
  assert.equal(live.startLocalShown, false);
  assert.equal(live.stopAllShown, true);
  assert.equal(live.chatShown, true);
  assert.equal(await js(`return localStorage.getItem("vantorelle-broadcast-port")`), String(port));

  const sockets = [await viewer(port), await viewer(port)];
  try {
    await waitFor(async () => (await card()).viewers === "2 viewers", { what: "two viewers" });
    await sleep(150);
    await app.screenshot("broadcast-live");
  } finally {
    for (const s of sockets) s.destroy();
  }
});

uiTest("spectator chat shows as text once; the operator's message goes with Enter; Clear empties the log", async () => {
  // Authors are cut to 32 characters by the server, so the longer payload
  // rides in the text.
  const author = `<img src=x onerror=alert(1)>"'`;
  const text = `<img src=x onerror="document.title='owned'"> "quoted" & <b>bold</b> 'single'`;
  const res = await fetch(`http://127.0.0.1:${port}/api/chat`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ author, text }),
  });
  assert.ok(res.ok, `${res.status} ${await res.text()}`);
  await waitFor(async () => (await card()).rows.length === 1, { what: "the spectator's row" });
  // More refreshes fetch the chat again: each is seen by the viewer count it
  // shows, and the one showing the second count began after the first ended.
  const extra = await viewer(port);
  await waitFor(async () => (await card()).viewers === "1 viewer", { what: "a refresh after the row" });
  extra.destroy();
  await waitFor(async () => (await card()).viewers === "0 viewers", { what: "a second refresh" });
  let c = await card();
  assert.equal(c.rows.length, 1, "no row twice after more refreshes");
  assert.deepEqual(c.authors, [author]);
  assert.ok(c.rows[0].endsWith(` ${text}`), c.rows[0]);
  assert.equal(c.markup, 0);
  assert.notEqual(await app.driver.title(), "owned");

  await fill("bc-message", "Round two starts soon");
  await press(Keys.ENTER);
  await waitFor(async () => (await card()).rows.length === 2, { what: "the operator's row" });
  c = await card();
  assert.deepEqual(c.authors, [author, "Operator"]);
  assert.equal(await js(`return document.getElementById("bc-message").value`), "");
  await sleep(150);
  await app.screenshot("broadcast-chat");

  await focus("btn-chat-clear");
  await press(Keys.ENTER);
  await waitFor(async () => (await card()).toast === "Broadcast chat cleared.", { what: "the clear toast" });
  assert.deepEqual((await card()).rows, []);
  // Messages after Clear still arrive.
  await fill("bc-message", "after clear");
  await press(Keys.ENTER);
  await waitFor(async () => (await card()).rows.length === 1, { what: "a row after Clear" });
});

uiTest("Stop all turns the card off and empties the chat log", async () => {
  await focus("btn-stop-all");
  await press(Keys.ENTER);
  await waitFor(async () => {
    const c = await card();
    return c.state === "Off · nothing is exposed to the network." && !c.addressShown && c.rows.length === 0 ? c : null;
  }, { what: "the card off" });
  assert.equal((await card()).startLocalShown, true);
  assert.equal((await app.invoke("broadcast_status")).value.running, false);
});
