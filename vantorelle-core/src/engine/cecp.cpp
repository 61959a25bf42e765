/*
 * Drives a chess engine process over the CECP text protocol and turns its output into search
 * results. The free functions translate feature, option and thinking lines on the way in and time
 * controls on the way out, while CecpEngine owns the process and the conversation. A successful
 * start comes first, then new_game before a game, search for a move, and game_over and quit at the
 * end. moves_sent_ and stage_sent_ record what the engine has been told, so that search sends just
 * the difference. Reads from the engine are bounded by deadlines.
 */
#include "engine/cecp.hpp"
#include "engine/text_time.hpp"
#include "util/channel.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <thread>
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

// Time the engine gets to take "xboard" in before "protover 2" follows.
constexpr auto kXboardSettle = 100ms;

// Clamps to the largest value instead of wrapping, so an absurd time reported by an engine stays
// huge rather than turning small. The division tests for overflow without causing it, and a == 0
// is excluded to avoid dividing by zero.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
    return a * b;
}

// Matches by prefix because a result is usually followed by a reason in braces. search skips such
// lines and goes on waiting for a move, a resignation or the deadline.
bool is_result_claim(std::string_view line) {
    return line.starts_with("1-0") || line.starts_with("0-1") || line.starts_with("1/2-1/2");
}

// The start position has Black to move only when the FEN says exactly "b".
bool start_is_black(const std::optional<std::string>& fen) {
    // No FEN means the standard start position, where White moves first.
    if (!fen) return false;
    const auto fields = split_ascii_words(*fen);
    return fields.size() >= 2 && fields[1] == "b";
}

}  // namespace

// ---------------------------------------------------------------- features

std::vector<CecpFeature> parse_cecp_features(std::string_view text) {
    // Splits key=value pairs at spaces outside quotes and drops the quotes themselves. For
    // example, ping=1 myname="Foo 1.0" done=1 gives three pairs, the second with the value Foo
    // 1.0. A word without "=" is discarded, and a quote left open runs to the end of the text.
    std::vector<CecpFeature> out;
    CecpFeature current;
    bool seen_eq = false;
    bool quoted = false;
    // Runs at each separating space and once more after the loop, since the last pair has no space
    // behind it. Repeated spaces are harmless: an empty key is not stored.
    auto end_pair = [&] {
        if (seen_eq && !current.key.empty()) out.push_back(std::move(current));
        current = CecpFeature{};
        seen_eq = false;
        quoted = false;
    };
    for (const char c : text) {
        if (c == ' ' && !quoted) {
            // The first "=" ends the key; later ones belong to the value, so an option declaration
            // may contain them.
            end_pair();
        } else if (c == '=' && !seen_eq) {
            seen_eq = true;
        } else if (c == '"' && seen_eq) {
            quoted = !quoted;
        } else if (seen_eq) {
            current.value += c;
        } else {
            current.key += c;
        }
    }
    end_pair();
    return out;
}

std::vector<std::string> collect_cecp_combo_vars(std::span<const std::string_view> arguments) {
    // The declaration was split at spaces, which also cut choices of several words. Joining
    // restores them before the real separator is searched: Very Fast /// *Normal gives "Very Fast"
    // and "Normal".
    const std::string joined = fmt::format("{}", fmt::join(arguments, " "));
    std::vector<std::string> out;
    std::string_view rest = joined;
    for (;;) {
        const auto cut = rest.find("///");
        std::string_view choice = trim_ascii(rest.substr(0, cut));
        while (choice.starts_with('*')) choice.remove_prefix(1);
        choice = trim_ascii(choice);
        // Empty choices are skipped, so a leading, trailing or doubled separator adds nothing.
        if (!choice.empty()) out.emplace_back(choice);
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 3);
    }
    return out;
}

