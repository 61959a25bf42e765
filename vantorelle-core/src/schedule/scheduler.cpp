/*
 * Sets up a tournament schedule from its configuration and turns it into batches of games.
 * from_config builds the opening suite and sizes the per-participant tables; next_games then folds
 * the previous batch into those tables before it plans the next one for the configured format.
 * Round-robin planning goes through plan_encounter, which takes openings from draw_opening and
 * advances shared counters, so the order of encounters fixes the game and pair numbers.
 * Participants are indices from 0, and an index outside the tables is refused before it is used to
 * reach into them.
 */
#include "schedule/scheduler.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <utility>

#include <fmt/format.h>

#include "chess/chess960.hpp"
#include "engine/genfens.hpp"
#include "schedule/saturate.hpp"
#include "util/text.hpp"

namespace vantorelle {
namespace {

// The start-position lists draw apart from the other users of the run seed.
constexpr std::uint64_t kChess960SeedMix = 0x960;
constexpr std::uint64_t kDfrcSeedMix = 0xd96;
// Serves both lists: Chess960 numbers run from 0 to 959, and Dfrc draws this many openings.
constexpr std::uint32_t kChess960Count = 960;
constexpr std::uint32_t kDefaultGenfensCount = 256;

using schedule_detail::saturate_i32;

// White's points in half points: rounded half away from zero, saturating,
// NaN as 0.
std::int32_t half_points(double white_points) {
    // Doubling comes before rounding, so 0.5 points give 1 and 0.25 points also give 1.
    const double h = std::round(white_points * 2.0);
    // NaN fails both range checks below, so without this line it would reach the integer cast,
    // which is undefined for it.
    if (std::isnan(h)) return 0;
    // Both int32 limits are exact as doubles. Clamping has to precede the cast, because converting
    // an out-of-range double is undefined.
    if (h <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    if (h >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(h);
}

}  // namespace

std::vector<std::string> collect_participant_names(const std::vector<ResolvedEngine>& engines) {
    std::vector<std::string> names;
    names.reserve(engines.size());
    for (const auto& e : engines) names.push_back(e.name);
    return names;
}

// "500 book a.epd" gives count 500 and book "a.epd". "book a.epd" gives 256 and no book: the first
// token is always read as the count, and the book needs three tokens with "book" as the second.
GenfensRequest parse_genfens_request(std::string_view text) {
    const auto tokens = split_unicode_words(text);
    GenfensRequest request;
    request.count = kDefaultGenfensCount;
    if (!tokens.empty()) {
        if (const auto n = parse_unsigned<std::uint32_t>(tokens[0])) request.count = std::max(*n, 1u);
    }
    if (tokens.size() >= 3 && tokens[1] == "book") request.book = std::string(tokens[2]);
    return request;
}

Result<Scheduler> Scheduler::from_config(const TournamentConfig& config, const std::vector<ResolvedEngine>& engines,
                                         std::uint64_t seed) {
    Scheduler s;
    s.participant_names_ = collect_participant_names(engines);
    s.participant_count_ = s.participant_names_.size();

    // Without an openings section the variant alone decides the suite. Standard leaves `positions`
    // empty, so no suite exists and draw_opening hands out a default Opening each time.
    if (!config.openings) {
        std::optional<std::vector<Opening>> positions;
        switch (config.variant) {
            case VariantKind::Standard: break;
            case VariantKind::Chess960:
                if (config.startpos) {
                    // A fixed start position makes a suite of one opening, so every draw has only
                    // this one to offer.
                    positions = std::vector<Opening>{chess960_opening(*config.startpos, *config.startpos, 0, "chess960")};
                } else {
                    std::vector<std::uint32_t> numbers(kChess960Count);
                    std::iota(numbers.begin(), numbers.end(), 0u);
                    // The list holds each number once, so shuffling changes the order but leaves
                    // no position out and repeats none.
                    SeededRng rng(seed ^ kChess960SeedMix);
                    rng.shuffle(numbers);
                    positions = chess960_opening_list(numbers);
                }
                break;
            case VariantKind::Dfrc: {
                SeededRng rng(seed ^ kDfrcSeedMix);
                positions = random_chess960_openings(rng, 0, kChess960Count);
                break;
            }
        }
        if (positions) s.suite_.emplace(std::move(*positions), BookOrder::Sequential, 0, ExhaustionPolicy::Wrap, seed);
    } else if (!config.openings->genfens) {
        auto suite = OpeningSuite::from_config(*config.openings, seed);
        if (!suite) return fail(std::move(suite.error()));
        s.suite_.emplace(std::move(*suite));
    } else {
        // The first engine generates the positions, and front() on an empty vector would be
        // undefined.
        if (engines.empty()) return fail(CoreError::config("genfens needs at least one engine"));
        const GenfensRequest request = parse_genfens_request(*config.openings->genfens);
        auto generated = generate_fens_with_engine(engines.front(), request.count, seed, request.book);
        if (!generated) return fail(std::move(generated.error()));
        // Generated positions follow the section's order, start and exhaustion settings, just as
        // the section's other keys apply; only the source of the positions differs.
        const OpeningsConfig& section = *config.openings;
        s.suite_.emplace(std::move(*generated), section.order, section.start, section.exhaustion, seed);
    }

    if (config.format == FormatKind::Swiss && config.pairing_system == SwissPairingSystem::FideDutch2026) {
        s.dutch_players_.reserve(engines.size());
        for (std::size_t i = 0; i < engines.size(); ++i) {
            DutchPlayer p;
            // Ids and pairing numbers count from 1 while vector positions count from 0: engines[0]
            // becomes "engine-1" with tpn 1. fold_results finds players by position, so this
            // vector must keep participant order.
            p.id = fmt::format("engine-{}", i + 1);
            p.name = engines[i].name;
            p.tpn = static_cast<std::uint32_t>(i + 1);
            s.dutch_players_.push_back(std::move(p));
        }
    }

    s.config_ = config;
    s.format_ = config.format;
    // A configured 0 is read as 1 for games, rounds and seeds, so the planning loops run at least
    // once.
    s.games_ = std::max(config.games, 1u);
    s.rounds_ = std::max(config.rounds, 1u);
    s.seeds_ = std::max(config.seeds, 1u);
    s.swiss_bye_ = config.swiss_bye;
    s.repeat_ = config.repeat;
    s.noswap_ = config.noswap;
    s.reverse_ = config.reverse;
    s.pairing_system_ = config.pairing_system;
    s.dutch_backend_ = config.dutch_backend;
    s.advance_policy_ = config.openings ? config.openings->policy : AdvancePolicy::Default;
    // These tables are indexed by participant and stay at this size; the bounds checks in
    // plan_encounter and fold_results rely on that.
    s.scores_.assign(s.participant_count_, 0.0);
    s.color_balance_.assign(s.participant_count_, 0);
    s.bye_ineligible_.assign(s.participant_count_, false);
    s.knockout_advanced_.resize(s.participant_count_);
    // The list starts as 0, 1, 2 and so on, which puts every participant in it in configuration
    // order.
    std::iota(s.knockout_advanced_.begin(), s.knockout_advanced_.end(), std::uint64_t{0});
    s.pairings_file_ = config.pairings_file;
    return s;
}

// The exchange moves the list out and leaves an empty one, so a bye is handed over once.
std::vector<ByeRecord> Scheduler::take_byes() { return std::exchange(byes_, {}); }

Result<void> Scheduler::draw_opening(std::uint32_t round) {
    // Recorded even when there is no suite, so that under AdvancePolicy::Round later encounters of
    // the same round see that the opening was already chosen.
    opening_round_ = round;
    if (!suite_) {
        current_opening_ = Opening{};
        return {};
    }
    auto next = suite_->next();
    if (!next) return fail(CoreError::opening("opening suite exhausted (policy: stop)"));
    current_opening_ = std::move(*next);
    return {};
}

// Numbers, openings and colours are settled game by game. With games_ 4, repeat_ on and the
// default policy, games 1 and 2 share one pair number and opening, games 3 and 4 share the next,
// and colours swap within each pair. With repeat_ off, each game starts a new pair and draws its
// own opening.
Result<void> Scheduler::plan_encounter(std::uint32_t round, std::uint64_t first, std::uint64_t second,
                                       std::vector<PlannedGame>& out) {
    // Must come before the loop, which writes color_balance_ at both indices without further
    // checks.
    if (first >= participant_count_ || second >= participant_count_) {
        return fail(CoreError::config(fmt::format("encounter {}-{} names no participant of {}", first, second,
                                                  participant_count_)));
    }
    for (std::uint32_t i = 0; i < games_; ++i) {
        const bool odd = i % 2 == 1;
        ++game_counter_;
        if (i == 0 || !(repeat_ && odd)) ++pair_counter_;

        bool draw = false;
        if (i == 0) {
            // The first game draws unless the policy is Round and this round already has its
            // opening, so all encounters of such a round share one.
            draw = !(advance_policy_ == AdvancePolicy::Round && opening_round_ == round);
        } else {
            // Later games draw only under the default policy, and with repeat_ on only at even i,
            // where a new pair begins. Under other policies the whole encounter keeps its first
            // opening.
            draw = advance_policy_ == AdvancePolicy::Default && (!repeat_ || !odd);
        }
        if (draw) {
            if (auto drawn = draw_opening(round); !drawn) return drawn;
        }

        // The inequality acts as an exclusive or: reverse_ flips the colours of every game,
        // including those already swapped as the second of a repeated pair.
        const bool swapped = (repeat_ && odd && !noswap_) != reverse_;
        const std::uint64_t white = swapped ? second : first;
        const std::uint64_t black = swapped ? first : second;
        ++color_balance_[white];
        --color_balance_[black];
        out.push_back(PlannedGame{current_opening_, game_counter_, pair_counter_, white, black, round,
                                  KnockoutPhase::Regular});
    }
    return {};
}

Result<std::vector<PlannedGame>> Scheduler::plan_round_robin(bool double_round_robin) {
    // Set before the early return below, so a field too small to pair yields one empty batch and
    // the following next_games call ends the schedule.
    exhausted_ = true;
    std::vector<PlannedGame> games;
    // Nobody to pair: return before the cycles, whose count may be huge.
    if (participant_count_ < 2) return games;
    // Rounded up to even, so an odd field gets one extra index that stands for no participant.
    // With 3 participants m is 4, and whoever meets index 3 has no game that round.
    const std::uint64_t m = participant_count_ + (participant_count_ % 2);
    const int legs = double_round_robin ? 2 : 1;
    std::uint32_t r = 0;
    for (std::uint32_t cycle = 1; cycle <= rounds_; ++cycle) {
        for (int leg = 1; leg <= legs; ++leg) {
            std::vector<std::uint64_t> circle(m);
            std::iota(circle.begin(), circle.end(), std::uint64_t{0});
            // Each leg has m - 1 rounds. For 4 participants leg 1 gives 0-3 and 2-1, then 0-2 and
            // 1-3, then 0-1 and 3-2, so every pair meets once.
            for (std::uint64_t k = 0; k + 1 < m; ++k) {
                ++r;
                for (std::uint64_t i = 0; i < m / 2; ++i) {
                    const std::uint64_t a = circle[i];
                    const std::uint64_t b = circle[m - 1 - i];
                    if (a >= participant_count_ || b >= participant_count_) continue;  // sits out
                    // Alternates by board within a round, and the second leg inverts the whole
                    // test, giving the same pairs with colours exchanged.
                    const bool a_first = (i % 2 == 0) == (leg == 1);
                    if (auto planned = plan_encounter(r, a_first ? a : b, a_first ? b : a, games); !planned)
                        return fail(std::move(planned.error()));
                }
                // Position 0 stays fixed while the last index moves to position 1: 0 1 2 3 becomes
                // 0 3 1 2. Moving position 0 as well would break the circle method.
                std::rotate(circle.begin() + 1, circle.end() - 1, circle.end());
            }
        }
    }
    return games;
}

// FIDE Dutch histories are folded first, then the tables common to all formats. Results before a
// bad one stay folded, which is why the scheduler is unusable after a failure.
Result<void> Scheduler::fold_results(const std::vector<FinishedGame>& results) {
    if (format_ == FormatKind::Swiss && pairing_system_ == SwissPairingSystem::FideDutch2026) {
        for (const auto& r : results) {
            if (r.white >= dutch_players_.size() || r.black >= dutch_players_.size() || r.white == r.black ||
                (r.unplayed_winner && *r.unplayed_winner >= dutch_players_.size())) {
                return fail(CoreError::config("FIDE Dutch feedback contains an invalid participant"));
            }
            DutchPlayer& w = dutch_players_[r.white];
            DutchPlayer& b = dutch_players_[r.black];
            std::optional<FloatDirection> w_float;
            std::optional<FloatDirection> b_float;
            // Compared before either score changes: the lower-scored player floats up, the
            // higher-scored one down, and equal scores leave both floats empty.
            if (w.score_half < b.score_half) {
                w_float = FloatDirection::Up;
                b_float = FloatDirection::Down;
            } else if (w.score_half > b.score_half) {
                w_float = FloatDirection::Down;
                b_float = FloatDirection::Up;
            }
            const std::int32_t h = half_points(r.white_points);
            // The two sides share 2 half points, so White's 1.5 points would give 3 and Black -1.
            // The subtraction is done in 64 bits because h may sit at an int32 limit.
            const std::int32_t h_black = saturate_i32(2 - std::int64_t{h});
            const bool played = !r.unplayed_winner.has_value();
            // An unplayed game is recorded without a colour, so it does not count as a game with
            // White or Black.
            w.history.push_back(DutchHistoryEntry{b.id, swiss_round_, h, played,
                                                  played ? std::optional<Color>(Color::White) : std::nullopt,
                                                  w_float, std::nullopt});
            w.score_half = saturate_i32(std::int64_t{w.score_half} + h);
            b.history.push_back(DutchHistoryEntry{w.id, swiss_round_, h_black, played,
                                                  played ? std::optional<Color>(Color::Black) : std::nullopt,
                                                  b_float, std::nullopt});
            b.score_half = saturate_i32(std::int64_t{b.score_half} + h_black);
            if (r.unplayed_winner) dutch_players_[*r.unplayed_winner].had_bye = true;
        }
    }
    for (const auto& r : results) {
        // Indices come from our own planned games; anything else would write
        // outside the tables.
        for (const std::uint64_t p : {r.white, r.black, r.unplayed_winner.value_or(0)}) {
            if (p >= participant_count_) {
                return fail(CoreError::config(
                    fmt::format("finished game names participant {} of {}", p, participant_count_)));
            }
        }
        if (r.unplayed_winner) bye_ineligible_[*r.unplayed_winner] = true;
        scores_[r.white] += r.white_points;
        scores_[r.black] += 1.0 - r.white_points;
    }
    return {};
}

Result<std::optional<std::vector<PlannedGame>>> Scheduler::next_games(const std::vector<FinishedGame>& results) {
    // Folding comes before the exhausted_ test, so the results of the last batch still reach the
    // scores although no further games follow.
    if (auto folded = fold_results(results); !folded) return fail(std::move(folded.error()));
    if (exhausted_) return std::nullopt;

    const auto whole = [](Result<std::vector<PlannedGame>> games) -> Result<std::optional<std::vector<PlannedGame>>> {
        if (!games) return fail(std::move(games.error()));
        return std::optional<std::vector<PlannedGame>>(std::move(*games));
    };
    switch (format_) {
        case FormatKind::Match: return next_match();
        case FormatKind::RoundRobin: return whole(plan_round_robin(false));
        case FormatKind::DoubleRoundRobin: return whole(plan_round_robin(true));
        case FormatKind::Gauntlet: return next_gauntlet();
        case FormatKind::Pyramid: return next_pyramid();
        case FormatKind::Swiss:
            return pairing_system_ == SwissPairingSystem::FideDutch2026 ? next_dutch_swiss() : next_legacy_swiss();
        case FormatKind::Knockout: return next_knockout(results);
        case FormatKind::Scheduled: return whole(read_pairings_file());
    }
    exhausted_ = true;
    return std::nullopt;
}

}  // namespace vantorelle
