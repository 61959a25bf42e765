// Principal-variation lines from real engine output, checked move by move by
// two outside move generators (run with node from the build tree).

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/resolved_engine.hpp"
#include "engine/process.hpp"
#include "session/pv_line.hpp"
#include "support/scratch_dir.hpp"

namespace vantorelle {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

struct Probe {
    std::string fen;
    bool chess960 = false;
    std::string pv;  // empty: ask the engine
};

// One engine process answers every probe: the last variation it reports
// searching a position to a small depth.
class EngineLines {
public:
    // A failed spawn or a missing "uciok" leaves process_ empty instead of throwing. pv() then
    // returns an empty string, and the test reports that there was no variation.
    EngineLines() {
        ResolvedEngine e;
        e.name = "stockfish";
        e.cmd = std::string(VT_GAMES_DIR) + "/stockfish";
        if (auto spawned = EngineProcess::spawn(e, std::nullopt)) process_ = std::move(*spawned);
        if (!process_) return;
        process_->write_line("uci");
        if (!until("uciok", nullptr)) process_.reset();
        // One thread keeps a fixed-depth search repeatable; with several, the variation can differ
        // from run to run.
        if (process_) process_->write_line("setoption name Threads value 1");
    }
    ~EngineLines() {
        if (process_) process_->write_line("quit");
    }

    // The Chess960 option is sent for every probe because the process is shared and would
    // otherwise keep the last probe's setting. It has to come before the position, whose castling
    // rights are read under it.
    std::string pv(const std::string& fen, bool chess960) {
        if (!process_) return {};
        process_->write_line(std::string("setoption name UCI_Chess960 value ") + (chess960 ? "true" : "false"));
        process_->write_line("ucinewgame");
        process_->write_line("isready");
        // Waiting for "readyok" means the engine has taken in the option and the new game, and it
        // uses up earlier output, so the next wait sees only this search.
        if (!until("readyok", nullptr)) return {};
        std::string pv;
        process_->write_line("position fen " + fen);
        process_->write_line("go depth 12");
        if (!until("bestmove", &pv)) return {};
        return pv;
    }

private:
    // The 20 seconds cover the whole wait, not each line, so an engine that keeps printing cannot
    // extend it. False means that no further line came in time.
    bool until(std::string_view prefix, std::string* pv) {
        const auto deadline = EngineProcess::Clock::now() + seconds(20);
        while (true) {
            auto line = process_->recv_line_until(deadline);
            if (!line) return false;
            if (pv) {
                // The spaces around "pv" keep "multipv" from matching. "info depth 12 multipv 1 pv
                // e2e4 e7e5" gives "e2e4 e7e5". Each match overwrites the last, so the deepest
                // report before "bestmove" remains.
                if (auto at = line->text.find(" pv "); at != std::string::npos) *pv = line->text.substr(at + 4);
            }
            if (line->text.starts_with(prefix)) return true;
        }
    }

    std::optional<EngineProcess> process_;
};

// Nothing is escaped. That holds because SAN, FEN and UCI text has no quotes or backslashes.
std::string json_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ",\"" : "\"") + items[i] + "\"";
    return out + "]";
}

TEST(PvLineOracle, EngineVariationsReplayIdentically) {
    const fs::path oracle = fs::path(VT_PV_ORACLE_DIR);
    if (std::string(VT_NODE).empty() || !fs::exists(oracle / "node_modules/chess.js/package.json") ||
        !fs::exists(oracle / "node_modules/chessops/package.json")) {
        GTEST_SKIP() << "node or the npm packages chess.js and chessops are not installed in " << oracle
                     << " (npm missing or offline when the build was configured)";
    }
    if (!fs::exists(fs::path(VT_GAMES_DIR) / "stockfish")) GTEST_SKIP() << "stockfish is not installed";

    const std::vector<Probe> probes = {
        // Engine lines: castling soon, an en-passant capture on the board,
        // a promotion, Black to move late in the game, Chess960.
        {"r1bqk2r/pppp1ppp/2n2n2/2b1p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4", false, ""},
        {"rnbqkbnr/ppp2ppp/8/3pP3/8/8/PPPP1PPP/RNBQKBNR w KQkq d6 0 3", false, ""},
        {"8/5P2/8/8/8/2k5/8/4K3 w - - 0 60", false, ""},
        {"r1bq1rk1/ppp2ppp/2np1n2/2b1p3/2B1P3/2NP1N2/PPP2PPP/R1BQ1RK1 b - - 0 12", false, ""},
        {"bqnbrkrn/pppppppp/8/8/8/8/PPPPPPPP/BQNBRKRN w GEge - 0 1", true, ""},
        {"nrkbbrqn/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/NRKBBRQN w FBfb - 0 2", true, ""},
        // Fixed lines for what an engine may not choose to play.
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false, "e2e4 d7d5 e4e5 f7f5 e5f6 g8f6"},
        {"rnbqk2r/pppp1ppp/5n2/2b1p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4", false, "e1g1 e8g8 d2d3"},
        {"rnbqk2r/pppp1ppp/5n2/2b1p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w HAha - 4 4", true, "e1h1 e8h8"},
        {"8/P6k/8/8/8/8/6Kp/8 w - - 0 50", false, "a7a8n h2h1q a8b6"},
        {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 12", false, "g8f6 b1c3 x9x9"},
    };
    test_support::ScratchDir dir("vt-pv-oracle");
    const fs::path input = dir.path() / "lines.jsonl";
    std::ofstream out(input);
    EngineLines engine;
    for (const Probe& p : probes) {
        const std::string pv = p.pv.empty() ? engine.pv(p.fen, p.chess960) : p.pv;
        SCOPED_TRACE(p.fen);
        ASSERT_FALSE(pv.empty()) << "no variation from the engine";
        auto line = build_pv_line(p.fen, pv, p.chess960);
        ASSERT_TRUE(line) << pv;
        // The variation is written as given, even where the builder stopped early, as at "x9x9".
        // The checker thus gets the full input next to the shortened result.
        out << "{\"fen\":\"" << p.fen << "\",\"chess960\":" << (p.chess960 ? "true" : "false") << ",\"pv\":\"" << pv
            << "\",\"tokens\":" << json_list(line->tokens) << ",\"fens\":" << json_list(line->fens)
            << ",\"ucis\":" << json_list(line->ucis) << "}\n";
    }
    // Closing flushes the buffer. Without it the child process could read a file that lacks its
    // last lines.
    out.close();

    // Standard error is joined to the output, so a script failure appears in the report that the
    // checks below print.
    const std::string command =
        std::string(VT_NODE) + " '" + (oracle / "pv_oracle.mjs").string() + "' '" + input.string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string report;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) report += buffer;
    const int status = ::pclose(pipe);
    EXPECT_EQ(status, 0) << report;
    // The count must match too: 11 probes need exactly "ok 11", so a skipped line or a stray
    // warning fails the test even when the exit status is 0.
    EXPECT_EQ(report, "ok " + std::to_string(probes.size()) + "\n");
}

}  // namespace
}  // namespace vantorelle
