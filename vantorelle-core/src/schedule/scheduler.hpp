#pragma once
// The scheduler: turns a validated tournament file into games, batch by
// batch, and folds the results of each batch back into scores, Swiss
// histories and knockout totals. Owned by one thread; takes no locks.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/opening.hpp"
#include "config/resolved_engine.hpp"
#include "config/tournament_config.hpp"
#include "dutch/records.hpp"
#include "openings/suite.hpp"
#include "schedule/records.hpp"

namespace vantorelle {

// Each engine's display name, in participant order.
std::vector<std::string> collect_participant_names(const std::vector<ResolvedEngine>& engines);

// What an `[openings] genfens` text asks an engine for.
struct GenfensRequest {
    std::uint32_t count = 256;
    std::optional<std::string> book;

    bool operator==(const GenfensRequest&) const = default;
};

// "N [book FILE]": N is a decimal u32 with an optional '+', 0 read as 1; a
// missing or unreadable N asks for 256. Further tokens are ignored.
GenfensRequest parse_genfens_request(std::string_view text);

// Pairs already made, each stored as (lower index, higher index).
using PlayedPairs = std::set<std::pair<std::uint64_t, std::uint64_t>>;

// Candidate attempts one score-based Swiss search may make.
inline constexpr std::uint32_t kLegacySwissBudget = 50000;

// Pairs `order` (participants in standing order) without a repeat of
// `played`: the top one with the highest-ranked opponent that leaves a
// pairable rest. Each candidate tried costs one from `budget`, shared by the
// whole recursion. Pairs are (higher-ranked, lower-ranked); none when no
// repeat-free pairing was found within the budget.
std::optional<std::vector<std::pair<std::uint64_t, std::uint64_t>>> pair_legacy_swiss(
    const std::vector<std::uint64_t>& order, const PlayedPairs& played, std::uint32_t& budget);

class Scheduler {
public:
    // `engines` are the validated engines in participant order; `seed` is the
    // run's seed. Builds the opening suite; fails when it cannot be built.
    static Result<Scheduler> from_config(const TournamentConfig& config, const std::vector<ResolvedEngine>& engines,
                                         std::uint64_t seed);

    // Folds `results` (the games handed out since the previous call, in any
    // order) and answers the next batch, or nothing once the schedule is
    // complete. After a failure the scheduler must not be used again.
    Result<std::optional<std::vector<PlannedGame>>> next_games(const std::vector<FinishedGame>& results);

    // Appends the `games` games of one encounter to `out`. `first` is White
    // of the first game unless `reverse` is set.
    Result<void> plan_encounter(std::uint32_t round, std::uint64_t first, std::uint64_t second,
                                std::vector<PlannedGame>& out);

    // The whole (double) round robin by the circle method; marks the
    // schedule exhausted.
    Result<std::vector<PlannedGame>> plan_round_robin(bool double_round_robin);

    // A pairings-file participant token: a number 1..count, else an exact
    // display name. `path` and `line` only shape the error.
    Result<std::uint64_t> resolve_participant(std::string_view token, std::string_view path,
                                              std::uint64_t line) const;

    // The byes granted since the last call; empties the list.
    std::vector<ByeRecord> take_byes();

    const TournamentConfig& config() const { return config_; }
    const std::vector<std::string>& participant_names() const { return participant_names_; }
    std::uint64_t participant_count() const { return participant_count_; }
    FormatKind format() const { return format_; }
    std::uint32_t games() const { return games_; }
    std::uint32_t rounds() const { return rounds_; }
    std::uint64_t seeds() const { return seeds_; }
    std::optional<std::uint64_t> max_games() const { return config_.sprt ? config_.sprt->max_games : std::nullopt; }
    // The number of openings in the suite; none without one.
    std::optional<std::size_t> suite_size() const {
        return suite_ ? std::optional<std::size_t>(suite_->size()) : std::nullopt;
    }
    const std::vector<double>& scores() const { return scores_; }
    const std::vector<std::int64_t>& color_balance() const { return color_balance_; }
    const std::vector<bool>& bye_ineligible() const { return bye_ineligible_; }
    const std::vector<ByeRecord>& byes() const { return byes_; }
    const PlayedPairs& played_pairs() const { return played_pairs_; }
    const std::vector<DutchPlayer>& dutch_players() const { return dutch_players_; }
    std::uint32_t swiss_round() const { return swiss_round_; }
    std::uint32_t knockout_round() const { return knockout_round_; }
    KnockoutPhase knockout_phase() const { return knockout_phase_; }
    const std::vector<std::uint64_t>& knockout_advanced() const { return knockout_advanced_; }
    bool exhausted() const { return exhausted_; }

private:
    // A tied knockout encounter and the phase of its next tie-break.
    struct KnockoutTie {
        std::uint64_t first = 0;
        std::uint64_t second = 0;
        KnockoutPhase next = KnockoutPhase::Tiebreak1;
    };

    Scheduler() = default;

    Result<void> fold_results(const std::vector<FinishedGame>& results);
    Result<void> draw_opening(std::uint32_t round);

    Result<std::optional<std::vector<PlannedGame>>> next_match();
    Result<std::optional<std::vector<PlannedGame>>> next_gauntlet();
    Result<std::optional<std::vector<PlannedGame>>> next_pyramid();
    Result<std::optional<std::vector<PlannedGame>>> next_legacy_swiss();
    Result<std::optional<std::vector<PlannedGame>>> next_dutch_swiss();
    Result<std::optional<std::vector<PlannedGame>>> next_knockout(const std::vector<FinishedGame>& results);
    Result<std::vector<PlannedGame>> read_pairings_file();

    Result<std::uint64_t> dutch_index(const std::string& id) const;

    TournamentConfig config_;
    std::vector<std::string> participant_names_;
    std::uint64_t participant_count_ = 0;
    FormatKind format_ = FormatKind::Match;
    std::uint32_t games_ = 1;
    std::uint32_t rounds_ = 1;
    std::uint64_t seeds_ = 1;
    double swiss_bye_ = 1.0;
    bool repeat_ = false;
    bool noswap_ = false;
    bool reverse_ = false;
    SwissPairingSystem pairing_system_ = SwissPairingSystem::ScoreSwissLegacy;
    DutchPairingBackend dutch_backend_ = DutchPairingBackend::BbpPairings;
    AdvancePolicy advance_policy_ = AdvancePolicy::Default;
    std::optional<OpeningSuite> suite_;
    Opening current_opening_;
    std::optional<std::uint32_t> opening_round_;
    std::uint64_t game_counter_ = 0;
    std::uint64_t pair_counter_ = 0;
    std::vector<double> scores_;
    std::vector<std::int64_t> color_balance_;
    std::vector<bool> bye_ineligible_;
    std::vector<ByeRecord> byes_;
    PlayedPairs played_pairs_;
    std::vector<DutchPlayer> dutch_players_;
    std::uint32_t swiss_round_ = 0;
    std::uint32_t knockout_round_ = 0;
    KnockoutPhase knockout_phase_ = KnockoutPhase::Regular;
    std::vector<std::uint64_t> knockout_advanced_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> knockout_pairs_;
    std::vector<std::uint64_t> knockout_byes_;
    std::vector<KnockoutTie> knockout_ties_;
    std::optional<std::filesystem::path> pairings_file_;
    bool exhausted_ = false;
};

}  // namespace vantorelle
