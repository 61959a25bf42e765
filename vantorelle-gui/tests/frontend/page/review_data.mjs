// What the review page test serves: real engine games as `game_review`
// answers and a finished list, a game with outside texts, a game in progress
// at two moments, and a live game with full detail for the analytics panel.

import { liveGame, readReviews, reviewAnswer } from "../support/games.mjs";

export const HOSTILE = '<img src=x onerror="window.__injected=1">';
export const FAILURE = 'game 99 is not part of this run <b>"x"</b>';

export function fixtureData() {
  const run = readReviews("engine-run");
  const other = readReviews("black-to-move");
  const games = Object.fromEntries(run.map((g) => [g.game, reviewAnswer(g)]));
  const walk = run.reduce((a, b) => (a.plies.length <= b.plies.length ? a : b));
  const hostile = { ...reviewAnswer(other[0]), game: 50, white: HOSTILE, result: "1-0", reason: "<i>adjudication</i>" };
  games[50] = hostile;
  const recent = Object.values(games).map((g) => ({
    game: g.game, round: g.round, white: g.white, black: g.black, result: g.result, reason: g.reason, plies: g.plies.length,
  }));
  const live = reviewAnswer(other[1]);
  const cut = (k) => {
    const { result, reason, ...rest } = live;
    return { ...rest, game: 77, plies: live.plies.slice(0, k) };
  };
  const analytics = liveGame(other[2], 30);
  const line = (from) => {
    const part = other[2].plies.slice(from, from + 8);
    return { tokens: part.map((p) => p.san), fens: part.map((p) => p.fen), ucis: part.map((p) => p.uci) };
  };
  analytics.white_pv = line(30);
  analytics.black_pv = line(31);
  return {
    games, recent, walkGame: walk.game, hostileGame: 50,
    liveGame: 77, liveFirst: cut(10), liveLater: cut(16), failure: FAILURE,
    analyticsGame: analytics,
  };
}
