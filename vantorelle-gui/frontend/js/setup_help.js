// The Setup page's parameter help: one sentence per setting, a small "i"
// button beside each labelled control. The texts and their choice are pure;
// `installParameterHelp` is the DOM side.

export const PARAMETER_HELP = {
  "c-format": "Selects the pairing system. Match and SPRT use exactly two engines; pool formats use every configured engine.",
  "c-variant": "Chess variant played in every game; Chess960 and DFRC start from shuffled back ranks.",
  "c-games": "Number of games in each encounter. In paired play this should normally be even.",
  "c-rounds": "Cycles the complete schedule, except in Swiss where it is the declared round count. Knockout and SPRT determine their own length.",
  "c-concurrency": "Number of games played at the same time.",
  "r-maxthreads": "Maximum number of declared engine search threads admitted at once.",
  "r-maxmemory": "Maximum declared engine memory admitted at once. Engines are closed between games while this cap is active so retained processes cannot exceed it.",
  "r-affinity": "Assigns disjoint logical processors to the two engines in each admitted game. Compact favors adjacent CPUs; Spread distributes them across the available range.",
  "r-priority": "Operating-system scheduling priority for engines that do not set their own.",
  "c-seeds": "Number of seeded engines in a gauntlet. Seeds enter later while challengers play first.",
  "c-swissbye": "Points awarded to an engine that receives a bye in a Swiss round.",
  "c-pairings": "File listing the games of a scheduled tournament, one pairing per line.",
  "c-startpos": "Chess960 starting-position number from 0 to 959. Leave blank for a random legal start.",
  "e-tc-preset": "Fills the time control with a common setting.",
  "e-tc": "Session time control for every engine, such as 60+0.6 or 40/60.",
  "e-st": "Fixed search time for every move. It cannot be combined with a session time control.",
  "e-depth": "Stops each search at this depth. It can be combined with a clock as an additional limit.",
  "e-nodes": "Stops each search after this many nodes.",
  "c-repeat": "Runs a second game from the same opening with colours swapped, reducing opening and colour bias.",
  "s-elo0": "Elo difference of the null hypothesis.",
  "s-elo1": "Elo difference of the alternative hypothesis.",
  "s-maxgames": "Stops the test after this many games when no bound has been reached.",
  "s-alpha": "Probability of accepting the alternative hypothesis when the null hypothesis is true.",
  "s-beta": "Probability of accepting the null hypothesis when the alternative hypothesis is true.",
  "s-model": "How Elo differences are measured by the sequential test.",
  "c-noswap": "Keeps the same colours for both games of a pair.",
  "c-reverse": "Gives the first-listed engine Black instead of White.",
  "c-armageddon": "Scores a drawn game as a win for Black.",
  "o-file": "Opening file whose positions or lines start the games.",
  "o-format": "Format of the opening file; leave it empty to infer it from the extension.",
  "o-order": "Whether openings are taken in file order or at random.",
  "o-plies": "For PGN openings, limits how many plies are played before engines take over. The default 1024 keeps practical lines whole; Polyglot zero means 12.",
  "o-start": "One-based opening offset: 1 selects the first opening.",
  "o-policy": "When the next opening is taken: per game pair, per encounter or per round.",
  "o-exhaustion": "What happens when every opening has been used.",
  "o-genfens": "Number of opening positions generated before play, optionally from a book.",
  "a-dmove": "First move number at which a draw may be adjudicated.",
  "a-dcount": "Number of consecutive moves both evaluations must stay within the draw bound.",
  "a-dscore": "Largest absolute evaluation in centipawns that counts toward a draw.",
  "a-rcount": "Number of consecutive moves an evaluation must stay below the resign bound.",
  "a-rscore": "Centipawn threshold at or below which an evaluation counts toward resignation.",
  "c-maxmoves": "Declares a draw after this many moves. It also bounds infinite searches.",
  "a-tbpath": "Folder of Syzygy tablebase files used to adjudicate endgames.",
  "a-tbpieces": "Largest number of pieces eligible for Syzygy probing, up to the files available in the tablebase path.",
  "a-rtwosided": "Adjudicates a resignation only when both engines agree on the evaluation.",
  "e-timemargin": "Time an engine may exceed its clock before it loses on time.",
  "e-overhead": "Time deducted from each move for communication delays.",
  "e-delay": "US delay: time at the start of each move that is not taken from the clock.",
  "e-bronstein": "Bronstein delay credits unused delay time back to the clock. It cannot be combined with US delay.",
  "c-wait": "Pause between the end of one game and the start of the next.",
  "e-restart": "Whether engines are restarted between games.",
  "c-maxcrashes": "Withdraws an engine after this many crashes. Leave blank to keep it in the event.",
  "e-hourglass": "Time spent by one engine is added to its opponent's clock.",
  "e-ponder": "Lets engines think during their opponent's time.",
  "c-recover": "Keeps the tournament going after an engine crashes.",
  "c-event": "Event name written to the game records and the run folder name.",
  "c-site": "Site written to the game records.",
  "c-seed": "Random seed for reproducible pairings and opening selection. Leave blank for a new random seed.",
  "p-dir": "Leave blank to create a separate dated folder in tournaments for this run. Enter a path to use that folder exactly.",
  "p-pgn": "File that receives every finished game in PGN.",
  "p-epd": "File that receives the final position of every game.",
  "p-jsonl": "File that receives the event stream, one record per line.",
  "p-live": "File rewritten with the games in progress for broadcasting.",
  "p-rating": "Number of games between two rating updates.",
  "p-debug": "Writes every engine's input and output to transcript files.",
  "p-pgnpv": "Includes engine principal variations in PGN comments. Requires a PGN output file.",
};

