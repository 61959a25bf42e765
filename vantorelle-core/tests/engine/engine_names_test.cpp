// Engine errors name the engine as the tournament shows it (its display name
// after resolution), whichever path started it, never by its program file.
// The engines come from a tournament file, as in a run.

#include <string>
#include <vector>

#include "config/tournament_config.hpp"
#include "engine/cecp.hpp"
#include "engine/genfens.hpp"
#include "engine/probe.hpp"
#include "engine/uci.hpp"
#include "process_support.hpp"
#include "validation/validate.hpp"

namespace vantorelle {
namespace {

using namespace testing_support;

std::vector<ResolvedEngine> engines_of(const std::string& toml) {
    auto config = TournamentConfig::from_toml(toml);
    EXPECT_TRUE(config) << config.error().message();
    if (!config) return {};
    auto engines = validate(*config);
    EXPECT_TRUE(engines) << engines.error().message();
    return engines ? *engines : std::vector<ResolvedEngine>{};
}

TEST(EngineErrorNames, AMissingProgramIsReportedUnderItsDisplayName) {
    // Two entries of the same name: the second is told apart by resolution.
    const auto engines = engines_of(R"(
[[engine]]
name = "Toga"
cmd = "vt-no-such-engine"
tc = "40/60"
[[engine]]
name = "Toga"
cmd = "vt-no-such-engine"
tc = "40/60"
)");
    ASSERT_EQ(engines.size(), 2u);
    ASSERT_EQ(engines[1].name, "Toga#2");

    using Start = std::function<std::optional<CoreError>(const ResolvedEngine&)>;
    const auto error_of = [](auto result) { return result ? std::nullopt : std::optional(result.error()); };
    const std::pair<const char*, Start> starts[] = {
        {"process", [&](const ResolvedEngine& e) { return error_of(EngineProcess::spawn(e, std::nullopt)); }},
        {"uci driver", [&](const ResolvedEngine& e) { return error_of(UciEngine(e).start()); }},
        {"cecp driver", [&](const ResolvedEngine& e) { return error_of(CecpEngine(e).start()); }},
        {"probe", [&](const ResolvedEngine& e) { return error_of(probe_resolved_engine(e)); }},
        {"genfens", [&](const ResolvedEngine& e) { return error_of(generate_fens_with_engine(e, 3, 42, {})); }},
    };
    for (const auto& e : engines) {
        for (const auto& [label, start] : starts) {
            SCOPED_TRACE(::testing::Message() << e.name << " " << label);
            const auto error = start(e);
            ASSERT_TRUE(error);
            EXPECT_EQ(error->kind(), CoreErrorKind::Engine);
            EXPECT_EQ(error->message(),
                      "engine '" + e.name + "': spawn 'vt-no-such-engine': No such file or directory (os error 2)");
        }
    }
}

TEST(EngineErrorNames, RealEnginesAreReportedUnderTheirDisplayNames) {
    const auto engines = engines_of(fmt::format(R"(
[[engine]]
name = "Fish"
cmd = "{0}/stockfish"
tc = "40/60"
[[engine]]
name = "Fairy"
cmd = "{0}/fairymax"
proto = "uci"
start-timeout = 300
tc = "40/60"
)",
                                                kGames));
    ASSERT_EQ(engines.size(), 2u);
    const ResolvedEngine& fish = engines[0];
    const ResolvedEngine& fairy = engines[1];

    // Probed as configured: the engine's own name where it gives one.
    auto info = probe_resolved_engine(fish);
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_TRUE(info->name.starts_with("Stockfish")) << info->name;
    EXPECT_EQ(info->protocol, "uci");

    // A CECP engine told to speak UCI never answers "uciok".
    auto wrong_protocol = probe_resolved_engine(fairy);
    ASSERT_FALSE(wrong_protocol);
    EXPECT_TRUE(wrong_protocol.error().message().starts_with("engine 'Fairy': ")) << wrong_protocol.error().message();

    // A line sent after the engine has gone.
    VT_SPAWN(process, fish, std::nullopt);
    ASSERT_TRUE(process.write_line("quit"));
    ASSERT_TRUE(process.wait_with_deadline(20s));
    auto write = process.write_line("isready");
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error().message(), "engine 'Fish': write 'isready': Broken pipe (os error 32)");
}

}  // namespace
}  // namespace vantorelle