// Reads a declaration of the form NAME -TYPE ARGUMENTS. "Hash -spin 64 1 1024" gives the name
// Hash, type spin, default 64, minimum 1 and maximum 1024. The first " -" ends the name, so a name
// may hold spaces or an inner hyphen, as in "Multi-PV". Without a type after the dash there is no
// option.
std::optional<EngineOption> parse_cecp_option(std::string_view declaration) {
    const auto dash = declaration.find(" -");
    if (dash == std::string_view::npos) return std::nullopt;
    const auto words = split_ascii_words(declaration.substr(dash + 2));
    if (words.empty()) return std::nullopt;
    const std::string_view declared = words[0];
    const auto arguments = std::span(words).subspan(1);

    EngineOption option;
    option.name = std::string(trim_ascii(declaration.substr(0, dash)));
    // CECP has more type names than the rest of the program is given here: file and path become
    // string, slider becomes spin, and other types pass through unchanged.
    if (declared == "file" || declared == "path") option.type = "string";
    else if (declared == "slider") option.type = "spin";
    else option.type = std::string(declared);
    if (!arguments.empty()) option.default_value = std::string(arguments[0]);
    // A range needs all three numbers; with fewer, min and max stay as they were constructed.
    if ((declared == "spin" || declared == "slider") && arguments.size() >= 3) {
        option.min = parse_number<std::int64_t>(arguments[1]);
        option.max = parse_number<std::int64_t>(arguments[2]);
    }
    if (declared == "combo") option.vars = collect_cecp_combo_vars(arguments);
    return option;
}

// ------------------------------------------------------------ time control

std::string cecp_level_command(const TimeControlSession& stage) {
    // Builds "level MOVES BASE INCREMENT", with the base as minutes or minutes:seconds and the
    // increment in seconds. 40 moves in 90500 ms plus 500 ms gives "level 40 1:30 0.5": the odd
    // half second of the base is dropped, while the increment keeps its fraction. A session
    // without a move count sends 0, meaning the whole game.
    const std::uint64_t minutes = stage.base_ms / 60000;
    const std::uint64_t rest_ms = stage.base_ms % 60000;
    const std::string base =
        rest_ms >= 1000 ? fmt::format("{}:{:02}", minutes, rest_ms / 1000) : fmt::format("{}", minutes);
    const double increment_s = static_cast<double>(stage.increment_ms) / 1000.0;
    return fmt::format("level {} {} {}", stage.moves.value_or(0), base, increment_s);
}

std::uint64_t cecp_st_seconds(std::uint64_t move_ms) {
    // Rounds up, so 1500 ms becomes 2 and a control below one second does not become 0.
    return static_cast<std::uint64_t>(std::ceil(static_cast<double>(move_ms) / 1000.0));
}

// Gives the command for one stage of the control, or nothing when there is nothing to send.
// Increment, delay and Bronstein controls all go out as "level".
std::optional<std::string> cecp_time_control_command(const TimeControl& tc, std::uint64_t stage) {
    switch (tc.kind) {
        case TimeControlKind::Unlimited:
            return std::nullopt;
        case TimeControlKind::PerMove:
            return fmt::format("st {}", cecp_st_seconds(tc.move_ms));
        case TimeControlKind::Increment:
        case TimeControlKind::Delay:
        case TimeControlKind::Bronstein:
            break;
    }
    if (tc.sessions.empty()) return std::nullopt;
    // Stages past the last session reuse that session: with two sessions, stage 5 picks index 1.
    // The empty list must be ruled out first, because size() - 1 would wrap.
    const auto index = static_cast<std::size_t>(std::min<std::uint64_t>(stage, tc.sessions.size() - 1));
    return cecp_level_command(tc.sessions[index]);
}

// ---------------------------------------------------------- thinking lines

std::optional<CecpThinking> parse_cecp_thinking(std::string_view line) {
    // Expects depth, score, time in centiseconds and nodes, then optional moves. "12 35 150 48210
    // e4 e5" gives depth 12, score 35, time 150, 48210 nodes and the variation "e4 e5". Requiring
    // four readable numbers is what separates thinking lines from other chatter.
    const auto words = split_ascii_words(line);
    if (words.size() < 4) return std::nullopt;
    const auto depth = parse_number<std::uint32_t>(words[0]);
    const auto score = parse_number<std::int32_t>(words[1]);
    const auto time = parse_number<std::uint64_t>(words[2]);
    const auto nodes = parse_number<std::uint64_t>(words[3]);
    if (!depth || !score || !time || !nodes) return std::nullopt;
    CecpThinking t{*depth, *score, *time, *nodes, std::nullopt};
    if (words.size() > 4) t.pv = fmt::format("{}", fmt::join(std::span(words).subspan(4), " "));
    return t;
}

