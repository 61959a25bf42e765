// The Setup form's road for one configuration: reads it (JSON, integers
// kept exact as the bridge keeps them) from the file named first, applies
// it to a form state and builds it again; prints the built configuration
// with exact integers as plain literals, as the bridge sends them.
//
//   node form_roundtrip.mjs CONFIG.json

import { readFileSync } from "node:fs";

import { buildConfig, formFromConfig } from "../../frontend/js/setup_config.js";

const text = readFileSync(process.argv[2], "utf8");
const marked = text.replace(/(?<=[:[,]\s*)(-?[0-9]{16,})(?=\s*[,\]}])/g, '"#big:$1"');
const config = JSON.parse(marked, (_, v) => (typeof v === "string" && v.startsWith("#big:") ? BigInt(v.slice(5)) : v));
const built = JSON.stringify(buildConfig(formFromConfig(config)), (_, v) => (typeof v === "bigint" ? `#big:${v}` : v));
process.stdout.write(built.replace(/"#big:(-?[0-9]+)"/g, "$1"));
