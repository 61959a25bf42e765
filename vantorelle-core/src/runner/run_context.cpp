/*
 * Turns a configuration, plus whatever an event log already holds, into a filled RunContext or the
 * first error met. A new run goes through the same steps as a resumed one, just with nothing
 * logged. The checks come first and the context is filled afterwards, so a failure leaves no
 * half-built run behind. The engine list and the configuration are moved in last, because the name
 * check and the seed choice still read them.
 */
#include "runner/run_context.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "validation/validate.hpp"

namespace vantorelle {
namespace {

// A clock set before 1970 gives a negative count, which the cast would wrap to a huge number.
std::uint64_t seed_from_clock(const WallClock& clock) {
    const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(clock().time_since_epoch());
    return since_epoch.count() < 0 ? 0 : static_cast<std::uint64_t>(since_epoch.count());
}

}  // namespace

Result<RunContext> RunContext::create(TournamentConfig config, const WallClock& clock) {
    return resume(std::move(config), std::nullopt, 0, {}, {}, {}, clock);
}

Result<RunContext> RunContext::resume(TournamentConfig config, std::optional<std::uint64_t> seed,
                                      std::uint64_t first_seq, std::map<std::uint64_t, LoggedResult> logged_results,
                                      const std::vector<LoggedBye>& logged_byes,
                                      const std::vector<LoggedWithdrawal>& withdrawals, const WallClock& clock) {
    auto engines = validate(config);
    if (!engines) return fail(std::move(engines.error()));
    // The bye's points go into required float fields of the log and into the
    // standings; a NaN or infinity there cannot be written or ranked.
    if (!std::isfinite(config.swiss_bye)) return fail(CoreError::config("swiss-bye must be a finite number"));
    // Workers look up withdrawals by engine name, so one stored under an unknown name would never
    // be found and the engine would play on.
    for (const auto& w : withdrawals) {
        const bool known =
            std::any_of(engines->begin(), engines->end(), [&](const ResolvedEngine& e) { return e.name == w.engine; });
        if (!known) {
            return fail(CoreError::config(
                fmt::format("the event log withdraws '{}', but that engine is not in the configuration", w.engine)));
        }
    }

    RunContext ctx;
    // The tests ask whether a seed is present, not whether it is nonzero: a given seed of 0 is
    // used as it is.
    ctx.seed = seed ? *seed : config.seed ? *config.seed : seed_from_clock(clock);
    ctx.bus = std::make_shared<EventBus>(first_seq);
    ctx.logged_results = std::move(logged_results);
    for (const auto& b : logged_byes) ctx.logged_byes[{b.round, b.participant}] = b.points;
    for (const auto& w : withdrawals) ctx.control.withdraw(w.engine, w.reason);
    ctx.engines = std::move(*engines);
    ctx.config = std::move(config);
    return ctx;
}

}  // namespace vantorelle
