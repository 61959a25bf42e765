// A W3C WebDriver client on fetch: the commands the window tests use.

export const ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf";

// Keys for sendKeys / keyboard actions.
export const Keys = {
  ENTER: "\uE007",
  ESCAPE: "\uE00C",
  TAB: "\uE004",
  BACKSPACE: "\uE003",
  CONTROL: "\uE009",
  SHIFT: "\uE008",
  ALT: "\uE00A",
  ARROW_LEFT: "\uE012",
  ARROW_UP: "\uE013",
  ARROW_RIGHT: "\uE014",
  ARROW_DOWN: "\uE015",
  HOME: "\uE011",
  END: "\uE010",
};

// An error answered by the driver: `error` is the W3C error code
// ("no such alert", "javascript error", …).
export class WebDriverError extends Error {
  constructor(command, status, value) {
    super(`${command}: ${value?.error ?? status}: ${value?.message ?? ""}`.trim());
    this.error = value?.error;
    this.status = status;
    this.data = value?.data;
  }
}

export class WebDriver {
  constructor(baseUrl, { timeoutMs = 30_000 } = {}) {
    this.baseUrl = baseUrl.replace(/\/$/, "");
    this.timeoutMs = timeoutMs;
    this.sessionId = null;
  }

  async request(method, path, body, { timeoutMs = this.timeoutMs } = {}) {
    const init = { method, headers: {}, signal: AbortSignal.timeout(timeoutMs) };
    if (body !== undefined) {
      init.headers["content-type"] = "application/json; charset=utf-8";
      init.body = JSON.stringify(body);
    }
    let response;
    try {
      response = await fetch(this.baseUrl + path, init);
    } catch (e) {
      throw new Error(`${method} ${path}: ${e.cause?.message ?? e.message}`);
    }
    const text = await response.text();
    let json = null;
    try {
      json = text ? JSON.parse(text) : null;
    } catch {
      throw new Error(`${method} ${path}: answer is not JSON: ${text.slice(0, 200)}`);
    }
    if (!response.ok) throw new WebDriverError(`${method} ${path}`, response.status, json?.value);
    return json?.value;
  }

  sessionPath(path = "") {
    if (!this.sessionId) throw new Error("no WebDriver session");
    return `/session/${this.sessionId}${path}`;
  }

  // Driver readiness ({ready, message}).
  status() {
    return this.request("GET", "/status", undefined, { timeoutMs: 2_000 });
  }

  async newSession(capabilities, { timeoutMs = 60_000 } = {}) {
    const value = await this.request("POST", "/session", { capabilities: { alwaysMatch: capabilities } }, { timeoutMs });
    this.sessionId = value.sessionId;
    this.capabilities = value.capabilities;
    return value;
  }

  async deleteSession({ timeoutMs = 10_000 } = {}) {
    if (!this.sessionId) return;
    const path = this.sessionPath();
    this.sessionId = null;
    await this.request("DELETE", path, undefined, { timeoutMs });
  }

  setTimeouts(timeouts) {
    return this.request("POST", this.sessionPath("/timeouts"), timeouts);
  }

  // Navigation.
  navigate(url) {
    return this.request("POST", this.sessionPath("/url"), { url });
  }
  url() {
    return this.request("GET", this.sessionPath("/url"));
  }
  title() {
    return this.request("GET", this.sessionPath("/title"));
  }
  refresh() {
    return this.request("POST", this.sessionPath("/refresh"), {});
  }
  windowHandles() {
    return this.request("GET", this.sessionPath("/window/handles"));
  }
  windowRect() {
    return this.request("GET", this.sessionPath("/window/rect"));
  }
  setWindowRect(rect) {
    return this.request("POST", this.sessionPath("/window/rect"), rect);
  }

  // Scripts: the body of a function; `arguments` holds `args`. The async form
  // gets a callback as its last argument.
  execute(script, ...args) {
    return this.request("POST", this.sessionPath("/execute/sync"), { script, args });
  }
  executeAsync(script, ...args) {
    return this.request("POST", this.sessionPath("/execute/async"), { script, args });
  }

  // Elements: `using` is "css selector" unless given.
  async find(selector, using = "css selector") {
    const value = await this.request("POST", this.sessionPath("/element"), { using, value: selector });
    return value[ELEMENT_KEY];
  }
  async findAll(selector, using = "css selector") {
    const value = await this.request("POST", this.sessionPath("/elements"), { using, value: selector });
    return value.map((v) => v[ELEMENT_KEY]);
  }
  click(element) {
    return this.request("POST", this.sessionPath(`/element/${element}/click`), {});
  }
  // Finds and clicks, again when the page redrew the element in between
  // (live views rebuild their cards on every poll).
  async clickSelector(selector, attempts = 5) {
    for (let i = 1; ; i++) {
      try {
        return await this.click(await this.find(selector));
      } catch (e) {
        if (i >= attempts || !/stale element reference/.test(String(e?.message ?? e))) throw e;
      }
    }
  }
  clear(element) {
    return this.request("POST", this.sessionPath(`/element/${element}/clear`), {});
  }
  sendKeys(element, text) {
    return this.request("POST", this.sessionPath(`/element/${element}/value`), { text });
  }
  text(element) {
    return this.request("GET", this.sessionPath(`/element/${element}/text`));
  }
  attribute(element, name) {
    return this.request("GET", this.sessionPath(`/element/${element}/attribute/${encodeURIComponent(name)}`));
  }
  property(element, name) {
    return this.request("GET", this.sessionPath(`/element/${element}/property/${encodeURIComponent(name)}`));
  }
  displayed(element) {
    return this.request("GET", this.sessionPath(`/element/${element}/displayed`));
  }
  // {x, y, width, height} in CSS pixels relative to the page.
  rect(element) {
    return this.request("GET", this.sessionPath(`/element/${element}/rect`));
  }
  // Keyboard input to the focused element, e.g. keys(Keys.CONTROL + "s") is
  // not a chord: use chord() for held modifiers.
  actions(actions) {
    return this.request("POST", this.sessionPath("/actions"), { actions });
  }
  async chord(...keys) {
    const down = keys.map((value) => ({ type: "keyDown", value }));
    const up = [...keys].reverse().map((value) => ({ type: "keyUp", value }));
    await this.actions([{ type: "key", id: "keyboard", actions: [...down, ...up] }]);
    await this.request("DELETE", this.sessionPath("/actions"));
  }

  // Script dialogs (alert, confirm, prompt).
  alertText() {
    return this.request("GET", this.sessionPath("/alert/text"));
  }
  acceptAlert() {
    return this.request("POST", this.sessionPath("/alert/accept"), {});
  }
  dismissAlert() {
    return this.request("POST", this.sessionPath("/alert/dismiss"), {});
  }
  sendAlertText(text) {
    return this.request("POST", this.sessionPath("/alert/text"), { text });
  }

  // PNG bytes of the viewport, or of one element.
  async screenshot() {
    return Buffer.from(await this.request("GET", this.sessionPath("/screenshot")), "base64");
  }
  async elementScreenshot(element) {
    return Buffer.from(await this.request("GET", this.sessionPath(`/element/${element}/screenshot`)), "base64");
  }
}
