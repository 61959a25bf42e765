// Engine-tournament validation: the checks in their fixed order, each
// stopping at the first problem.

#include <string>
#include <vector>

#include <fmt/format.h>

#include "validation/resolution.hpp"
#include "validation/validate.hpp"

namespace vantorelle {

namespace {

std::unexpected<CoreError> config_error(std::string text) { return fail(CoreError::config(std::move(text))); }

Result<void> check_sprt_for_match(const TournamentConfig& config) {
    if (!config.sprt) return {};
    const SprtConfig& sprt = *config.sprt;
    // Written so that a not-a-number bound fails as well: the test could never decide.
    if (!(sprt.elo0 < sprt.elo1)) return config_error("sprt: elo1 must exceed elo0");
    // Not-a-number fails both comparisons and is refused. The ends are excluded for a reason: at
    // alpha = beta = 0.5, Wald's two limits, ln(beta / (1 - alpha)) and ln((1 - beta) / alpha),
    // are both 0 and leave no room for a test.
    const auto in_open_interval = [](double p) { return p > 0.0 && p < 0.5; };
    if (!in_open_interval(sprt.alpha) || !in_open_interval(sprt.beta)) {
        return config_error("sprt: alpha/beta must be in (0, 0.5)");
    }
    if (!config.repeat || config.games % 2 != 0) {
        return config_error("sprt requires paired games: `repeat = true` and even `games`");
    }
    return {};
}

// `n` is the number of resolved engines. A match returns from inside the switch with its own SPRT
// check; the other formats leave the switch and share the checks below it. There is no `default`,
// so a compiler can warn when a new format is not handled.
Result<void> check_format(const TournamentConfig& config, std::size_t n) {
    switch (config.format) {
        case FormatKind::Match:
            if (n != 2) return config_error("format `match` requires exactly two engines");
            return check_sprt_for_match(config);
        case FormatKind::Swiss: {
            if (config.pairing_system == SwissPairingSystem::FideDutch2026) {
                if (Result<void> r = validate_fide_dutch(config); !r) return r;
            }
            // With an even field everyone has met everyone after n - 1 rounds; with an odd one
            // somebody sits out each round, which makes it n. Both 5 and 6 participants give 5
            // rounds. The caller has already refused fewer than two engines for this format, so n
            // - 1 cannot wrap.
            const std::size_t repeat_free = n % 2 == 1 ? n : n - 1;
            if (config.rounds > repeat_free) {
                return config_error(
                    fmt::format("Swiss has at most {} repeat-free rounds with {} participants", repeat_free, n));
            }
            break;
        }
        case FormatKind::RoundRobin:
        case FormatKind::DoubleRoundRobin:
        case FormatKind::Gauntlet:
        case FormatKind::Pyramid:
        case FormatKind::Knockout:
        case FormatKind::Scheduled:
            break;
    }
    // A match has returned by now, so an SPRT section found here belongs to another format.
    if (config.sprt) return config_error("sprt requires format `match`");
    // With 4 engines, 3 seeds leave one pool engine and pass, while 4 seeds are refused.
    if (config.format == FormatKind::Gauntlet && n <= config.seeds) {
        return config_error("gauntlet: `seeds` must leave at least one pool engine");
    }
    if (config.format == FormatKind::Scheduled && !config.pairings_file) {
        return config_error("format `scheduled` requires `pairings-file`");
    }
    return {};
}

}  // namespace

// Entries are resolved before the format and resource checks, so a broken entry is reported ahead
// of, say, a wrong number of engines for a match.
Result<std::vector<ResolvedEngine>> validate(const TournamentConfig& config) {
    if (config.mode == TournamentMode::Human) {
        return config_error("human tournaments contain players, not engine executables");
    }
    // A scheduled tournament is exempt from this minimum.
    if (config.engine.size() < 2 && config.format != FormatKind::Scheduled) {
        return config_error("at least two engines are required");
    }

    std::vector<ResolvedEngine> engines;
    std::vector<std::string> names;
    engines.reserve(config.engine.size());
    names.reserve(config.engine.size());
    for (const EngineConfig& entry : config.engine) {
        // Rebuilt for each entry because the span fixes its length when it is made; a context made
        // once before the loop would not see the names added since.
        const EngineResolutionContext context{
            .each = config.each ? &*config.each : nullptr,
            .maxmoves_set = config.maxmoves.has_value(),
            .default_priority = config.resources.priority,
            .earlier_names = names,
        };
        Result<ResolvedEngine> resolved = resolve_engine_entry(entry, context);
        if (!resolved) return fail(resolved.error());
        // Copied before the engine is moved into the list on the next line.
        names.push_back(resolved->name);
        engines.push_back(std::move(*resolved));
    }
    const std::size_t n = engines.size();

    if (Result<void> r = validate_tie_breaks(config); !r) return fail(r.error());
    if (Result<void> r = check_format(config, n); !r) return fail(r.error());
    if (config.concurrency == 0) return config_error("concurrency must be at least 1");

    const ResourcePolicy& resources = config.resources;
    // Zero limits are refused before the comparisons. An engine has at least one thread, so a
    // limit of 0 would otherwise be blamed on the first engine.
    if (resources.max_threads && *resources.max_threads == 0) {
        return config_error("resources.max-threads must be at least 1");
    }
    if (resources.max_memory_mb && *resources.max_memory_mb == 0) {
        return config_error("resources.max-memory-mb must be at least 1");
    }
    if (resources.max_threads) {
        // The limit applies to each engine alone, not to their sum: with a limit of 8, two engines
        // of 6 threads both pass.
        for (const ResolvedEngine& e : engines) {
            if (e.threads > *resources.max_threads) {
                return config_error(fmt::format("engine '{}': resource-threads ({}) exceeds resources.max-threads ({})",
                                                e.name, e.threads, *resources.max_threads));
            }
        }
    }
    if (resources.max_memory_mb) {
        for (const ResolvedEngine& e : engines) {
            // Unset means there was neither an explicit figure nor a usable Hash option. This must
            // come before the comparison, which reads the value.
            if (!e.memory_mb) {
                return config_error(fmt::format(
                    "engine '{}': resource-memory-mb is required when resources.max-memory-mb is set and no Hash "
                    "option can be inferred",
                    e.name));
            }
            // The figure may be the derived one: Hash=256 counts as 320 and exceeds a limit of
            // 300.
            if (*e.memory_mb > *resources.max_memory_mb) {
                return config_error(
                    fmt::format("engine '{}': resource-memory-mb ({}) exceeds resources.max-memory-mb ({})", e.name,
                                *e.memory_mb, *resources.max_memory_mb));
            }
        }
    }
    return engines;
}

// Qualified so that the call reaches the free function and not this member again.
Result<std::vector<ResolvedEngine>> TournamentConfig::validate() const { return vantorelle::validate(*this); }

}  // namespace vantorelle
