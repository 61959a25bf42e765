/*
 * Drives a UCI engine over its pipes: a handshake collects the declared options, then each search
 * sends a position and a "go" and reads lines until "bestmove". When a reply names an expected
 * answer and pondering is on, the engine is left thinking on it, and pending_ponder_ with
 * ponder_ply_ lets the next search either confirm the guess or stop it. A "bestmove" that missed
 * its deadline is noted in owed_bestmove_ and has to be read off before another search is sent, or
 * it would pass for the new answer. The engine must have been started before a game, a search or
 * an option can be sent.
 */
#include "engine/uci.hpp"
#include "engine/text_time.hpp"
#include "util/channel.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace vantorelle {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using engine_detail::after_ms;
using engine_detail::ms;
using engine_detail::parse_number;

std::string join(std::span<const std::string_view> tokens) { return fmt::format("{}", fmt::join(tokens, " ")); }

// A prefix test, so a bare "bestmove" counts too and ends a wait; search then reports it as a
// protocol failure.
bool is_bestmove(std::string_view trimmed) { return trimmed.starts_with("bestmove"); }

// How one deadline-bounded wait for an awaited line ended.
enum class WaitEnd { Found, TimedOut, Closed };

// Reads lines until `awaited` accepts one. Every other line goes to `other`.
// A line that is not the awaited one and arrived after the deadline ends
// the wait as timed out: queued lines are delivered even past the deadline,
// so an engine that floods would otherwise hold the wait open for ever.
template <typename Awaited, typename Other>
WaitEnd wait_for_line(EngineProcess& process, Clock::time_point deadline, Awaited&& awaited, Other&& other) {
    for (;;) {
        auto line = process.recv_line_until(deadline);
        if (!line) return line.error() == RecvError::Closed ? WaitEnd::Closed : WaitEnd::TimedOut;
        const std::string_view text = trim_ascii(line->text);
        if (awaited(text)) return WaitEnd::Found;
        // The line is handed over before its time is checked, so a late "option" line still counts
        // even though it ends the wait.
        other(text);
        if (line->received >= deadline) return WaitEnd::TimedOut;
    }
}

}  // namespace

// ------------------------------------------------------------ option lines

std::optional<EngineOption> parse_uci_option(std::string_view declaration) {
    enum Section { Name, Type, Default, Min, Max, Var };
    const auto tokens = split_ascii_words(declaration);

    // Words before the first keyword form the name, and each keyword redirects the words after it.
    // "Skill Level type spin default 20 min 0 max 20" gives the name "Skill Level", type "spin",
    // default "20" and the limits 0 and 20.
    std::vector<std::string_view> name;
    std::optional<std::vector<std::string_view>> type, default_value, min, max;
    std::vector<std::vector<std::string_view>> vars;

    // Only the first section of each kind counts (every "var" does); the
    // tokens of a repeated section are dropped.
    std::vector<std::string_view> ignored;
    std::vector<std::string_view>* current = &name;
    auto open = [&](std::optional<std::vector<std::string_view>>& section) {
        if (section) {
            ignored.clear();
            current = &ignored;
        } else {
            section.emplace();
            current = &*section;
        }
    };
    // Growing vars may move its elements, but current is pointed at the new one in the same step,
    // so it is not left dangling.
    for (const auto token : tokens) {
        if (token == "type") open(type);
        else if (token == "default") open(default_value);
        else if (token == "min") open(min);
        else if (token == "max") open(max);
        else if (token == "var") current = &vars.emplace_back();
        else current->push_back(token);
    }
    if (name.empty()) return std::nullopt;

    EngineOption option;
    option.name = join(name);
    option.type = type ? join(*type) : "string";
    // A "default" with no words after it gives an empty default, which differs from having no
    // default at all.
    if (default_value) option.default_value = join(*default_value);
    // Limits that are not whole numbers in range are left unset; the option itself is still
    // accepted.
    if (min) option.min = parse_number<std::int64_t>(join(*min));
    if (max) option.max = parse_number<std::int64_t>(join(*max));
    for (const auto& v : vars) option.vars.push_back(join(v));
    return option;
}

