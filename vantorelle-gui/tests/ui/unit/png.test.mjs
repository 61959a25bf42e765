// The screenshot reader against images written here with every row filter.

import assert from "node:assert/strict";
import { test } from "node:test";
import { deflateSync } from "node:zlib";

import { readPng } from "../png.mjs";

function crcTable() {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
}
const CRC = crcTable();
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, body) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(body.length, 0);
  head.write(type, 4, "latin1");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), body])));
  return Buffer.concat([head, body, crc]);
}

// Encodes `rows` (arrays of channel bytes) with the given filter per row.
function encode(width, height, colour, channels, rows, filters, palette) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = colour;
  const raw = [];
  for (let y = 0; y < height; y++) {
    const line = rows[y];
    const prev = y > 0 ? rows[y - 1] : new Array(line.length).fill(0);
    const filter = filters[y % filters.length];
    raw.push(filter);
    for (let i = 0; i < line.length; i++) {
      const a = i >= channels ? line[i - channels] : 0;
      const b = prev[i];
      const c = i >= channels ? prev[i - channels] : 0;
      const predict = [0, a, b, (a + b) >> 1, paeth(a, b, c)][filter];
      raw.push((line[i] - predict) & 0xff);
    }
  }
  const parts = [Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk("IHDR", ihdr)];
  if (palette) parts.push(chunk("PLTE", Buffer.from(palette)));
  const compressed = deflateSync(Buffer.from(raw));
  // Split the data over two IDAT chunks, as large screenshots are.
  const half = compressed.length >> 1;
  parts.push(chunk("IDAT", compressed.subarray(0, half)), chunk("IDAT", compressed.subarray(half)), chunk("IEND", Buffer.alloc(0)));
  return Buffer.concat(parts);
}
function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// A gradient whose neighbours differ, so each filter's predictor matters.
function pixelAt(x, y) {
  return [(x * 37 + y * 11) & 0xff, (x * 5 + y * 97) & 0xff, (x * y * 3 + 7) & 0xff, (200 + x + y) & 0xff];
}

test("every row filter and colour form reads back the pixels written", () => {
  const width = 7, height = 10;
  const forms = [
    { colour: 6, channels: 4, pick: (p) => p, expect: (p) => p },
    { colour: 2, channels: 3, pick: (p) => p.slice(0, 3), expect: (p) => [...p.slice(0, 3), 255] },
    { colour: 0, channels: 1, pick: (p) => [p[0]], expect: (p) => [p[0], p[0], p[0], 255] },
    { colour: 4, channels: 2, pick: (p) => [p[0], p[3]], expect: (p) => [p[0], p[0], p[0], p[3]] },
  ];
  for (const form of forms) {
    const rows = [];
    for (let y = 0; y < height; y++) {
      const line = [];
      for (let x = 0; x < width; x++) line.push(...form.pick(pixelAt(x, y)));
      rows.push(line);
    }
    const image = readPng(encode(width, height, form.colour, form.channels, rows, [0, 1, 2, 3, 4]));
    assert.equal(image.width, width);
    assert.equal(image.height, height);
    for (let y = 0; y < height; y++) {
      for (let x = 0; x < width; x++) {
        assert.deepEqual(image.pixel(x, y), form.expect(pixelAt(x, y)), `colour type ${form.colour} at (${x}, ${y})`);
      }
    }
  }
});

test("palette images, regions and blank detection", () => {
  const palette = [10, 20, 30, 200, 100, 50];
  const rows = [[0, 0, 1, 1], [0, 0, 1, 1]];
  const image = readPng(encode(4, 2, 3, 1, rows, [2], palette));
  assert.deepEqual(image.pixel(3, 1), [200, 100, 50, 255]);
  const left = image.region({ x: 0, y: 0, width: 2, height: 2 });
  assert.deepEqual(left, { pixels: 4, mean: [10, 20, 30, 255], distinct: 1 });
  assert.equal(image.region({ x: -5, y: 0, width: 100, height: 100 }).distinct, 2);
  assert.equal(image.isBlank(), false);
  assert.equal(readPng(encode(2, 2, 3, 1, [[0, 0], [0, 0]], [1], palette)).isBlank(), true);
  assert.throws(() => image.pixel(4, 0), /outside/);
});

test("refusals name what is wrong", () => {
  const good = encode(1, 1, 6, 4, [[1, 2, 3, 4]], [0]);
  const cases = [
    { name: "not a PNG", bytes: Buffer.from("GIF89a.........."), error: /not a PNG/ },
    { name: "no image data", bytes: good.subarray(0, 33), error: /without image data/ },
    { name: "image data cut short", bytes: (() => { const at = good.indexOf("IDAT"); return good.subarray(0, at + 8); })(), error: /cut short/ },
    { name: "16-bit", bytes: (() => { const b = Buffer.from(good); b[24] = 16; return b; })(), error: /depth 16/ },
  ];
  for (const c of cases) assert.throws(() => readPng(c.bytes), c.error, c.name);
});
