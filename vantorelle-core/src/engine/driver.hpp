#pragma once
// The one interface through which games are played with engines, whatever
// protocol they speak, and the records that pass through a search.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>


#include "base/error.hpp"
#include "base/eval_info.hpp"

namespace vantorelle {

class JsonTextWriter;  // json/text.hpp

// The game so far, always from its start position.
struct SearchPosition {
    std::vector<std::string> moves;        // UCI move texts since the start position
    std::optional<std::string> start_fen;  // absent: the standard start position
    bool chess960 = false;

    bool operator==(const SearchPosition&) const = default;
};

// The limits of one move, in the vocabulary of the UCI "go" command.
struct SearchLimits {
    std::optional<std::uint64_t> wtime;  // ms
    std::optional<std::uint64_t> btime;  // ms
    std::optional<std::uint64_t> movetime;  // ms
    std::optional<std::uint64_t> nodes;
    std::optional<std::uint32_t> movestogo;
    std::optional<std::uint32_t> depth;  // plies
    std::uint64_t winc = 0;              // ms; 0 means none
    std::uint64_t binc = 0;              // ms; 0 means none
    std::uint64_t stage = 0;             // the mover's time-control stage (CECP announces a new one)

    bool operator==(const SearchLimits&) const = default;
};

// How long the driver waits for the answer.
struct SearchBudget {
    std::optional<std::uint64_t> budget_ms;  // absent: the engine's time is not limited
    std::uint64_t grace_ms = 0;              // on top of the budget, and the longest silence tolerated

    bool operator==(const SearchBudget&) const = default;
};

struct SearchReply {
    std::optional<EvalInfo> eval;  // absent when the engine reported no score
    std::string best_move;         // as the engine wrote it
    std::optional<std::string> ponder_move;
    std::optional<std::string> info_string;  // the last non-empty "info string" of the search
    std::uint64_t elapsed_ms = 0;  // from sending the search command to reading the answer
    bool draw_offered = false;

    bool operator==(const SearchReply&) const = default;
};

enum class SearchFailureKind : std::uint8_t { Crash = 0, Stall = 1, Protocol = 2, Resigned = 3 };

struct SearchFailure {
    SearchFailureKind kind = SearchFailureKind::Crash;
    std::string message;  // complete and ready to show; empty for Resigned

    bool operator==(const SearchFailure&) const = default;
};

using SearchResult = std::expected<SearchReply, SearchFailure>;

// An option the engine declared.
struct EngineOption {
    std::string name;  // may contain spaces
    std::string type;  // the type word as the driver read it
    std::optional<std::string> default_value;
    std::optional<std::int64_t> min;
    std::optional<std::int64_t> max;
    std::vector<std::string> vars;  // the choices of a choice option

    bool operator==(const EngineOption&) const = default;
};

// {"name","type","default","min","max","vars"} in this order; "default",
// "min" and "max" are left out when absent, "vars" when empty.
void write_json(JsonTextWriter& w, const EngineOption& option);

// One engine as the game loop sees it. A driver is used by one thread at a
// time; releasing it releases its process, which kills the engine.
class EngineDriver {
public:
    virtual ~EngineDriver() = default;

    // The configured name.
    virtual const std::string& name() const = 0;
    // Starts the process and performs the protocol handshake.
    virtual Result<void> start() = 0;
    virtual Result<void> new_game(bool chess960) = 0;
    virtual SearchResult search(const SearchPosition& position, const SearchLimits& limits,
                                const SearchBudget& budget) = 0;
    // Never fails.
    virtual void game_over() = 0;
    // Asks the engine to exit and gives up the process; never fails, and the
    // driver can be started again.
    virtual void quit() = 0;
    // False when no process is held, else whether it has not yet exited.
    virtual bool is_running() = 0;
    virtual Result<void> set_affinity(std::span<const std::size_t> cpus) = 0;

protected:
    EngineDriver() = default;
    EngineDriver(const EngineDriver&) = default;
    EngineDriver& operator=(const EngineDriver&) = default;
    EngineDriver(EngineDriver&&) = default;
    EngineDriver& operator=(EngineDriver&&) = default;
};

}  // namespace vantorelle