// Replaces the stored evaluation with the one from this line. A line that does not parse returns
// false and leaves the earlier evaluation in place, so search can pass in arbitrary output.
bool CecpSearchInfo::add_line(std::string_view line) {
    const auto t = parse_cecp_thinking(line);
    if (!t) return false;
    EvalInfo e;
    e.depth = t->depth;
    e.nodes = t->nodes;
    e.time_ms = saturating_mul(t->time_cs, 10);
    // Widened before negation, because the smallest 32-bit value has no positive counterpart in 32
    // bits.
    const std::int64_t s = t->score;
    const std::int64_t size = s < 0 ? -s : s;
    // Below this size the score is centipawns, otherwise a mate distance in moves that carries the
    // sign of the score: 99994 gives 3 and -99994 gives -3.
    if (size < 90000) {
        e.score_cp = t->score;
    } else {
        // Mate scores count down from 100000 in plies; anything beyond is mate in 1.
        const std::int64_t moves = std::max<std::int64_t>((100000 - size) / 2, 1);
        e.mate = static_cast<std::int32_t>(s < 0 ? -moves : moves);
    }
    // A line without moves keeps the variation of the line before.
    if (t->pv) e.pv = t->pv;
    else if (eval_) e.pv = eval_->pv;
    eval_ = std::move(e);
    return true;
}

// ------------------------------------------------------------------ driver

CecpEngine::CecpEngine(ResolvedEngine engine, std::optional<std::filesystem::path> transcript_path)
    : engine_(std::move(engine)), transcript_path_(std::move(transcript_path)) {}

CoreError CecpEngine::error(std::string detail) const { return CoreError::engine(engine_.name, std::move(detail)); }

// Stores one declared feature; a repeated one overrides the earlier value, while options
// accumulate. Switches count as on just for the exact value "1". "done" is left to start, unknown
// keys are ignored, and an option that cannot be parsed is dropped.
void CecpEngine::take_feature(const CecpFeature& feature) {
    const auto& [key, value] = feature;
    if (key == "ping") ping_feature_ = value == "1";
    else if (key == "setboard") setboard_feature_ = value == "1";
    else if (key == "usermove") usermove_feature_ = value == "1";
    else if (key == "myname") my_name_ = value;
    else if (key == "option") {
        if (auto option = parse_cecp_option(value)) options_.push_back(std::move(*option));
    }
}

// Launches the process, negotiates features, then sends the configured options, waits for the
// engine to catch up and sets its priority. The new process becomes process_ after the
// negotiation; a failure in the later steps returns an error but leaves it there, so quit can
// still shut it down.
Result<void> CecpEngine::start() {
    // A start that fails before the negotiation is over leaves no engine:
    // not even one held from before, whose features are being replaced.
    auto give_up = [this](CoreError e) {
        process_.reset();
        return fail(std::move(e));
    };
    auto spawned = EngineProcess::spawn(engine_, transcript_path_);
    if (!spawned) return give_up(spawned.error());
    // Held here until the negotiation is over: an early return kills it.
    EngineProcess fresh = std::move(*spawned);

    // What a previous process declared does not hold for this one.
    options_.clear();
    my_name_.reset();
    ping_feature_ = setboard_feature_ = usermove_feature_ = false;
    moves_sent_ = 0;
    stage_sent_ = 0;

    for (const auto& line : engine_.init) {
        if (auto w = fresh.write_line(line); !w) return give_up(w.error());
    }
    if (auto w = fresh.write_line("xboard"); !w) return give_up(w.error());
    // Some engines drop whatever they had already read along with "xboard"
    // while they switch to it: "protover 2" must come as a line of its own.
    std::this_thread::sleep_for(kXboardSettle);
    if (auto w = fresh.write_line("protover 2"); !w) return give_up(w.error());

    // Engines that do not know protocol 2 say nothing: two seconds decide.
    // done=0 asks for up to the start-timeout.
    const auto now = Clock::now();
    auto short_deadline = now + 2s;
    // The lower bound of 2000 ms keeps done=0 from shortening the wait when the start timeout is
    // smaller.
    const auto long_deadline = after_ms(now, std::max<std::uint64_t>(engine_.start_timeout, 2000));
    for (;;) {
        // Recomputed for each line because done=0 moves the short deadline out to the long one.
        const auto deadline = std::min(short_deadline, long_deadline);
        auto line = fresh.recv_line_until(deadline);
        if (!line) {
            if (line.error() == RecvError::Closed) return give_up(error("engine exited during handshake"));
            // Silence is not a failure. The engine is used with whatever features it has declared
            // so far, and those not declared stay off.
            break;
        }
        const std::string_view text = trim_ascii(line->text);
        if (text.starts_with("feature ")) {
            std::optional<bool> done;
            for (const auto& feature : parse_cecp_features(text.substr(8))) {
                // Every pair is answered with "accepted", including keys that take_feature
                // ignores.
                take_feature(feature);
                (void)fresh.write_line("accepted " + feature.key);
                if (feature.key == "done") done = feature.value == "1";
            }
            if (done && *done) break;
            if (done) short_deadline = long_deadline;
        }
        // Queued lines come even past the deadline: one that arrived after it
        // ends the negotiation, so a chattering engine cannot prolong it.
        if (line->received >= std::min(short_deadline, long_deadline)) break;
    }

    process_.reset();  // a process still held is released (killed) first
    process_.emplace(std::move(fresh));

    // Options wait until the negotiation is over, when the engine has had its chance to declare
    // them.
    for (const auto& [option, value] : engine_.option) {
        if (auto w = process_->write_line(fmt::format("option {}={}", option, option_value_text(value))); !w) {
            return fail(w.error());
        }
    }
    // A pong shows that the engine has worked through the options. Engines without the ping
    // feature pass at once, so for them this proves nothing.
    if (auto r = ping(ms(engine_.start_timeout)); !r) return r;
    return process_->set_priority(engine_.priority);
}

