#pragma once
// The run's game records: every finished game appended to a PGN file and,
// on request, its final position to an EPD file.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/game_result.hpp"
#include "pgn/game_record.hpp"

namespace vantorelle {

// The run's PGN settings, built once when the run starts.
struct PgnContext {
    struct SideFlags {
        bool white = false;
        bool black = false;
        bool operator==(const SideFlags&) const = default;
    };

    std::string event = "Vantorelle tournament";
    std::string site = "?";
    // Per side of the game being written: the engine playing it reports
    // scores from White's point of view.
    SideFlags whitepov;
    bool pgn_pv = false;  // write principal variations in move comments

    bool operator==(const PgnContext&) const = default;
};

// "1-0", "0-1", "1/2-1/2", "*".
std::string_view pgn_result_text(GameOutcome outcome);

// The Termination tag value of a reason, or nothing when the tag is left out.
std::optional<std::string_view> pgn_termination_tag(Termination reason);

// A tag value made safe to write between double quotes: every control
// character becomes a blank (no engine or operator text may break a tag line),
// then backslashes are doubled and double quotes get a backslash.
std::string escape_pgn_tag_value(std::string_view text);

// The local calendar date of a moment as "%Y.%m.%d".
std::string pgn_local_date(std::chrono::system_clock::time_point when);

// The PGN text of one game: tags, empty line, wrapped movetext ending with the
// end-of-game comment and the result, empty line. The Date tag is today's
// local date, or `date` as given.
std::string format_pgn_game(const PgnContext& ctx, const GameRecord& record);
std::string format_pgn_game(const PgnContext& ctx, const GameRecord& record, std::string_view date);

// Adds a token to the current movetext line, moving the line to `output` when
// the token would carry it past 80 bytes. A token longer than 80 bytes is
// added piece by piece between its blanks; a piece without blanks is never split.
void wrap_pgn_movetext(std::string& output, std::string& line, std::string_view token);

// Appends the game to a PGN file, creating the file and its folders when
// missing. Failures are Io errors.
Result<void> append_pgn_game(const std::filesystem::path& path, const PgnContext& ctx, const GameRecord& record);
Result<void> append_pgn_game(const std::filesystem::path& path, const PgnContext& ctx, const GameRecord& record,
                             std::string_view date);

// Appends one EPD line for the game's final position:
// `<4 FEN fields> c0 "<result> <end-of-game text>";`.
Result<void> append_epd_position(const std::filesystem::path& path, const GameRecord& record);

}  // namespace vantorelle
