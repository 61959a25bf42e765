// A stand-in for the outside pairing program, as the desk calls it: "-r"
// names itself, "--dutch FILE -p" reads the TRF and prints one round's pairs
// by pairing number ("count", then "white black", "tpn 0" for the bye). It
// pairs by score then number, never twice the same two, and leaves out the
// players the file marks unavailable for the round.

import fs from "node:fs";

const args = process.argv.slice(2);
if (args[0] === "-r") {
  console.log("BBP Pairings stand-in 1.0");
  process.exit(0);
}
const file = args[args.indexOf("--dutch") + 1];
const players = [];
for (const line of fs.readFileSync(file, "latin1").split(/\r?\n/)) {
  if (!line.startsWith("001")) continue;
  const cells = [];
  for (let c = 91; c + 8 <= line.length; c += 10) cells.push({ opp: Number(line.slice(c, c + 4)), color: line[c + 5], code: line[c + 7] });
  players.push({ tpn: Number(line.slice(4, 8)), score: Number(line.slice(80, 84)), cells });
}
// The round to pair follows the last round with a game in it.
let round = 1;
for (const p of players) p.cells.forEach((cell, i) => { if (cell.opp > 0) round = Math.max(round, i + 2); });
const met = (a, b) => a.cells.some((cell) => cell.opp === b.tpn);
const pool = players.filter((p) => !(p.cells[round - 1] && p.cells[round - 1].code.trim()))
  .sort((a, b) => b.score - a.score || a.tpn - b.tpn);
const hadBye = (p) => p.cells.some((cell) => cell.opp === 0 && cell.code.trim() !== "" && !"HZ".includes(cell.code));

function pair(left) {
  if (left.length === 0) return [];
  if (left.length % 2 === 1) {
    for (let i = left.length - 1; i >= 0; i--) {
      if (hadBye(left[i]) && i > 0) continue;
      const rest = pair(left.filter((_, j) => j !== i));
      if (rest) return [[left[i], null], ...rest];
    }
    return null;
  }
  const [first, ...others] = left;
  for (const other of others) {
    if (met(first, other)) continue;
    const rest = pair(others.filter((p) => p !== other));
    if (rest) return [[first, other], ...rest];
  }
  return null;
}

const pairs = pair(pool);
if (!pairs) {
  console.error("no pairing");
  process.exit(1);
}
const whites = (p) => p.cells.filter((cell) => cell.color === "w").length;
console.log(String(pairs.length));
for (const [a, b] of pairs) {
  if (!b) console.log(`${a.tpn} 0`);
  else if (whites(a) <= whites(b)) console.log(`${a.tpn} ${b.tpn}`);
  else console.log(`${b.tpn} ${a.tpn}`);
}