// Synchronises with the engine: it reads and discards lines until the matching pong arrives. An
// engine that did not declare ping counts as ready immediately.
Result<void> CecpEngine::ping(Clock::duration timeout) {
    if (!ping_feature_) return {};
    // A fresh number per ping keeps a late pong from an earlier, timed-out ping from being taken
    // for this one.
    ++ping_counter_;
    const std::string expected = fmt::format("pong {}", ping_counter_);
    if (!process_) return fail(error("process not started"));
    if (auto w = process_->write_line(fmt::format("ping {}", ping_counter_)); !w) return fail(w.error());
    const auto deadline = deadline_after(timeout);
    for (;;) {
        auto line = process_->recv_line_until(deadline);
        if (!line) {
            if (line.error() == RecvError::Closed) return fail(error("engine exited during ping"));
            return fail(error("timeout waiting for pong"));
        }
        if (trim_ascii(line->text) == expected) return {};
        // Checked after the comparison, so a matching pong is accepted even if late, while other
        // queued lines cannot stretch the wait.
        if (line->received >= deadline) return fail(error("timeout waiting for pong"));
    }
}

// Sends the command for the given stage and does nothing for an unlimited control. It does not
// touch stage_sent_; search keeps that up to date.
Result<void> CecpEngine::send_time_control(std::uint64_t stage) {
    const auto& tc = engine_.tc;
    if (tc.kind == TimeControlKind::Unlimited) return {};
    if (!process_) return fail(error("process not started"));
    // The flag limits the warning to once per CecpEngine object, since this runs again for new
    // games and stages.
    if (tc.kind == TimeControlKind::PerMove && tc.move_ms % 1000 != 0 && !st_warning_given_) {
        st_warning_given_ = true;
        std::fputs(fmt::format("warning: {}: CECP `st` takes whole seconds, so the {} ms per-move control is sent "
                               "as {} s. Give this engine a `tc` instead, or expect time forfeits.\n",
                               engine_.name, tc.move_ms, cecp_st_seconds(tc.move_ms))
                       .c_str(),
                   stderr);
    }
    const auto command = cecp_time_control_command(tc, stage);
    if (!command) return {};
    if (auto w = process_->write_line(*command); !w) return fail(w.error());
    return {};
}

