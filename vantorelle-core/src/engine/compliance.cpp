/*
 * Takes an engine through a fixed series of UCI exchanges, records each outcome as a check in the
 * report and ends with the command-line benchmark. The exchanges share one process and one stream
 * of lines, so their order is part of the test. A failed launch or handshake skips the rest of the
 * UCI steps, while a later failure is recorded and the series goes on. The helpers for single
 * exchanges answer an optional text: empty means success, otherwise it becomes the detail of the
 * failed check. The benchmark comes last on each way out, because it also settles whether the
 * report is compliant.
 */
#include "engine/compliance.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "chess/game.hpp"
#include "config/resolved_engine.hpp"
#include "engine/cli_bench.hpp"
#include "engine/uci.hpp"
#include "util/channel.hpp"
#include "util/text.hpp"
#include "validation/resolution.hpp"

namespace vantorelle {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::string_view kTimeout = "timeout waiting for engine response";
constexpr std::string_view kDisconnected = "engine process disconnected";

std::string_view trim_start(std::string_view s) {
    while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
    return s;
}

// How a wait for one kind of line ended.
struct Awaited {
    // Exactly one of the two is set, so a caller may test either.
    std::optional<std::string> line;    // the awaited line, without leading white space
    std::optional<std::string> failure;  // or why it did not come
};

// Reads until `accept` takes a line (leading white space dropped). A queued
// line is delivered even after the deadline; one that arrived after it counts
// as a time-out, or an engine that floods would hold the test for ever.
template <typename Accept>
Awaited await_line(EngineProcess& process, SteadyClock::time_point deadline, Accept&& accept) {
    for (;;) {
        auto line = process.recv_line_until(deadline);
        if (!line) return {std::nullopt, std::string(line.error() == RecvError::Closed ? kDisconnected : kTimeout)};
        const std::string_view text = trim_start(line->text);
        // Acceptance is tested before lateness: with a deadline at 1000 ms, an awaited line
        // received at 1001 ms still counts, while an "info" line received then ends the wait. The
        // text is copied because the view dies with `line`.
        if (accept(text)) return {std::string(text), std::nullopt};
        if (line->received >= deadline) return {std::nullopt, std::string(kTimeout)};
    }
}

// Trailing blanks are kept: "bestmove " without a move is a malformed answer,
// not a line to skip.
bool is_bestmove_line(std::string_view text) { return trim_start(text).starts_with("bestmove "); }

// Sends the lines in order; the first write error's display text.
std::optional<std::string> send_all(EngineProcess& process, std::initializer_list<std::string_view> lines) {
    for (const auto line : lines) {
        // Stops at the first failed write, so the later lines are not sent.
        if (auto r = process.write_line(line); !r) return r.error().message();
    }
    return std::nullopt;
}

// `failure` is both verdict and detail. The duration is taken in here, so `started` must be read
// before the exchange whose outcome is passed in.
void push_outcome(ComplianceReport& report, std::string_view id, const std::optional<std::string>& failure,
                  std::string_view pass_summary, std::string_view fail_summary, SteadyClock::time_point started) {
    report.push_check(std::string(id), failure ? CheckStatus::Fail : CheckStatus::Pass,
                      std::string(failure ? fail_summary : pass_summary), failure, SteadyClock::now() - started);
}

// What the handshake found odd. It is only collected while reading and judged afterwards by
// inspect_handshake, so a bad option line does not end the handshake.
struct Handshake {
    std::vector<std::string> malformed;
    std::vector<std::string> duplicates;
    std::vector<std::string> noise;
};

// Step 2; false when the test cannot go on.
bool handshake(ComplianceReport& report, EngineProcess& process, const ComplianceRequest& request, Handshake& seen) {
    const auto started = SteadyClock::now();
    if (auto r = process.write_line("uci"); !r) {
        report.push_check("uci.handshake", CheckStatus::Fail, "could not send the uci command", r.error().message(),
                          SteadyClock::now() - started);
        return false;
    }
    const auto deadline = deadline_after(request.step_timeout);
    std::vector<std::string> declared;
    for (;;) {
        auto line = process.recv_line_until(deadline);
        // The same rule as in await_line: "uciok" is accepted even when it came late, but another
        // line received after the deadline ends the wait, so steady output cannot prolong it.
        const bool late = line && line->received >= deadline && trim_ascii(line->text) != "uciok";
        if (!line || late) {
            // The error may be read only when there is no line; a late line therefore counts as a
            // time-out.
            const bool closed = !line && line.error() == RecvError::Closed;
            report.push_check("uci.handshake", CheckStatus::Fail, "engine did not complete the UCI handshake",
                              closed ? "engine exited before uciok" : "timeout waiting for uciok",
                              SteadyClock::now() - started);
            return false;
        }
        const std::string_view text = trim_ascii(line->text);
        if (text == "uciok") break;
        if (text.empty()) continue;
        // The numbers cut off below are the prefix lengths, 8, 10 and 12 characters, and must
        // change with the prefixes. The text is already trimmed, so a bare "id name" lacks the
        // final blank, matches nothing here and lands in the noise. A repeated id line replaces
        // the earlier value.
        if (text.starts_with("id name ")) {
            report.engine_name = std::string(trim_ascii(text.substr(8)));
        } else if (text.starts_with("id author ")) {
            report.author = std::string(trim_ascii(text.substr(10)));
        } else if (text.starts_with("option name ")) {
            auto option = parse_uci_option(text.substr(12));
            if (!option) {
                seen.malformed.emplace_back(text);
                continue;
            }
            // Names are compared exactly. A repeated option is noted but still stored in the
            // report: "Hash", "Hash", "Threads" gives three options and one duplicate.
            if (std::find(declared.begin(), declared.end(), option->name) != declared.end()) {
                seen.duplicates.push_back(option->name);
            } else {
                declared.push_back(option->name);
            }
            report.options.push_back(std::move(*option));
        } else {
            seen.noise.emplace_back(text);
        }
    }
    report.push_check("uci.handshake", CheckStatus::Pass, "engine completed the UCI handshake",
                      fmt::format("{} option(s) advertised", report.options.size()), SteadyClock::now() - started);
    return true;
}

// Judges what the handshake collected without talking to the engine, hence the zero durations. It
// pushes two checks, and a third only when there was noise.
void inspect_handshake(ComplianceReport& report, const Handshake& seen) {
    std::vector<std::string> missing;
    if (!report.engine_name || report.engine_name->empty()) missing.emplace_back("id name");
    if (!report.author || report.author->empty()) missing.emplace_back("id author");
    report.push_check("uci.identity", missing.empty() ? CheckStatus::Pass : CheckStatus::Fail,
                      "engine identity fields inspected",
                      missing.empty() ? std::nullopt
                                      : std::optional(fmt::format("missing {}", fmt::join(missing, " and "))),
                      SteadyClock::duration::zero());

    // Both lists are printed even if one is empty, as in "malformed: ; duplicate: Hash".
    const bool clean = seen.malformed.empty() && seen.duplicates.empty();
    report.push_check("uci.options", clean ? CheckStatus::Pass : CheckStatus::Fail, "option declarations inspected",
                      clean ? std::nullopt
                            : std::optional(fmt::format("malformed: {}; duplicate: {}",
                                                        fmt::join(seen.malformed, " | "),
                                                        fmt::join(seen.duplicates, ", "))),
                      SteadyClock::duration::zero());

    // Extra lines give a warning, not a failure, and without them no check is pushed at all.
    if (!seen.noise.empty()) {
        report.push_check("uci.handshake_noise", CheckStatus::Warning, "engine printed non-UCI handshake lines",
                          fmt::format("{}", fmt::join(seen.noise, " | ")), SteadyClock::duration::zero());
    }
}

std::optional<std::string> depth_limited_search(EngineProcess& process, const ComplianceRequest& request) {
    if (auto e = send_all(process, {"position startpos", "go depth 1"})) return e;
    // The time-out starts after both commands are written. The "info" lines of the search are
    // passed over until the move arrives.
    const auto found = await_line(process, deadline_after(request.step_timeout), is_bestmove_line);
    if (!found.line) return found.failure;
    return validate_bestmove(*found.line);
}

std::optional<std::string> infinite_search(EngineProcess& process, const ComplianceRequest& request) {
    if (auto e = send_all(process, {"position startpos", "go infinite"})) return e;
    // The engine must search through this delay without answering; only then is "stop" sent.
    const auto quiet_until = deadline_after(request.stop_delay);
    for (;;) {
        auto line = process.recv_line_until(quiet_until);
        // Here a time-out is the wanted outcome, and only a closed pipe is a failure.
        if (!line) {
            if (line.error() == RecvError::Closed) return std::string(kDisconnected);
            break;  // the delay passed quietly
        }
        // Tested before the time of arrival: no "stop" has been sent yet, so an answer read here
        // is premature even if it came just after the delay.
        if (is_bestmove_line(line->text)) return "engine returned bestmove before stop during go infinite";
        // An engine that keeps printing "info" lines would otherwise put off the "stop"
        // indefinitely.
        if (line->received >= quiet_until) break;
    }
    if (auto e = send_all(process, {"stop"})) return e;
    // A full step time-out runs from the "stop"; the delay before it is not deducted.
    const auto found = await_line(process, deadline_after(request.step_timeout), is_bestmove_line);
    if (!found.line) return found.failure;
    return validate_bestmove(*found.line);
}

}  // namespace

