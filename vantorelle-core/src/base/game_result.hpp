#pragma once
// Colours, outcomes and game-end reasons with their record words, and the
// result of one game.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantorelle {

enum class Color : std::uint8_t { White, Black };

constexpr Color opposite(Color c) { return c == Color::White ? Color::Black : Color::White; }

enum class GameOutcome : std::uint8_t { WhiteWins, BlackWins, Draw, Unterminated };

// Fixed order: the records and the event log rely on it.
enum class Termination : std::uint8_t {
    Checkmate,
    Stalemate,
    Repetition,
    FiftyMoveRule,
    SeventyFiveMoveRule,
    FivefoldRepetition,
    InsufficientMaterial,
    DrawAgreement,
    DrawAdjudication,
    ResignAdjudication,
    Resignation,
    TbAdjudication,
    MaxMoves,
    TimeForfeit,
    TimeForfeitDraw,
    IllegalMove,
    ProtocolViolation,
    EngineCrash,
    EngineStall,
    OperatorDecision,
    Voided,
    Unterminated,
};

inline constexpr std::size_t kTerminationCount = 22;

// Record words ("white", "white_wins", "fifty_move_rule", ...).
std::string_view to_word(Color c);
std::string_view to_word(GameOutcome o);
std::string_view to_word(Termination t);

std::optional<Color> color_from_word(std::string_view w);
std::optional<GameOutcome> game_outcome_from_word(std::string_view w);
std::optional<Termination> termination_from_word(std::string_view w);

// All values in their fixed order, for listing and iteration.
const std::array<Termination, kTerminationCount>& all_terminations();

struct GameResult {
    GameOutcome outcome = GameOutcome::Unterminated;
    Termination reason = Termination::Unterminated;
    std::optional<Color> loser_at_fault;
    std::optional<std::string> detail;

    bool operator==(const GameResult&) const = default;
};


}  // namespace vantorelle
