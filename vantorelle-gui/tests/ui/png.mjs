// A small PNG reader for screenshot probes: 8-bit greyscale, RGB, RGBA and
// palette images, not interlaced (what WebKit's screenshots are).

import { inflateSync } from "node:zlib";

const SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
const CHANNELS = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 };

export function readPng(bytes) {
  const buf = Buffer.from(bytes);
  if (buf.length < 8 || !buf.subarray(0, 8).equals(SIGNATURE)) throw new Error("not a PNG file");
  let pos = 8;
  let header = null;
  let palette = null;
  const data = [];
  while (pos + 8 <= buf.length) {
    const length = buf.readUInt32BE(pos);
    const type = buf.toString("latin1", pos + 4, pos + 8);
    const body = buf.subarray(pos + 8, pos + 8 + length);
    if (body.length !== length) throw new Error(`PNG chunk ${type} is cut short`);
    pos += 12 + length;
    if (type === "IHDR") {
      header = {
        width: body.readUInt32BE(0),
        height: body.readUInt32BE(4),
        depth: body[8],
        colour: body[9],
        interlace: body[12],
      };
    } else if (type === "PLTE") {
      palette = body;
    } else if (type === "IDAT") {
      data.push(body);
    } else if (type === "IEND") {
      break;
    }
  }
  if (!header) throw new Error("PNG without a header");
  const { width, height, depth, colour, interlace } = header;
  const channels = CHANNELS[colour];
  if (depth !== 8 || !channels) throw new Error(`PNG form not read here: depth ${depth}, colour type ${colour}`);
  if (interlace !== 0) throw new Error("interlaced PNG not read here");
  if (colour === 3 && !palette) throw new Error("palette PNG without a palette");

  if (data.length === 0) throw new Error("PNG without image data");
  let raw;
  try {
    raw = inflateSync(Buffer.concat(data));
  } catch (e) {
    throw new Error(`PNG image data is cut short or damaged: ${e.message}`);
  }
  const stride = width * channels;
  if (raw.length < (stride + 1) * height) throw new Error("PNG image data is cut short");
  const pixels = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const out = pixels.subarray(y * stride, (y + 1) * stride);
    const prev = y > 0 ? pixels.subarray((y - 1) * stride, y * stride) : null;
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? out[i - channels] : 0;
      const b = prev ? prev[i] : 0;
      const c = prev && i >= channels ? prev[i - channels] : 0;
      let value = line[i];
      switch (filter) {
        case 0: break;
        case 1: value += a; break;
        case 2: value += b; break;
        case 3: value += (a + b) >> 1; break;
        case 4: value += paeth(a, b, c); break;
        default: throw new Error(`unknown PNG filter ${filter}`);
      }
      out[i] = value & 0xff;
    }
  }
  return new Image(width, height, (x, y) => {
    const at = y * stride + x * channels;
    switch (colour) {
      case 0: return [pixels[at], pixels[at], pixels[at], 255];
      case 2: return [pixels[at], pixels[at + 1], pixels[at + 2], 255];
      case 3: {
        const p = pixels[at] * 3;
        return [palette[p], palette[p + 1], palette[p + 2], 255];
      }
      case 4: return [pixels[at], pixels[at], pixels[at], pixels[at + 1]];
      default: return [pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]];
    }
  });
}

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a);
  const pb = Math.abs(p - b);
  const pc = Math.abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

class Image {
  constructor(width, height, read) {
    this.width = width;
    this.height = height;
    this.read = read;
  }

  // [r, g, b, a] at a pixel; throws outside the image.
  pixel(x, y) {
    x = Math.floor(x);
    y = Math.floor(y);
    if (x < 0 || y < 0 || x >= this.width || y >= this.height) {
      throw new Error(`pixel (${x}, ${y}) is outside the ${this.width}x${this.height} image`);
    }
    return this.read(x, y);
  }

  // Colours of a rectangle ({x, y, width, height}, clipped to the image):
  // the mean, and how many distinct colours it holds.
  region({ x, y, width, height }) {
    const x0 = Math.max(0, Math.floor(x));
    const y0 = Math.max(0, Math.floor(y));
    const x1 = Math.min(this.width, Math.ceil(x + width));
    const y1 = Math.min(this.height, Math.ceil(y + height));
    const sum = [0, 0, 0, 0];
    const distinct = new Set();
    let count = 0;
    for (let py = y0; py < y1; py++) {
      for (let px = x0; px < x1; px++) {
        const p = this.read(px, py);
        for (let i = 0; i < 4; i++) sum[i] += p[i];
        distinct.add(((p[0] << 16) | (p[1] << 8) | p[2]) >>> 0);
        count++;
      }
    }
    return {
      pixels: count,
      mean: count ? sum.map((s) => s / count) : [0, 0, 0, 0],
      distinct: distinct.size,
    };
  }

  // True when every pixel has one colour (a window that drew nothing).
  isBlank() {
    return this.region({ x: 0, y: 0, width: this.width, height: this.height }).distinct <= 1;
  }
}