std::optional<std::string> validate_bestmove(std::string_view line) {
    const auto words = split_ascii_words(line);
    // The first word is not checked, as the callers here pass lines already accepted as "bestmove
    // ". A line with nothing after it has one word and is malformed.
    if (words.size() < 2) return fmt::format("malformed bestmove line: {}", line);
    // The move is tried in the start position, so the searches that use this must send "position
    // startpos". In "bestmove e2e4 ponder e7e5" only e2e4 is examined.
    if (!Game::startpos().parse_uci_move(words[1])) {
        return fmt::format("bestmove is illegal in the supplied start position: {}", words[1]);
    }
    return std::nullopt;
}

void check_readiness_barrier(ComplianceReport& report, EngineProcess& process, std::string_view id,
                             const std::optional<std::string>& first_line, std::chrono::milliseconds timeout) {
    const auto started = SteadyClock::now();
    std::optional<std::string> failure;
    // "ucinewgame" has no reply of its own in UCI, so a line like it is sent ahead of "isready",
    // and the "readyok" shows that the engine got through both.
    if (first_line) {
        if (auto r = process.write_line(*first_line); !r) failure = r.error().message();
    }
    if (!failure) {
        if (auto r = process.write_line("isready"); !r) failure = r.error().message();
    }
    if (!failure) {
        // The whole trimmed line must be "readyok"; other lines are skipped until the time-out.
        const auto is_readyok = [](std::string_view t) { return trim_ascii(t) == "readyok"; };
        failure = await_line(process, deadline_after(timeout), is_readyok).failure;
    }
    push_outcome(report, id, failure, "engine answered the readiness barrier", "engine failed the readiness barrier",
                 started);
}