// ---------------------------------------------------------------- commands

std::string uci_position_command(const SearchPosition& position, std::span<const std::string> extra) {
    // One played move e2e4 and the extra move e7e5 give "position startpos moves e2e4 e7e5". The
    // extra moves follow the played ones, so a ponder position can be built without changing the
    // game's own list.
    std::string out = position.start_fen ? "position fen " + *position.start_fen : "position startpos";
    if (!position.moves.empty() || !extra.empty()) out += " moves";
    for (const auto& m : position.moves) {
        out += ' ';
        out += m;
    }
    for (const auto& m : extra) {
        out += ' ';
        out += m;
    }
    return out;
}

// The ponder form carries the same limits as a normal search, because a later "ponderhit" makes
// them apply without a second "go".
std::string uci_go_command(const SearchLimits& limits, bool ponder) {
    std::string out = "go";
    if (ponder) out += " ponder";
    if (limits.movetime) out += fmt::format(" movetime {}", *limits.movetime);
    if (limits.wtime) out += fmt::format(" wtime {}", *limits.wtime);
    if (limits.btime) out += fmt::format(" btime {}", *limits.btime);
    if (limits.winc != 0) out += fmt::format(" winc {}", limits.winc);
    if (limits.binc != 0) out += fmt::format(" binc {}", limits.binc);
    if (limits.movestogo) out += fmt::format(" movestogo {}", *limits.movestogo);
    if (limits.depth) out += fmt::format(" depth {}", *limits.depth);
    if (limits.nodes) out += fmt::format(" nodes {}", *limits.nodes);
    // Increments and movestogo alone do not bound a search, so with nothing else set the command
    // becomes "infinite". The engine then runs until search sends "stop".
    const bool bounded = limits.movetime || limits.wtime || limits.btime || limits.depth || limits.nodes;
    if (!ponder && !bounded) out += " infinite";
    return out;
}

// -------------------------------------------------------------- info lines

void UciSearchInfo::add_line(std::string_view line) {
    constexpr std::string_view kString = "info string ";
    // Free text is handled before splitting into words, so a "score" or "pv" inside it is not read
    // as a field. An empty text keeps the previous one.
    if (line.starts_with(kString)) {
        const auto text = trim_ascii(line.substr(kString.size()));
        if (!text.empty()) info_string_ = std::string(text);
        return;
    }
    if (!line.starts_with("info ")) return;

    const auto tokens = split_ascii_words(line.substr(5));
    const std::size_t n = tokens.size();
    // Past the end this gives an empty view, which parse_number rejects, so a cut-off or malformed
    // field leaves the value from an earlier line in place.
    auto next = [&](std::size_t i) -> std::string_view { return i + 1 < n ? tokens[i + 1] : std::string_view{}; };
    // A line without "multipv", or with "multipv 1", speaks of the main line.
    bool counted = true;
    std::size_t i = 0;
    while (i < n) {
        const auto token = tokens[i];
        if (token == "depth") {
            if (auto v = parse_number<std::uint32_t>(next(i))) eval_.depth = v;
            i += 2;
        } else if (token == "seldepth") {
            if (auto v = parse_number<std::uint32_t>(next(i))) eval_.seldepth = v;
            i += 2;
        } else if (token == "nodes") {
            if (auto v = parse_number<std::uint64_t>(next(i))) eval_.nodes = v;
            i += 2;
        } else if (token == "time") {
            if (auto v = parse_number<std::uint64_t>(next(i))) eval_.time_ms = v;
            i += 2;
        } else if (token == "multipv") {
            // Affects the score and pv that stand further right on the line; depth, seldepth,
            // nodes and time are taken whatever the number is.
            counted = next(i) == "1";
            i += 2;
        } else if (token == "score") {
            if (i + 2 >= n) break;  // a score without kind and value ends the line
            const auto kind = tokens[i + 1];
            const auto value = parse_number<std::int32_t>(tokens[i + 2]);
            if (counted && value) {
                // Centipawns and mate exclude each other, so the newer one clears the older:
                // "score cp 35" followed by "score mate 3" leaves just the mate. An unknown kind
                // changes nothing but is still stepped over.
                if (kind == "cp") {
                    eval_.score_cp = value;
                    eval_.mate.reset();
                    score_seen_ = true;
                } else if (kind == "mate") {
                    eval_.mate = value;
                    eval_.score_cp.reset();
                    score_seen_ = true;
                }
            }
            i += 3;
            // The bound marker is skipped and not stored, so a bounded score is kept like an exact
            // one.
            if (i < n && (tokens[i] == "lowerbound" || tokens[i] == "upperbound")) ++i;
        } else if (token == "pv") {
            // The moves run to the end of the line, so nothing after "pv" is read as another
            // field.
            if (counted) eval_.pv = join(std::span(tokens).subspan(i + 1));
            break;
        } else {
            ++i;
        }
    }
}

