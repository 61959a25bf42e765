// Escaping for the few places that build markup as text.

import assert from "node:assert/strict";
import { test } from "node:test";

import { errorText, esc } from "../../../frontend/js/dom.js";

test("esc turns every markup character into an entity, quotes of both kinds too", () => {
  assert.equal(esc(`<img src=x onerror="alert(1)">`), "&lt;img src=x onerror=&quot;alert(1)&quot;&gt;");
  assert.equal(esc(`"' & `), "&quot;&#39; &amp; ");
  assert.equal(esc("&amp;"), "&amp;amp;", "already escaped text is escaped again");
  assert.equal(esc(null), "");
  assert.equal(esc(undefined), "");
  assert.equal(esc(42), "42");
  assert.equal(esc(12345678901234567890n), "12345678901234567890");
});

test("a command's rejection is shown as its text unchanged", () => {
  assert.equal(errorText("could not load x.toml: no such file"), "could not load x.toml: no such file");
  assert.equal(errorText(new Error("boom")), "boom");
  assert.equal(errorText(7), "7");
});