ComplianceReport run_uci_compliance(const ComplianceRequest& request) {
    ComplianceReport report;
    report.hardware = capture_hardware_profile();

    ResolvedEngine engine;
    engine.name = lossy_utf8(engine_base_name(request.cmd));
    engine.cmd = request.cmd;
    engine.args = request.args;
    // A given directory leaves the command as written. Otherwise the command is resolved to a path
    // and a directory; if that fails, the launch is still tried with the command as written.
    if (request.dir) {
        engine.dir = std::filesystem::path(*request.dir);
    } else if (auto resolved = resolve_engine_command(request.cmd)) {
        engine.cmd = resolved->path;
        engine.dir = resolved->dir;
    }
    // Captures by reference and uses the command and directory settled above, so the benchmark
    // runs the same program as the UCI steps. It is called once on each of the three ways out.
    auto benchmark = [&] { run_command_line_benchmark(report, request, engine.cmd, engine.dir); };

    const auto launch_started = SteadyClock::now();
    auto spawned = EngineProcess::spawn(engine, std::nullopt);
    if (!spawned) {
        report.push_check("process.launch", CheckStatus::Fail, "engine process could not be launched",
                          spawned.error().message(), SteadyClock::now() - launch_started);
        // The benchmark starts a process of its own, so it is tried even though this launch
        // failed.
        benchmark();
        return report;
    }
    EngineProcess& process = *spawned;  // released with `spawned`, which kills a running engine
    report.push_check("process.launch", CheckStatus::Pass, "engine process launched", std::nullopt,
                      SteadyClock::now() - launch_started);

    Handshake seen;
    if (!handshake(report, process, request, seen)) {
        // The engine is ended before the benchmark starts, so that the two do not compete for the
        // processor and distort the measured speed.
        process.kill_and_reap();
        benchmark();
        return report;
    }
    inspect_handshake(report, seen);

    // The outcome of a barrier does not stop the test. With a step time-out of 5 s, an engine that
    // falls silent from here on can cost five such waits, 25 s, plus the stop delay.
    check_readiness_barrier(report, process, "uci.ready", std::nullopt, request.step_timeout);
    check_readiness_barrier(report, process, "uci.new_game_ready", std::string("ucinewgame"), request.step_timeout);

    auto started = SteadyClock::now();
    // The search runs while the arguments are evaluated, before push_outcome reads the clock, so
    // the recorded duration covers it.
    push_outcome(report, "uci.search", depth_limited_search(process, request),
                 "depth-limited search returned a legal move", "depth-limited search did not return a legal move",
                 started);

    started = SteadyClock::now();
    push_outcome(report, "uci.stop", infinite_search(process, request),
                 "infinite search stopped and returned a legal move", "engine did not obey go infinite / stop",
                 started);

    started = SteadyClock::now();
    const bool quit_sent = static_cast<bool>(process.write_line("quit"));
    // When "quit" could not be written there is no wait; the engine is killed at once and the
    // check fails.
    const bool exited = quit_sent && process.wait_with_deadline(request.step_timeout);
    if (!exited) process.kill_and_reap();
    report.push_check("uci.quit", exited ? CheckStatus::Pass : CheckStatus::Fail,
                      exited ? "engine exited cleanly after quit" : "engine required forced termination after quit",
                      std::nullopt, SteadyClock::now() - started);

    benchmark();
    return report;
}

}  // namespace vantorelle