// Depth or node counts without a score do not make an evaluation; the caller gets nothing until a
// main-line score was read.
std::optional<EvalInfo> UciSearchInfo::eval() const {
    if (!score_seen_) return std::nullopt;
    return eval_;
}

// ------------------------------------------------------------------ driver

UciEngine::UciEngine(ResolvedEngine engine, std::optional<std::filesystem::path> transcript_path)
    : engine_(std::move(engine)), transcript_path_(std::move(transcript_path)) {}

CoreError UciEngine::error(std::string detail) const { return CoreError::engine(engine_.name, std::move(detail)); }

SearchFailure UciEngine::failure(SearchFailureKind kind, std::string message) const {
    return SearchFailure{kind, std::move(message)};
}

// Guards the commands that need a running engine. The pointer is good until process_ is reset or
// replaced, so it should not be kept beyond the call.
Result<EngineProcess*> UciEngine::process() {
    if (!process_) return fail(error("process not started"));
    return &*process_;
}

Result<void> UciEngine::start() {
    // Whatever happens, the driver ends up with the new engine or none.
    auto give_up = [this](CoreError e) {
        process_.reset();
        return fail(std::move(e));
    };
    auto spawned = EngineProcess::spawn(engine_, transcript_path_);
    if (!spawned) return give_up(spawned.error());
    // The handshake runs on this local handle while process_ may still hold the previous engine.
    // An early return destroys the handle, which kills the new child, and give_up drops the old
    // one.
    EngineProcess fresh = std::move(*spawned);

    // A new process starts with a clean slate: nothing pending from the old one.
    pending_ponder_.reset();
    ponder_ply_ = 0;
    owed_bestmove_ = false;
    options_.clear();
    declared_names_.clear();
    id_name_.reset();

    // Init lines go out before "uci", so whatever they print ahead of "uciok" is read by the
    // handshake wait and dropped unless it looks like an id or option line.
    for (const auto& line : engine_.init) {
        if (auto w = fresh.write_line(line); !w) return give_up(w.error());
    }
    if (auto w = fresh.write_line("uci"); !w) return give_up(w.error());
    // One deadline covers the whole handshake; a long list of options does not extend it.
    const auto deadline = after_ms(Clock::now(), engine_.start_timeout);

    const auto end = wait_for_line(
        fresh, deadline, [](std::string_view line) { return line == "uciok"; },
        [this](std::string_view line) {
            constexpr std::string_view kId = "id name ";
            constexpr std::string_view kOption = "option name ";
            if (line.starts_with(kId) && line.size() > kId.size()) {
                id_name_ = std::string(trim_ascii(line.substr(kId.size())));
            } else if (line.starts_with(kOption)) {
                if (auto option = parse_uci_option(line.substr(kOption.size()))) {
                    declared_names_.insert(option->name);
                    options_.push_back(std::move(*option));
                }
            }
        });
    if (end == WaitEnd::TimedOut) return give_up(error("timeout waiting for uciok"));
    if (end == WaitEnd::Closed) return give_up(error("engine exited during handshake"));

    process_.reset();  // an engine still held is released (killed) first
    process_.emplace(std::move(fresh));

    // From here on the new engine is in process_, and a failure returns with it still held.
    if (declared_names_.contains("Ponder")) {
        if (auto r = set_option("Ponder", engine_.ponder ? "true" : "false"); !r) return r;
    }
    // Configured options are sent whether or not the engine declared them, and after the line
    // above, so a configured "Ponder" has the last word.
    for (const auto& [option, value] : engine_.option) {
        if (auto r = set_option(option, option_value_text(value)); !r) return r;
    }
    // Options have no answer of their own; "readyok" shows that the engine has worked through
    // them.
    if (auto r = sync_ready(ms(engine_.start_timeout)); !r) return r;
    return process_->set_priority(engine_.priority);
}

