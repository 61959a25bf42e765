#pragma once
// The driver for engines that speak UCI: handshake, options, the "isready"
// barrier, searches with clocks and limits, and pondering.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/eval_info.hpp"
#include "config/resolved_engine.hpp"
#include "engine/driver.hpp"
#include "engine/process.hpp"

namespace vantorelle {

// Reads the text after "option name ". Nothing when it names no option.
std::optional<EngineOption> parse_uci_option(std::string_view declaration);

// "position startpos|fen F [moves …]", always from the game's start position.
std::string uci_position_command(const SearchPosition& position, std::span<const std::string> extra = {});

// "go [ponder] [movetime] [wtime] [btime] [winc] [binc] [movestogo] [depth]
// [nodes]", with "infinite" when nothing bounds a normal search.
std::string uci_go_command(const SearchLimits& limits, bool ponder);

// The search information of one search, gathered from its "info" lines.
class UciSearchInfo {
public:
    // Takes one trimmed engine line; lines other than "info …" are ignored.
    void add_line(std::string_view line);

    // The collected report; nothing until some counted line gave a score.
    std::optional<EvalInfo> eval() const;
    const std::optional<std::string>& info_string() const { return info_string_; }

private:
    EvalInfo eval_;
    bool score_seen_ = false;
    std::optional<std::string> info_string_;
};

class UciEngine final : public EngineDriver {
public:
    using Clock = std::chrono::steady_clock;

    explicit UciEngine(ResolvedEngine engine, std::optional<std::filesystem::path> transcript_path = std::nullopt);
    UciEngine(UciEngine&&) = default;
    UciEngine& operator=(UciEngine&&) = default;
    ~UciEngine() override = default;

    const std::string& name() const override { return engine_.name; }
    Result<void> start() override;
    Result<void> new_game(bool chess960) override;
    SearchResult search(const SearchPosition& position, const SearchLimits& limits,
                        const SearchBudget& budget) override;
    void game_over() override;
    void quit() override;
    bool is_running() override;
    Result<void> set_affinity(std::span<const std::size_t> cpus) override;

    // Sends "setoption name {} value {}".
    Result<void> set_option(std::string_view option, std::string_view value);
    // Sends "isready" and waits for "readyok"; the engine is left running on failure.
    Result<void> sync_ready(Clock::duration timeout);
    // Stops a running ponder search and discards its output up to its
    // "bestmove", waiting at most `limit`. Does nothing without one.
    void stop_ponder(Clock::duration limit);
    // The held process, or "process not started".
    Result<EngineProcess*> process();

    const ResolvedEngine& engine() const { return engine_; }
    const std::vector<EngineOption>& options() const { return options_; }
    const std::optional<std::string>& id_name() const { return id_name_; }
    const std::set<std::string>& declared_names() const { return declared_names_; }
    const std::optional<std::string>& pending_ponder() const { return pending_ponder_; }
    // A stopped search has not answered yet: its "bestmove" must not be taken
    // as the answer to the next "go".
    bool owes_bestmove() const { return owed_bestmove_; }

private:
    CoreError error(std::string detail) const;
    SearchFailure failure(SearchFailureKind kind, std::string message) const;
    // Waits up to the grace for the answer a stopped search still owes.
    std::optional<SearchFailure> settle_owed_bestmove(std::uint64_t grace_ms);
    void start_ponder(const SearchPosition& position, const SearchLimits& limits, const SearchReply& reply);

    ResolvedEngine engine_;
    std::optional<EngineProcess> process_;
    std::vector<EngineOption> options_;
    std::optional<std::string> id_name_;
    std::optional<std::filesystem::path> transcript_path_;
    std::optional<std::string> pending_ponder_;
    std::uint64_t ponder_ply_ = 0;
    std::set<std::string> declared_names_;
    bool owed_bestmove_ = false;
};

}  // namespace vantorelle