Result<void> CecpEngine::new_game(bool chess960) {
    moves_sent_ = 0;
    if (!process_) return fail(error("process not started"));
    // "force" keeps the engine from moving until "go", "post" turns on the thinking lines that
    // search collects, and "easy" turns off thinking on the opponent's time.
    for (const char* line : {"new", "force", "post", "easy"}) {
        if (auto w = process_->write_line(line); !w) return fail(w.error());
    }
    // The variant has to follow "new", which puts the engine back to normal chess.
    if (chess960) {
        if (auto w = process_->write_line("variant fischerandom"); !w) return fail(w.error());
    }
    if (auto r = send_time_control(0); !r) return r;
    return ping(ms(engine_.start_timeout));
}

// Brings the engine's board and clocks up to date, sends "go" and reads lines until a move, a
// resignation, a closed pipe or a stall. Failures come back as a SearchFailure whose kind tells
// these apart.
SearchResult CecpEngine::search(const SearchPosition& position, const SearchLimits& limits,
                                const SearchBudget& budget) {
    const auto crash = [](std::string message) {
        return std::unexpected(SearchFailure{SearchFailureKind::Crash, std::move(message)});
    };
    // Dereferences process_, so it may be called only after the check for a missing process below.
    const auto write = [&](const std::string& line) -> Result<Clock::time_point> {
        return process_->write_line(line);
    };

    // The game was taken back or replaced: set the engine up from scratch.
    const bool rewind = moves_sent_ > position.moves.size();
    // Just the number of moves is compared, so the moves already sent must be the beginning of
    // position.moves. With 10 sent and 6 in the position, the engine is reset and all 6 are sent
    // again.
    if (rewind) {
        moves_sent_ = 0;
        stage_sent_ = 0;
    }
    if (!process_) return crash(error("process not started").message());
    if (rewind) {
        std::vector<std::string> lines = {"new", "force", "post"};
        if (position.chess960) lines.emplace_back("variant fischerandom");
        for (const auto& line : lines) {
            if (auto w = write(line); !w) return crash(w.error().message());
        }
        if (auto r = send_time_control(0); !r) return crash(r.error().message());
    }

    // The start position can be set only before any move has been sent, which is also the state
    // after a rewind.
    if (moves_sent_ == 0 && position.start_fen) {
        if (!setboard_feature_) return crash(error("engine lacks setboard; cannot start from a FEN").message());
        if (auto w = write("setboard " + *position.start_fen); !w) return crash(w.error().message());
    }

    // Sends what the engine has not seen. The count rises after each successful write, so it stays
    // correct if a later write fails.
    for (auto i = moves_sent_; i < position.moves.size(); ++i) {
        const auto& move = position.moves[i];
        if (auto w = write(usermove_feature_ ? "usermove " + move : move); !w) return crash(w.error().message());
        ++moves_sent_;
    }

    // The time control is repeated just when the stage changes, after the moves that led into it.
    if (limits.stage != stage_sent_) {
        stage_sent_ = limits.stage;
        if (auto r = send_time_control(limits.stage); !r) return crash(r.error().message());
    }

    // An even number of moves leaves the starting side to move. If Black starts and one move was
    // played, true == true gives White.
    const bool white_to_move = start_is_black(position.start_fen) == (position.moves.size() % 2 == 1);
    const auto own = white_to_move ? limits.wtime : limits.btime;
    const auto opponent = white_to_move ? limits.btime : limits.wtime;
    if (own) {
        // CECP clocks count centiseconds: 12345 ms is sent as 1234.
        if (!write(fmt::format("time {}", *own / 10))) return crash(fmt::format("{}: pipe closed", engine_.name));
    }
    // The results of these two writes are ignored; the write of "go" that follows is checked.
    if (opponent) (void)write(fmt::format("otim {}", *opponent / 10));
    if (limits.depth) (void)write(fmt::format("sd {}", *limits.depth));

    // "go" takes the engine out of force mode. The time of this write is the origin for the
    // deadlines and for the elapsed time reported.
    const auto go = write("go");
    if (!go) return crash(go.error().message());

    // With a budget the deadline is fixed: an engine that keeps talking past
    // its time is still told to move. Without one, every line extends it.
    std::optional<Clock::time_point> budget_deadline;
    // With a budget of 5000 ms and a grace of 1000 ms, "?" goes out about 6 seconds after "go",
    // and a stall is reported a further second later.
    if (budget.budget_ms) budget_deadline = after_ms(after_ms(*go, *budget.budget_ms), budget.grace_ms);
    Clock::time_point last_activity = *go;
    std::optional<Clock::time_point> move_now_deadline;  // set once "?" was sent
    CecpSearchInfo info;
    bool draw_offered = false;

    // Returns a failure, or nothing when "?" went out and the wait goes on.
    auto deadline_passed = [&]() -> std::optional<SearchFailure> {
        // The first expiry sends "?", the second gives up.
        if (move_now_deadline) {
            return SearchFailure{SearchFailureKind::Stall,
                                 fmt::format("{}: no move within budget + grace", engine_.name)};
        }
        auto w = write("?");
        if (!w) return SearchFailure{SearchFailureKind::Crash, fmt::format("{}: pipe closed", engine_.name)};
        // The grace counts from the write of "?", so the engine gets it in full even if the expiry
        // was noticed late.
        move_now_deadline = after_ms(*w, budget.grace_ms);
        return std::nullopt;
    };

    for (;;) {
        // Once "?" is out its deadline overrides the others; otherwise the budget decides, and
        // without one the last line received.
        const Clock::time_point deadline = move_now_deadline ? *move_now_deadline
                                           : budget_deadline ? *budget_deadline
                                                             : after_ms(last_activity, budget.grace_ms);
        auto line = process_->recv_line_until(deadline);
        if (!line) {
            if (line.error() == RecvError::Closed) {
                return crash(move_now_deadline ? fmt::format("{}: engine exited", engine_.name)
                                               : fmt::format("{}: engine exited mid-search", engine_.name));
            }
            if (auto f = deadline_passed()) return std::unexpected(std::move(*f));
            continue;
        }
        // A line left over from before "go" has an older time; taking the maximum keeps it from
        // pulling the deadline back.
        last_activity = std::max(last_activity, line->received);
        const std::string_view text = trim_ascii(line->text);

        // After "?" the engine may still finish a thinking line or offer a
        // draw before its move: only no move at all is a stall.
        if (text.starts_with("move ")) {
            (void)write("force");
            // The engine has already played its own move on its board, so it counts as sent. After
            // a search on 4 moves the count is 5, and a position of 6 moves then sends just the
            // opponent's reply. The "force" before it stops the engine from answering that reply
            // on its own.
            ++moves_sent_;
            SearchReply reply;
            reply.best_move = std::string(trim_ascii(text.substr(5)));
            reply.eval = info.eval();
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(line->received - *go);
            // A negative duration would become a huge number when converted to unsigned, so it is
            // reported as 0.
            reply.elapsed_ms = elapsed.count() > 0 ? static_cast<std::uint64_t>(elapsed.count()) : 0;
            reply.draw_offered = draw_offered;
            return reply;
        }
        if (text == "resign") return std::unexpected(SearchFailure{SearchFailureKind::Resigned, {}});
        // An offer does not end the search; it is remembered and returned with the move.
        if (text == "offer draw") draw_offered = true;
        else if (!is_result_claim(text)) info.add_line(text);

        // A line that arrived after the deadline means the deadline passed
        // first; a flood of queued lines must not postpone "?" or the stall.
        if (line->received >= deadline) {
            // The deadline tested here was computed before this line updated last_activity, so a
            // late line cannot excuse itself.
            if (auto f = deadline_passed()) return std::unexpected(std::move(*f));
        }
    }
}

// Tells the engine the game has ended without naming a result. The count returns to 0 although the
// engine's board is not cleared here, so new_game must run before the next search.
void CecpEngine::game_over() {
    if (process_) (void)process_->write_line("result *");
    moves_sent_ = 0;
}

// Asks politely, allows two seconds and then kills the process. Without a process it does nothing,
// so calling it twice is harmless.
void CecpEngine::quit() {
    if (!process_) return;
    (void)process_->write_line("quit");
    if (!process_->wait_with_deadline(2s)) process_->kill_and_reap();
    process_.reset();
}

// False when no process is held, for example before start or after quit.
bool CecpEngine::is_running() { return process_ && process_->is_running(); }

// Applies to the current process and is not remembered, so it must be called again after another
// start.
Result<void> CecpEngine::set_affinity(std::span<const std::size_t> cpus) {
    if (!process_) return fail(error("process not started"));
    return process_->set_affinity(cpus);
}

}  // namespace vantorelle