// Success means that the line was written, not that the engine accepted the value.
Result<void> UciEngine::set_option(std::string_view option, std::string_view value) {
    auto p = process();
    if (!p) return fail(p.error());
    if (auto w = (*p)->write_line(fmt::format("setoption name {} value {}", option, value)); !w) {
        return fail(w.error());
    }
    return {};
}

// Reads and drops everything queued ahead of "readyok", so older output cannot leak into the next
// search. On a timeout a late "readyok" stays in the stream, where search ignores it as an
// ordinary line.
Result<void> UciEngine::sync_ready(Clock::duration timeout) {
    auto p = process();
    if (!p) return fail(p.error());
    auto sent = (*p)->write_line("isready");
    if (!sent) return fail(sent.error());
    const auto end = wait_for_line(
        **p, deadline_after(timeout), [](std::string_view line) { return line == "readyok"; },
        [this](std::string_view line) {
            // The late answer of a stopped search may pass by here.
            if (owed_bestmove_ && is_bestmove(line)) owed_bestmove_ = false;
        });
    if (end == WaitEnd::TimedOut) return fail(error("timeout waiting for readyok"));
    if (end == WaitEnd::Closed) return fail(error("engine exited before readyok"));
    return {};
}

// Pondering ends first so that the options and "ucinewgame" do not reach an engine in mid-search.
// "ucinewgame" has no reply, hence the closing sync.
Result<void> UciEngine::new_game(bool chess960) {
    stop_ponder(1s);
    if (chess960 && declared_names_.contains("UCI_Chess960")) {
        if (auto r = set_option("UCI_Chess960", "true"); !r) return r;
    }
    auto p = process();
    if (!p) return fail(p.error());
    if (auto w = (*p)->write_line("ucinewgame"); !w) return fail(w.error());
    return sync_ready(ms(engine_.start_timeout));
}

// The last reply of a game may have left the engine pondering.
void UciEngine::game_over() { stop_ponder(1s); }

void UciEngine::quit() {
    pending_ponder_.reset();
    owed_bestmove_ = false;
    if (!process_) return;
    (void)process_->write_line("quit");
    // A failed "quit" is ignored above, because the wait and the kill end the engine either way.
    if (!process_->wait_with_deadline(2s)) process_->kill_and_reap();
    process_.reset();
}

bool UciEngine::is_running() { return process_ && process_->is_running(); }

Result<void> UciEngine::set_affinity(std::span<const std::size_t> cpus) {
    auto p = process();
    if (!p) return fail(p.error());
    return (*p)->set_affinity(cpus);
}

