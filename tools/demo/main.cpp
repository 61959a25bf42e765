// vantorelle-demo FILE: reads a tournament file, validates it, starts each
// engine once to learn its name and options, and prints the first batch of
// planned games with their openings.

#include <fstream>
#include <iostream>
#include <sstream>

#include <fmt/format.h>

#include "clock/time_control.hpp"
#include "config/tournament_config.hpp"
#include "engine/probe.hpp"
#include "schedule/scheduler.hpp"
#include "validation/validate.hpp"

using namespace vantorelle;

namespace {

// Returns 1 so that main can print the message and leave in a single return statement.
int fail_with(const std::string& message) {
    std::cerr << "error: " << message << '\n';
    return 1;
}

}  // namespace

// Each stage needs the result of the one before: text, configuration, validated engines,
// scheduler, first batch. Wrong usage returns 2, a failed stage 1, and an empty plan still counts
// as success.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: vantorelle-demo TOURNAMENT.toml\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    // errno must be read here, before another library call can change it.
    if (!in) return fail_with(fmt::format("could not load {}: {}", argv[1], CoreError::io(errno).message()));
    std::stringstream text;
    text << in.rdbuf();

    auto config = TournamentConfig::from_toml(text.str());
    if (!config) return fail_with(fmt::format("could not load {}: {}", argv[1], config.error().message()));
    auto engines = config->validate();
    if (!engines) return fail_with(fmt::format("invalid configuration: {}", engines.error().message()));

    fmt::print("{} — {} engines, format {}\n\n", config->event.value_or("Vantorelle tournament"), engines->size(),
               to_word(config->format));
    for (const auto& e : *engines) {
        auto info = probe_resolved_engine(e);
        if (!info) return fail_with(info.error().message());
        fmt::print("  {:<12} {:<5} {:<28} {} options, time control {}\n", e.name, info->protocol, info->name,
                   info->options.size(), format_time_control_tag(e.tc));
    }

    // Without a seed in the file, 0 is used, so repeated runs hand the scheduler the same seed.
    auto scheduler = Scheduler::from_config(*config, *engines, config->seed.value_or(0));
    if (!scheduler) return fail_with(scheduler.error().message());
    auto batch = scheduler->next_games({});
    if (!batch) return fail_with(batch.error().message());
    // Two layers are checked: the outer one holds an error, the inner one is empty when there are
    // no games. Hence the double dereference in the loop.
    if (!*batch) {
        fmt::print("\nnothing to play\n");
        return 0;
    }
    const auto& names = scheduler->participant_names();
    fmt::print("\nfirst batch: {} games\n", (*batch)->size());
    for (const auto& g : **batch) {
        // A FEN is preferred over the move line, and the fixed text is for games that have
        // neither.
        fmt::print("  game {:>3}  round {:>2}  {:<12} - {:<12} {}\n", g.game, g.round, names[g.white], names[g.black],
                   g.opening.fen.value_or(g.opening.san_line.value_or("start position")));
    }
    return 0;
}
