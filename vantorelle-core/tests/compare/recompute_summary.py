"""An outside recomputation of one participant's figures from events.jsonl.

Usage: recompute_summary.py EVENTS_JSONL ANCHOR
Prints one JSON object: wins, draws, losses, pairs, score, se, elo, elo_error, los.
"""
import json
import math
import sys


def erf(x):
    t = 1.0 / (1.0 + 0.3275911 * abs(x))
    y = 1.0 - t * (0.254829592 + t * (-0.284496736 + t * (1.421413741 + t * (-1.453152027 + t * 1.061405429)))) \
        * math.exp(-x * x)
    return y if x >= 0 else -y


def main(path, anchor):
    wins = draws = losses = 0
    pairs = [0] * 5
    with open(path, encoding="utf-8") as f:
        for line in f:
            try:
                rec = json.loads(line)
            except ValueError:
                continue  # a torn last line
            kind = rec["type"]
            if kind == "game_ended":
                res = rec["result"]
                if res["reason"] == "voided":
                    continue
                if rec["white"] == anchor:
                    mine = "white"
                elif rec["black"] == anchor:
                    mine = "black"
                else:
                    continue
                if res["outcome"] == "draw":
                    draws += 1
                elif res["outcome"] in ("white_wins", "black_wins"):
                    if res["outcome"] == mine + "_wins":
                        wins += 1
                    else:
                        losses += 1
            elif kind == "pair_completed":
                if rec["first_white"] == anchor:
                    pts = rec["points_first"]
                elif rec["other"] == anchor:
                    pts = 2 - rec["points_first"]
                else:
                    continue
                pairs[min(4, max(0, int(math.floor(pts * 2 + 0.5))))] += 1
    p = sum(pairs)
    if p:
        m = sum(i * 0.5 * c for i, c in enumerate(pairs)) / p
        v = max(sum((i * 0.5) ** 2 * c for i, c in enumerate(pairs)) / p - m * m, 1e-12)
        s, se = m / 2, 0.5 * math.sqrt(v / p)
    else:
        n = wins + draws + losses
        if n == 0:
            s, v = 0.5, 0.25
        else:
            s = (wins + draws / 2) / n
            v = max((wins + draws / 4) / n - s * s, 1e-12)
        se = math.sqrt(v / max(n, 1))
    los = 0.5 * (1 + erf((s - 0.5) / se / math.sqrt(2))) if se > 0 else 0.5
    s1 = min(max(s, 1e-9), 0.999999999)
    s2 = min(max(s, 1e-6), 0.999999)
    print(json.dumps({
        "wins": wins, "draws": draws, "losses": losses, "pairs": pairs, "score": s, "se": se,
        "elo": -400 * math.log10(1 / s1 - 1), "elo_error": 1.96 * se * 400 / (math.log(10) * s2 * (1 - s2)),
        "los": los,
    }))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