// Waits for the "bestmove" that answers "stop" and throws it away, since it belongs to a position
// that was not reached. The pending move is cleared first, so even a failed send leaves no guess
// behind. A failed send or ended output is not reported here.
void UciEngine::stop_ponder(Clock::duration limit) {
    if (!pending_ponder_) return;
    pending_ponder_.reset();
    if (!process_) return;
    if (!process_->write_line("stop")) return;
    const auto end = wait_for_line(*process_, deadline_after(limit), is_bestmove, [](std::string_view) {});
    // Past the limit its "bestmove" is still on the way.
    if (end == WaitEnd::TimedOut) owed_bestmove_ = true;
}

// Gives nothing when no answer is owed or the owed one was read off. The caller must have checked
// process_. After a timeout the debt stays, so the next search waits for that answer again before
// sending its own commands.
std::optional<SearchFailure> UciEngine::settle_owed_bestmove(std::uint64_t grace_ms) {
    if (!owed_bestmove_) return std::nullopt;
    const auto end = wait_for_line(*process_, after_ms(Clock::now(), grace_ms), is_bestmove, [](std::string_view) {});
    if (end == WaitEnd::Closed) {
        return failure(SearchFailureKind::Crash, fmt::format("{}: engine exited mid-search", engine_.name));
    }
    if (end == WaitEnd::TimedOut) {
        return failure(SearchFailureKind::Stall,
                       fmt::format("{}: no bestmove after stop of the previous search", engine_.name));
    }
    owed_bestmove_ = false;
    return std::nullopt;
}

