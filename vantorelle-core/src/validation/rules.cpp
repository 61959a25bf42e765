// The rules shared by engine and human tournaments (tie-breaks, FIDE Dutch)
// and the validation of a human tournament.

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <tuple>

#include <fmt/format.h>

#include "config/tiebreak.hpp"
#include "util/text.hpp"
#include "validation/text.hpp"
#include "validation/validate.hpp"

namespace vantorelle {

namespace {

// Returns the bare error value, so one helper serves results of different types.
std::unexpected<CoreError> config_error(std::string text) { return fail(CoreError::config(std::move(text))); }

bool is_round_robin(FormatKind format) {
    return format == FormatKind::RoundRobin || format == FormatKind::DoubleRoundRobin;
}

// Explicit ranges keep the answer independent of the locale and false for bytes of non-ASCII
// characters.
bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Titles in ranking order; untitled players come after every title.
std::size_t title_rank(const std::optional<PlayerTitle>& title) {
    // Relies on the enumerators being numbered from 0 in ranking order; the number of titles is
    // then one past the last of them.
    return title ? static_cast<std::size_t>(*title) : all_values<PlayerTitle>().size();
}

}  // namespace

Result<void> validate_tie_breaks(const TournamentConfig& config) {
    // The format's default policy passes through the same checks as a configured one.
    const TieBreakPolicy policy = config.tie_breaks ? *config.tie_breaks : default_tie_breaks(config.format);
    if (policy.mode == TieBreakMode::Shared && !policy.criteria.empty()) {
        return config_error("tie-breaks: shared mode cannot list ordering criteria");
    }
    // Indexed by the enumerator's value. It first detects repeats and afterwards answers which
    // criteria are listed, so the loop must finish before `lists` is used.
    std::array<bool, all_values<TieBreakCriterion>().size()> seen{};
    for (const TieBreakCriterion c : policy.criteria) {
        bool& was_seen = seen[static_cast<std::size_t>(c)];
        if (was_seen) return config_error("tie-breaks: each criterion may appear only once");
        was_seen = true;
    }
    const auto lists = [&](TieBreakCriterion c) { return seen[static_cast<std::size_t>(c)]; };
    // In a round robin, plain Buchholz cannot separate tied players. With four players and one
    // game per pairing, six points are shared out, so two players on 2 points both have opponents
    // totalling 4.
    if (is_round_robin(config.format)) {
        if (lists(TieBreakCriterion::BuchholzCut1) || lists(TieBreakCriterion::Buchholz)) {
            return config_error("tie-breaks: Buchholz must not be used for round-robin formats");
        }
    } else if (lists(TieBreakCriterion::Koya)) {
        return config_error("tie-breaks: Koya is only valid for round-robin formats");
    }
    return {};
}

// Used for human tournaments and for engine Swiss events with this pairing system. The bye is
// compared within the smallest step of a double at 1, so 1.0 passes and 1.001 fails.
Result<void> validate_fide_dutch(const TournamentConfig& config) {
    if (config.games != 1 || config.repeat) {
        return config_error("FIDE Dutch uses one game per pairing: set `games = 1` and `repeat = false`");
    }
    if (config.reverse) return config_error("FIDE Dutch assigns colours: set `reverse = false`");
    // Written so that a not-a-number bye fails too: it would poison every score.
    if (!(std::fabs(config.swiss_bye - 1.0) <= std::numeric_limits<double>::epsilon())) {
        return config_error("FIDE Dutch pairing-allocated byes are worth one point: set `swiss-bye = 1`");
    }
    return {};
}

std::vector<HumanPlayerConfig> clone_player_list(const std::vector<HumanPlayerConfig>& players) {
    return players;
}

// Settings are checked before players, and the tie-breaks before the format, so a bad tie-break
// list is reported first even when the format is wrong too. The configuration stays untouched; the
// ranking is built from a copy.
Result<std::vector<HumanPlayerConfig>> validate_human(const TournamentConfig& config) {
    if (config.mode != TournamentMode::Human) return config_error("engine tournaments do not contain human players");
    if (Result<void> r = validate_tie_breaks(config); !r) return fail(r.error());
    if (config.format != FormatKind::Swiss) return config_error("human mode currently supports format `swiss` only");
    if (config.pairing_system != SwissPairingSystem::FideDutch2026) {
        return config_error("human Swiss requires pairing-system `fide-dutch-2026`");
    }
    if (Result<void> r = validate_fide_dutch(config); !r) return fail(r.error());
    if (config.player.size() < 2) return config_error("at least two human players are required");

    const std::vector<HumanPlayerConfig>& players = config.player;
    for (std::size_t i = 0; i < players.size(); ++i) {
        const HumanPlayerConfig& p = players[i];
        // Trimming serves this emptiness test alone. The stored texts keep their spaces, so the
        // ids "7" and " 7" count as different.
        if (trim_unicode_space(p.id).empty() || trim_unicode_space(p.name).empty()) {
            return config_error("every player needs a stable id and a name");
        }
        // Looking only at the players before this one keeps a player from matching itself and
        // tests each pair once. The cost grows with the square of the player count.
        const auto earlier = std::span(players).first(i);
        if (std::ranges::any_of(earlier, [&](const HumanPlayerConfig& q) { return q.id == p.id; })) {
            return config_error(fmt::format("duplicate player id '{}'", p.id));
        }
        const auto same_fide_id = [&](const HumanPlayerConfig& q) { return q.fide_id == p.fide_id; };
        // The presence test has to come first: two empty optionals compare equal, so two players
        // without a FIDE id would otherwise be reported as duplicates.
        if (p.fide_id && std::ranges::any_of(earlier, same_fide_id)) {
            return config_error(fmt::format("duplicate FIDE id {}", *p.fide_id));
        }
        // A missing federation is accepted, and either letter case passes. The size is in bytes,
        // which equals letters here because non-ASCII bytes fail the letter test.
        if (p.federation && !(p.federation->size() == 3 && std::ranges::all_of(*p.federation, is_ascii_letter))) {
            return config_error(fmt::format("player '{}': federation must be a three-letter code", p.name));
        }
    }

    // The lower-cased names are computed once; the sort compares them often.
    struct Keyed {
        HumanPlayerConfig player;
        std::string lower_name;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(players.size());
    // The loop moves players out of this temporary copy, which lives until the loop ends.
    for (HumanPlayerConfig& p : clone_player_list(players)) {
        // Has to be computed before `p` is moved from in the next statement.
        std::string lower = validation_text::full_lower_case(p.name);
        keyed.push_back({std::move(p), std::move(lower)});
    }
    // Ratings are swapped between the two sides, which sorts them downwards: 2400 comes before
    // 2300. The other keys sort upwards. Ids were checked to be unique, so no two players tie and
    // the result does not depend on the order in the file. The tuples refer to temporary title
    // ranks, so they must be built and compared within one expression.
    std::ranges::stable_sort(keyed, [](const Keyed& a, const Keyed& b) {
        // std::string compares as unsigned bytes, which is UTF-8 code point order.
        return std::forward_as_tuple(b.player.rating, title_rank(a.player.title), a.lower_name, a.player.id) <
               std::forward_as_tuple(a.player.rating, title_rank(b.player.title), b.lower_name, b.player.id);
    });
    std::vector<HumanPlayerConfig> ranked;
    ranked.reserve(keyed.size());
    for (Keyed& k : keyed) ranked.push_back(std::move(k.player));
    return ranked;
}

Result<std::vector<HumanPlayerConfig>> TournamentConfig::validate_human() const {
    // The namespace is needed: the bare name would find this member function instead.
    return vantorelle::validate_human(*this);
}

}  // namespace vantorelle
