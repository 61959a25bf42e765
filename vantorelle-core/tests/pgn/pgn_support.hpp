/*
 * Turns UCI moves into a GameRecord and turns written PGN back into moves by two separate roads,
 * so that a test can compare what went in with what came out. The outside road runs a child
 * process on a file, leaves its output in a work folder and yields UCI moves, the counterpart of
 * uci_moves_of. The other road parses text in memory and yields tags, SANs, result and final FEN.
 * Both report trouble in the struct they return instead of failing the test, so callers must check
 * ran and errors, or error, before using the rest.
 */
#pragma once
// Helpers shared by the PGN tests: records built by really playing the moves,
// scratch folders, the outside reader and a small reader of our own movetext.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"

#include "chess/game.hpp"
#include "pgn/game_record.hpp"

// POSIX leaves this declaration to the program; it hands our environment to the child process.
extern char** environ;

namespace vantorelle::pgn_test {

// A record whose moves were played through `Game`, so the SAN and the final
// FEN are real. Every move gets `ms_used` 0, no eval, not book; adjust after.
inline GameRecord played_record(const std::vector<std::string>& uci_moves,
                                const std::optional<std::string>& start_fen = std::nullopt, bool chess960 = false) {
    auto game = start_fen ? Game::from_fen(*start_fen, chess960) : Result<Game>(Game::startpos());
    EXPECT_TRUE(game.has_value()) << (start_fen ? *start_fen : "");
    GameRecord r;
    r.white = "White Engine";
    r.black = "Black Engine";
    r.white_time_control = TimeControl::increment({TimeControlSession{std::nullopt, 60000, 1000}});
    r.black_time_control = r.white_time_control;
    r.start_fen = start_fen;
    r.chess960 = chess960;
    r.setup.round = 1;
    r.setup.game = 1;
    for (const auto& text : uci_moves) {
        MoveRecord m;
        m.side = game->side_to_move();
        auto move = game->parse_uci_move(text);
        EXPECT_TRUE(move.has_value()) << text;
        // An illegal move has already failed the test, so the record simply ends with the moves
        // played before it.
        if (!move) break;
        m.uci = game->uci_text(*move);
        m.san = game->play(*move);
        m.ply = static_cast<std::uint32_t>(r.moves.size() + 1);
        r.moves.push_back(m);
    }
    r.final_fen = game->fen();
    return r;
}

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string, the
// same as an empty file.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A scratch folder of our own, removed at the end of the test.
class ScratchDir : public test_support::ScratchDir {
public:
    ScratchDir() : test_support::ScratchDir("vt-pgn") {}
};

inline std::filesystem::path pgn_extract_program() { return std::filesystem::path(VT_GAMES_DIR) / "pgn-extract"; }

struct ExtractedGames {
    // True when the program ended by itself, whatever its exit code; false when it could not be
    // started or was killed by a signal.
    bool ran = false;
    std::string errors;                           // everything written to standard error
    // A game without moves still has its own empty list, which keeps the indexes in step with the
    // games in the file.
    std::vector<std::vector<std::string>> moves;  // UCI moves of each game read
};

// Reads a PGN file with the outside reader, which reports problems on
// standard error but exits 0 regardless.
inline ExtractedGames run_pgn_extract(const std::filesystem::path& pgn, const std::filesystem::path& work) {
    ExtractedGames out;
    const auto out_path = work / "extract.out";
    const auto err_path = work / "extract.err";
    const std::string program = pgn_extract_program().string();
    const std::string input = pgn.string();
    // Comments, NAGs and variations are left out and the line width is large, so that the output
    // is little more than tags, moves and results.
    std::vector<std::string> args = {program, "-s", "-Wuci", "-C", "-N", "-V", "-w100000", input};
    std::vector<char*> argv;
    // These pointers refer to the strings in args, which must stay unchanged until the spawn. The
    // list has to end with a null pointer.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    // Errors come back as the return value, not through errno.
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return out;
    int status = 0;
    // A signal can interrupt the wait, so it is repeated until the child has really ended and its
    // output files are complete.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    out.ran = WIFEXITED(status);
    out.errors = read_file(err_path);
    std::istringstream text(read_file(out_path));
    std::string line;
    while (std::getline(text, line)) {
        // The blank after Event matters: without it an "[EventDate" tag would open a second game.
        if (line.rfind("[Event ", 0) == 0) {
            out.moves.emplace_back();
            continue;
        }
        if (line.empty() || line.front() == '[' || out.moves.empty()) continue;
        std::istringstream words(line);
        std::string w;
        while (words >> w) {
            if (w == "1-0" || w == "0-1" || w == "1/2-1/2" || w == "*") continue;
            // It writes a White promotion piece in upper case (a7a8Q).
            for (char& c : w) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            out.moves.back().push_back(w);
        }
    }
    return out;
}

inline std::vector<std::string> uci_moves_of(const GameRecord& r) {
    std::vector<std::string> out;
    for (const auto& m : r.moves) out.push_back(m.uci);
    return out;
}

// Our own reading of one written game: the tags, then every SAN of the
// movetext replayed from the FEN tag with the Variant tag's rules.
struct ReplayedGame {
    std::vector<std::pair<std::string, std::string>> tags;
    std::vector<std::string> sans;
    std::string result;
    std::string final_fen;
    std::string error;  // empty when every move replayed
};

inline std::string unescape_tag_value(std::string_view v) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '\\' && i + 1 < v.size()) ++i;
        out += v[i];
    }
    return out;
}