SearchResult UciEngine::search(const SearchPosition& position, const SearchLimits& limits,
                               const SearchBudget& budget) {
    const auto not_started = [&] { return failure(SearchFailureKind::Crash, error("process not started").message()); };

    bool ponder_hit = false;
    Clock::time_point sent;
    if (pending_ponder_) {
        const auto& moves = position.moves;
        // The guess holds when the game has grown by exactly the two moves pondered on and the
        // last one matches. After a 10-move position ponder_ply_ is 12; a 12-move game ending in
        // another move is a miss.
        if (!moves.empty() && moves.size() == ponder_ply_ && moves.back() == *pending_ponder_) {
            pending_ponder_.reset();
            if (!process_) return std::unexpected(not_started());
            // The engine already has the position and limits, so this one word replaces both
            // commands. Time is counted from here, which keeps the pondering out of elapsed_ms.
            auto w = process_->write_line("ponderhit");
            if (!w) return std::unexpected(failure(SearchFailureKind::Crash, w.error().message()));
            sent = *w;
            ponder_hit = true;
        } else {
            // A miss stops the old search and falls through to a normal start. If its "bestmove"
            // is late even by this limit, the debt is settled below.
            stop_ponder(std::max<Clock::duration>(ms(engine_.stall_timeout), 1s));
        }
    }

    if (!ponder_hit) {
        if (!process_) return std::unexpected(not_started());
        // Must come before the new commands: a leftover "bestmove" read after them could not be
        // told apart from the new answer.
        if (auto owed = settle_owed_bestmove(budget.grace_ms)) return std::unexpected(std::move(*owed));
        // The second pass overwrites sent, so the clock starts after "go" and not after the
        // position.
        for (const auto& command : {uci_position_command(position), uci_go_command(limits, false)}) {
            auto w = process_->write_line(command);
            if (!w) return std::unexpected(failure(SearchFailureKind::Crash, w.error().message()));
            sent = *w;
        }
    }

    // With a budget, "stop" goes out once budget and grace have passed,
    // whatever the engine prints meanwhile: an engine that keeps talking must
    // not hold its game for ever. Without one, after a grace of silence.
    std::optional<Clock::time_point> budget_deadline;
    if (budget.budget_ms) budget_deadline = after_ms(after_ms(sent, *budget.budget_ms), budget.grace_ms);
    Clock::time_point last_activity = sent;
    std::optional<Clock::time_point> stop_deadline;
    UciSearchInfo info;

    // A successful send sets stop_deadline, which moves the loop into its last phase. Both callers
    // test stop_deadline first, so a search sends "stop" at most once.
    auto send_stop = [&]() -> std::optional<SearchFailure> {
        auto w = process_->write_line("stop");
        if (!w) return failure(SearchFailureKind::Crash, fmt::format("{}: pipe closed sending stop", engine_.name));
        stop_deadline = after_ms(*w, budget.grace_ms);
        return std::nullopt;
    };
    // Marks the missing answer as owed, so that a later search or sync reads it off.
    auto stalled = [&] {
        owed_bestmove_ = true;
        return failure(SearchFailureKind::Stall, fmt::format("{}: no bestmove within budget + grace", engine_.name));
    };

    for (;;) {
        // With a budget of 5000 ms and a grace of 1000, "stop" goes out about 6000 ms after the
        // start and the search counts as stalled about 1000 ms after that. Without a budget, each
        // line received pushes the deadline back until "stop" is sent.
        const Clock::time_point deadline =
            stop_deadline ? *stop_deadline : budget_deadline ? *budget_deadline : after_ms(last_activity, budget.grace_ms);
        auto line = process_->recv_line_until(deadline);
        if (!line) {
            if (line.error() == RecvError::Closed) {
                return std::unexpected(
                    failure(SearchFailureKind::Crash, fmt::format("{}: engine exited mid-search", engine_.name)));
            }
            // The first timeout asks the engine to stop; a second one, with "stop" already sent,
            // gives up.
            if (stop_deadline) return std::unexpected(stalled());
            if (auto f = send_stop()) return std::unexpected(std::move(*f));
            continue;
        }
        // Lines queued while pondering are older than the search itself.
        last_activity = std::max(last_activity, line->received);
        const std::string_view text = trim_ascii(line->text);

        // Tested before the lateness check below, so an answer that arrived after the deadline but
        // is already queued is still accepted.
        if (is_bestmove(text)) {
            // Cuts off the 8 letters of "bestmove": "bestmove e2e4 ponder e7e5" leaves e2e4,
            // "ponder" and e7e5. Without the word "ponder" in second place no ponder move is
            // taken.
            const auto tokens = split_ascii_words(text.substr(8));
            if (tokens.empty()) {
                return std::unexpected(failure(SearchFailureKind::Protocol, "bestmove without a move"));
            }
            SearchReply reply;
            reply.best_move = std::string(tokens[0]);
            if (tokens.size() >= 3 && tokens[1] == "ponder") reply.ponder_move = std::string(tokens[2]);
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(line->received - sent);
            // An answer queued before "ponderhit" was sent is older than sent; one that came 40 ms
            // earlier gives -40, which is reported as 0 instead of wrapping to a huge unsigned
            // value.
            reply.elapsed_ms = elapsed.count() > 0 ? static_cast<std::uint64_t>(elapsed.count()) : 0;
            reply.eval = info.eval();
            reply.info_string = info.info_string();
            // The reply is complete by now, so trouble while starting to ponder does not change
            // it.
            start_ponder(position, limits, reply);
            return reply;
        }
        info.add_line(text);

        // A line that came after the deadline means the deadline passed
        // first; acting on it here keeps a flood of queued lines from
        // postponing the stop or the stall.
        if (line->received >= deadline) {
            if (stop_deadline) return std::unexpected(stalled());
            if (auto f = send_stop()) return std::unexpected(std::move(*f));
        }
    }
}

void UciEngine::start_ponder(const SearchPosition& position, const SearchLimits& limits, const SearchReply& reply) {
    if (!reply.ponder_move || !engine_.ponder || !process_) return;
    const std::string extra[] = {reply.best_move, *reply.ponder_move};
    // If either send fails, pending_ponder_ stays empty and the next search starts in the normal
    // way.
    if (!process_->write_line(uci_position_command(position, extra))) return;
    if (!process_->write_line(uci_go_command(limits, true))) return;
    pending_ponder_ = *reply.ponder_move;
    // The two moves are the engine's own and the expected answer, which is the length the next
    // position must have for a hit.
    ponder_ply_ = position.moves.size() + 2;
}

}  // namespace vantorelle
