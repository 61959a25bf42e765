// What the game loop costs per ply on top of talking to the engines: 1,000
// games of up to 100 plies between two fake engines that answer at once,
// published on a bus without a store, against the same two UCI drivers
// sending the same positions and limits in a plain loop (the floor). Each
// game and its floor run back to back so both meet the same machine load.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "chess/movegen.hpp"
#include "engine/uci.hpp"
#include "events/bus.hpp"
#include "runner/game_loop.hpp"
#include "util/random.hpp"

namespace {

using namespace vantorelle;
using Clock = std::chrono::steady_clock;

const std::string kFakeEngine = VT_TOOLS_BIN_DIR "/fake-engine/fake-engine";
constexpr int kGames = 1000;

ResolvedEngine fake(std::string name, std::string seed) {
    ResolvedEngine e;
    e.name = std::move(name);
    e.cmd = kFakeEngine;
    e.args = {"--protocol", "uci", "--seed", std::move(seed)};
    e.tc = TimeControl::increment({{std::nullopt, 600000, 1000}});
    return e;
}

// A few random plies so that the games differ.
Game opening(std::uint64_t game) {
    Game g = Game::startpos();
    SeededRng rng(game);
    for (int i = 0; i < 4; ++i) {
        const auto moves = legal_moves(g.position());
        g.play(moves[static_cast<std::size_t>(rng.below(moves.size()))]);
    }
    return g;
}

// Records what the loop asked, so the floor can ask the same.
class Recording final : public EngineDriver {
public:
    explicit Recording(EngineDriver& inner) : inner_(inner) {}
    const std::string& name() const override { return inner_.name(); }
    Result<void> start() override { return inner_.start(); }
    Result<void> new_game(bool chess960) override { return inner_.new_game(chess960); }
    SearchResult search(const SearchPosition& p, const SearchLimits& l, const SearchBudget& b) override {
        asked.push_back({p, l, b});
        return inner_.search(p, l, b);
    }
    void game_over() override { inner_.game_over(); }
    void quit() override { inner_.quit(); }
    bool is_running() override { return inner_.is_running(); }
    Result<void> set_affinity(std::span<const std::size_t> cpus) override { return inner_.set_affinity(cpus); }

    struct Asked {
        SearchPosition position;
        SearchLimits limits;
        SearchBudget budget;
    };
    std::vector<Asked> asked;

private:
    EngineDriver& inner_;
};

double g_loop_us = 0, g_floor_us = 0;
std::uint64_t g_plies = 0;

void BM_GameLoopPerPly(benchmark::State& state) {
    if (!std::filesystem::exists(kFakeEngine)) {
        state.SkipWithError("fake engine not built");
        return;
    }
    const ResolvedEngine we = fake("A", "1");
    const ResolvedEngine be = fake("B", "2");
    UciEngine white(we), black(be);
    if (!white.start() || !black.start()) {
        state.SkipWithError("cannot start the fake engine");
        return;
    }
    auto bus = EventBus::create();
    GameSetup setup;
    setup.maxmoves = 52;  // 100 plies after the 4 opening plies
    Clock::duration loop_time{}, floor_time{};
    std::uint64_t plies = 0, searches = 0;
    std::uint64_t game = 0;
    for (auto _ : state) {
        ++game;
        setup.game = game;
        Recording w(white), b(black);
        Game g = opening(game);
        const auto t0 = Clock::now();
        const auto played = play_game(setup, g, GamePlayer{we, w}, GamePlayer{be, b}, std::nullopt, nullptr, *bus);
        const auto t1 = Clock::now();
        if (!played) {
            state.SkipWithError("game failed");
            break;
        }
        // The floor: the same searches, straight to the drivers.
        white.new_game(false);
        black.new_game(false);
        const auto t2 = Clock::now();
        std::size_t wi = 0, bi = 0;
        for (std::size_t i = 0; i < w.asked.size() + b.asked.size(); ++i) {
            const bool white_turn = wi < w.asked.size() && (bi >= b.asked.size() ||
                                                             w.asked[wi].position.moves.size() <
                                                                 b.asked[bi].position.moves.size());
            auto& a = white_turn ? w.asked[wi++] : b.asked[bi++];
            (void)(white_turn ? white : black).search(a.position, a.limits, a.budget);
        }
        const auto t3 = Clock::now();
        white.game_over();
        black.game_over();
        loop_time += t1 - t0;
        floor_time += t3 - t2;
        plies += played->record.moves.size() - 4;
        searches += w.asked.size() + b.asked.size();
    }
    white.quit();
    black.quit();
    g_plies = plies;
    g_loop_us = std::chrono::duration<double, std::micro>(loop_time).count() / static_cast<double>(searches);
    g_floor_us = std::chrono::duration<double, std::micro>(floor_time).count() / static_cast<double>(searches);
    state.counters["loop_us_per_ply"] = g_loop_us;
    state.counters["floor_us_per_ply"] = g_floor_us;
    state.counters["ratio"] = g_floor_us > 0 ? g_loop_us / g_floor_us : 0;
}

BENCHMARK(BM_GameLoopPerPly)->Iterations(kGames)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (g_plies > 0) {
        std::printf("Game loop, %d games, %llu searched plies, fake engines answering at once:\n", kGames,
                    static_cast<unsigned long long>(g_plies));
        std::printf("  play_game on a bus        %8.1f us per ply\n", g_loop_us);
        std::printf("  UCI drivers alone (floor) %8.1f us per ply\n", g_floor_us);
        std::printf("  ratio %.2f (target 1.3 or less); the loop's own cost %.1f us per ply\n",
                    g_floor_us > 0 ? g_loop_us / g_floor_us : 0, g_loop_us - g_floor_us);
    }
    return 0;
}