// Splits the text into tags and movetext first, because the FEN and Variant tags decide the start
// position before any move can be played. Stops at the first problem, leaving in the struct what
// was read up to then.
inline ReplayedGame replay_pgn_game(std::string_view text) {
    ReplayedGame g;
    std::size_t pos = 0;
    std::string movetext;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        // A line that starts with '[' counts as a tag wherever it stands, so a wrapped movetext
        // line must not begin with one.
        if (!line.empty() && line.front() == '[') {
            const auto blank = line.find(' ');
            const auto open = line.find('"');
            // Searching from the end keeps escaped quotes inside the value: [White "Quote \"Q\""]
            // yields Quote "Q" after unescaping. A line with just one quote is caught by close <=
            // open.
            const auto close = line.rfind('"');
            if (blank == std::string_view::npos || open == std::string_view::npos || close <= open) {
                g.error = "bad tag line: " + std::string(line);
                return g;
            }
            g.tags.emplace_back(std::string(line.substr(1, blank - 1)),
                                unescape_tag_value(line.substr(open + 1, close - open - 1)));
        } else {
            movetext += line;
            // The line break is put back so that the last word of one line does not join the first
            // word of the next.
            movetext += '\n';
        }
    }
    std::optional<std::string> fen;
    bool chess960 = false;
    for (const auto& [name, value] : g.tags) {
        if (name == "FEN") fen = value;
        if (name == "Variant") chess960 = value == "Fischerandom";
    }
    auto game = fen ? Game::from_fen(*fen, chess960) : Result<Game>(Game::startpos());
    if (!game) {
        g.error = game.error().message();
        return g;
    }
    std::size_t i = 0;
    while (i < movetext.size()) {
        const char c = movetext[i];
        if (c == ' ' || c == '\n') {
            ++i;
            continue;
        }
        if (c == '{') {
            // Comments do not nest: the first '}' closes, and whatever follows is read as moves.
            const auto close = movetext.find('}', i);
            if (close == std::string::npos) {
                g.error = "unclosed comment";
                return g;
            }
            i = close + 1;
            continue;
        }
        std::size_t end = i;
        while (end < movetext.size() && movetext[end] != ' ' && movetext[end] != '\n' && movetext[end] != '{') ++end;
        std::string word = movetext.substr(i, end - i);
        i = end;
        if (word == "1-0" || word == "0-1" || word == "1/2-1/2" || word == "*") {
            // Reading goes on after a result, so stray words behind it would still be played and
            // reported.
            g.result = word;
            continue;
        }
        const auto dot = word.find_last_of('.');
        if (dot != std::string::npos) {
            // "12.Nf3" leaves "Nf3", while "12..." standing alone leaves nothing and is skipped.
            word = word.substr(dot + 1);  // "12." or "12..." before the move, here or alone
            if (word.empty()) continue;
        }
        auto san = game->play_text(word);
        if (!san) {
            g.error = san.error().message();
            return g;
        }
        // Stores the text handed back by the game, not the word from the file.
        g.sans.push_back(*san);
    }
    g.final_fen = game->fen();
    return g;
}

}  // namespace vantorelle::pgn_test