export const ENGINE_PARAMETER_HELP = {
  cmd: "Path to the engine executable. Vantorelle probes it to detect the protocol and available options.",
  name: "Display name used in pairings, standings, and output files. It is filled from the engine when possible.",
  dir: "Folder the engine starts in.",
  args: "Command-line arguments passed to the engine; quote an argument that holds spaces.",
  proto: "Normally detected automatically. Choose UCI or CECP only when automatic probing needs an override.",
  tc: "Time control for this engine in place of the tournament's.",
  depth: "Search depth limit for this engine in place of the tournament's.",
  nodes: "Node limit for this engine in place of the tournament's.",
  book: "Polyglot opening book this engine plays from.",
  "book-depth": "Maximum number of book plies played before this engine starts searching.",
  "resource-threads": "Search-thread reservation used for tournament admission. It must be at least the configured Threads option.",
  "resource-memory-mb": "Expected total resident memory for one engine process, including Hash, networks, and engine overhead.",
  priority: "Operating-system scheduling priority for this engine. Above-normal and high may require elevated privileges.",
};

// The help text of one control, described as {engineField (a card field
// key), engineOption (an option name), id, label}, in this order.
export function parameterHelp({ engineField = null, engineOption = null, id = null, label = "" } = {}) {
  if (engineField !== null) return ENGINE_PARAMETER_HELP[engineField] ?? "Engine-specific setting.";
  if (engineOption !== null) {
    return `Engine UCI option “${engineOption}”. Its type and default come from the probed engine.`;
  }
  if (id && Object.hasOwn(PARAMETER_HELP, id)) return PARAMETER_HELP[id];
  return `Configure ${label || "this setting"}. Leave it unset to use the default.`;
}

export function helpName(label, id) {
  return `Help: ${label || id || "setting"}`;
}

// The label's own text pieces, trimmed and joined with single spaces.
export function labelText(label) {
  const pieces = [];
  for (const node of label.childNodes) {
    if (node.nodeType === 3) {
      const t = node.textContent.replace(/\s+/g, " ").trim();
      if (t) pieces.push(t);
    } else if (node.nodeType === 1 && (node.tagName === "SPAN" || node.tagName === "B") && !node.classList.contains("param-help")) {
      const t = node.textContent.replace(/\s+/g, " ").trim();
      if (t && !node.dataset?.unavailable) pieces.push(t);
    }
  }
  return pieces.join(" ");
}

// Attaches a help button to every label of class "f" or "cb" in the scope
// that holds a control and has none yet.
export function installParameterHelp(scope = document) {
  for (const label of scope.querySelectorAll("label.f, label.cb")) {
    if (label.querySelector(":scope > .param-help")) continue;
    const control = label.querySelector("input, select, textarea");
    if (!control) continue;
    const text = labelText(label);
    const help = parameterHelp({
      engineField: control.dataset.k ?? null,
      engineOption: control.dataset.opt ?? null,
      id: control.id || null,
      label: text,
    });
    const button = document.createElement("button");
    button.type = "button";
    button.className = "param-help";
    button.textContent = "i";
    button.dataset.help = help;
    button.setAttribute("aria-label", helpName(text, control.id));
    label.append(button);
  }
}
