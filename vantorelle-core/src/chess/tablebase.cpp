#include "chess/tablebase.hpp"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <atomic>
#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <tbprobe.h>

#include "chess/movegen.hpp"
#include "util/text.hpp"

namespace vantorelle {
namespace {

// The one process-wide tablebase state.
struct TablebaseState {
    std::mutex lock;
    bool poisoned = false;               // a holder left by an exception
    std::optional<std::string> loaded;  // the path list Fathom was last initialised with
    std::atomic<std::uint64_t> holders{0};  // live initialisations (handles)
};

TablebaseState& state() {
    static TablebaseState s;
    return s;
}

// Holds the lock; marks the state poisoned when left by an exception, since
// Fathom's tables may then be half-loaded.
class Critical {
public:
    explicit Critical(TablebaseState& s) : s_(s), guard_(s.lock), unwinding_(std::uncaught_exceptions()) {}
    ~Critical() {
        if (std::uncaught_exceptions() > unwinding_) s_.poisoned = true;
    }
    Critical(const Critical&) = delete;
    Critical& operator=(const Critical&) = delete;

private:
    TablebaseState& s_;
    std::lock_guard<std::mutex> guard_;
    int unwinding_;
};

// Must be called with the lock held.
bool load(TablebaseState& s, const std::string& path_list) {
    s.loaded.reset();
    if (!tb_init(path_list.c_str())) return false;
    s.loaded = path_list;
    return true;
}

// Counts one initialisation as holding the prober until its last handle goes.
struct Hold {
    Hold() { state().holders.fetch_add(1); }
    ~Hold() { state().holders.fetch_sub(1); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
};

// The directories checked and joined into Fathom's path list.
Result<std::string> checked_path_list(const std::vector<std::string>& paths) {
    std::string joined;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string& configured = paths[i];
        // The system's realpath, so the message carries the system's own
        // error (an empty path is "not found" there, not "invalid").
        int error = EINVAL;  // a NUL byte would cut the path short
        std::filesystem::path canonical;
        if (configured.find('\0') == std::string::npos) {
            if (char* resolved = ::realpath(configured.c_str(), nullptr)) {
                canonical = resolved;
                std::free(resolved);
                error = 0;
            } else {
                error = errno;
            }
        }
        if (error != 0) {
            return fail(CoreError::config(fmt::format("tb path '{}': {}", configured, CoreError::io(error).text())));
        }
        std::error_code ec;
        if (!std::filesystem::is_directory(canonical, ec)) {
            return fail(CoreError::config("tb path is not a directory"));
        }
        const std::string text = canonical.string();
        if (!is_valid_utf8(text)) return fail(CoreError::config("tb path must be UTF-8"));
        if (text.find(':') != std::string::npos) return fail(CoreError::config("tb path contains a path-list separator"));
        if (i) joined += ':';
        joined += text;
    }
    return joined;
}

// Loads `joined` unless it is loaded already; with `unless_held`, leaves the
// prober alone while a handle is alive. Must be called with the lock held.
Result<void> load_checked(TablebaseState& s, const std::string& joined, bool unless_held) {
    if (s.poisoned) return fail(CoreError::config("tablebase lock poisoned"));
    if (unless_held && s.holders.load() > 0) return {};
    // The empty list is never handed to Fathom: re-initialised with the
    // empty text after tables were loaded, it keeps the freed tables
    // reachable and the next probe crashes. An empty list has no tables,
    // so its probes answer none without entering Fathom.
    if (!joined.empty() && s.loaded != joined && !load(s, joined))
        return fail(CoreError::config("tablebase initialization failed"));
    return {};
}

}  // namespace

Result<TablebaseHandle> tablebase_init(const std::vector<std::string>& paths, std::optional<std::uint32_t> pieces) {
    auto joined = checked_path_list(paths);
    if (!joined) return fail(std::move(joined.error()));
    auto& s = state();
    std::shared_ptr<const void> hold;
    {
        Critical guard(s);
        if (auto loaded = load_checked(s, *joined, false); !loaded) return fail(std::move(loaded.error()));
        // Taken under the lock, so a check that sees no holder cannot load
        // between this load and the run's first probe.
        hold = std::make_shared<const Hold>();
    }
    return TablebaseHandle{std::move(*joined), pieces ? std::min<std::uint32_t>(*pieces, 7) : 6, std::move(hold)};
}

Result<void> tablebase_check(const std::vector<std::string>& paths) {
    auto joined = checked_path_list(paths);
    if (!joined) return fail(std::move(joined.error()));
    auto& s = state();
    Critical guard(s);
    return load_checked(s, *joined, true);
}

bool tablebase_held() { return state().holders.load() > 0; }

std::optional<std::string> tablebase_loaded_paths() {
    auto& s = state();
    Critical guard(s);
    return s.loaded;
}

std::optional<GameResult> tablebase_probe(const TablebaseHandle& handle, const Game& game) {
    if (handle.path_list.empty()) return std::nullopt;  // no directories, no tables
    const Position& pos = game.position();
    const auto count = static_cast<unsigned>(popcount(pos.occupied()));
    if (count > handle.pieces || pos.has_castling_rights()) return std::nullopt;
    // Fathom reports a mated side to move as a win; the rules end such games anyway.
    if (!has_legal_move(pos)) return std::nullopt;

    const bool white = pos.side_to_move() == Color::White;
    const auto ep_square = pos.legal_ep_square();
    const unsigned ep = ep_square ? *ep_square : 0;

    unsigned value = TB_RESULT_FAILED;
    {
        auto& s = state();
        Critical guard(s);
        if (s.poisoned) return std::nullopt;
        if (s.loaded != handle.path_list && !load(s, handle.path_list)) return std::nullopt;
        if (TB_LARGEST < count) return std::nullopt;
        const std::uint64_t w = pos.pieces(Color::White);
        const std::uint64_t b = pos.pieces(Color::Black);
        const std::uint64_t k = pos.pieces(PieceKind::King);
        const std::uint64_t q = pos.pieces(PieceKind::Queen);
        const std::uint64_t r = pos.pieces(PieceKind::Rook);
        const std::uint64_t bi = pos.pieces(PieceKind::Bishop);
        const std::uint64_t n = pos.pieces(PieceKind::Knight);
        const std::uint64_t p = pos.pieces(PieceKind::Pawn);
        if (game.halfmove_clock() == 0) {
            value = tb_probe_wdl(w, b, k, q, r, bi, n, p, 0, 0, ep, white);
        } else {
            const unsigned rule50 = std::min<std::uint32_t>(game.halfmove_clock(), 100);
            value = tb_probe_root(w, b, k, q, r, bi, n, p, rule50, 0, ep, white, nullptr);
        }
    }
    if (value == TB_RESULT_FAILED) return std::nullopt;
    GameOutcome outcome;
    switch (TB_GET_WDL(value)) {
        case TB_WIN: outcome = white ? GameOutcome::WhiteWins : GameOutcome::BlackWins; break;
        case TB_LOSS: outcome = white ? GameOutcome::BlackWins : GameOutcome::WhiteWins; break;
        case TB_BLESSED_LOSS:
        case TB_DRAW:
        case TB_CURSED_WIN: outcome = GameOutcome::Draw; break;
        default: return std::nullopt;
    }
    return GameResult{outcome, Termination::TbAdjudication, std::nullopt, std::nullopt};
}

}  // namespace vantorelle
