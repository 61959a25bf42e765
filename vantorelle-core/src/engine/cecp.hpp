#pragma once
// The driver for engines that speak CECP (xboard, protocol version 2):
// feature negotiation, options, the "ping" barrier, the time control in the
// protocol's own terms, and searches on the engine's own board.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/eval_info.hpp"
#include "clock/time_control.hpp"
#include "config/resolved_engine.hpp"
#include "engine/driver.hpp"
#include "engine/process.hpp"

namespace vantorelle {

// One key=value pair of a "feature" line.
struct CecpFeature {
    std::string key;
    std::string value;  // quotes removed

    bool operator==(const CecpFeature&) const = default;
};

// Reads the text after "feature ": space-separated pairs, values optionally
// in double quotes. Pairs without "=" or with an empty key are dropped.
std::vector<CecpFeature> parse_cecp_features(std::string_view text);

// Reads the value of an "option" feature ("Hash -spin 64 1 4096"). Nothing
// when it declares no option.
std::optional<EngineOption> parse_cecp_option(std::string_view declaration);

// The choices of a combo option: its arguments joined and split at "///",
// each trimmed of blanks and of the "*" that marks the default.
std::vector<std::string> collect_cecp_combo_vars(std::span<const std::string_view> arguments);

// "level MOVES BASE INC" for one stage of a time control.
std::string cecp_level_command(const TimeControlSession& stage);

// Whole seconds for "st": the per-move time rounded up.
std::uint64_t cecp_st_seconds(std::uint64_t move_ms);

// The command that announces `stage` of a time control ("level …" with the
// last stage for an index past the end, or "st …"); nothing for an
// unlimited one.
std::optional<std::string> cecp_time_control_command(const TimeControl& tc, std::uint64_t stage);

// One thinking line: depth, score (centipawns), time (centiseconds), nodes
// and the principal variation.
struct CecpThinking {
    std::uint32_t depth = 0;
    std::int32_t score = 0;
    std::uint64_t time_cs = 0;
    std::uint64_t nodes = 0;
    std::optional<std::string> pv;  // absent for a line of exactly four words

    bool operator==(const CecpThinking&) const = default;
};

// Nothing unless the first four words read as depth, score, time and nodes.
std::optional<CecpThinking> parse_cecp_thinking(std::string_view line);

// The evaluation of one search, from its thinking lines.
class CecpSearchInfo {
public:
    // Takes one trimmed line; anything but a thinking line is ignored.
    // Answers whether the line was a thinking line.
    bool add_line(std::string_view line);
    // Nothing until a thinking line was read.
    const std::optional<EvalInfo>& eval() const { return eval_; }

private:
    std::optional<EvalInfo> eval_;
};

class CecpEngine final : public EngineDriver {
public:
    using Clock = std::chrono::steady_clock;

    explicit CecpEngine(ResolvedEngine engine, std::optional<std::filesystem::path> transcript_path = std::nullopt);
    CecpEngine(CecpEngine&&) = default;
    CecpEngine& operator=(CecpEngine&&) = default;
    ~CecpEngine() override = default;

    // The configured name, never the engine's own.
    const std::string& name() const override { return engine_.name; }
    Result<void> start() override;
    Result<void> new_game(bool chess960) override;
    SearchResult search(const SearchPosition& position, const SearchLimits& limits,
                        const SearchBudget& budget) override;
    void game_over() override;
    void quit() override;
    bool is_running() override;
    Result<void> set_affinity(std::span<const std::size_t> cpus) override;

    // The "ping"/"pong" barrier; does nothing for an engine without ping=1.
    Result<void> ping(Clock::duration timeout);
    // Announces `stage` of the configured time control.
    Result<void> send_time_control(std::uint64_t stage);

    const ResolvedEngine& engine() const { return engine_; }
    const std::vector<EngineOption>& options() const { return options_; }
    const std::optional<std::string>& my_name() const { return my_name_; }
    bool ping_feature() const { return ping_feature_; }
    bool setboard_feature() const { return setboard_feature_; }
    bool usermove_feature() const { return usermove_feature_; }
    std::uint64_t moves_sent() const { return moves_sent_; }
    std::uint64_t stage_sent() const { return stage_sent_; }

private:
    CoreError error(std::string detail) const;
    // Acts on one negotiated pair (flags, name, options).
    void take_feature(const CecpFeature& feature);

    ResolvedEngine engine_;
    std::optional<EngineProcess> process_;
    std::vector<EngineOption> options_;
    std::optional<std::string> my_name_;
    std::optional<std::filesystem::path> transcript_path_;
    std::uint64_t moves_sent_ = 0;
    std::uint64_t stage_sent_ = 0;
    std::uint32_t ping_counter_ = 0;
    bool ping_feature_ = false;
    bool setboard_feature_ = false;
    bool usermove_feature_ = false;
    bool st_warning_given_ = false;
};

}  // namespace vantorelle
