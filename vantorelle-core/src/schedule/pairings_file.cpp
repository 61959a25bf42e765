// The `scheduled` format: every game written by hand, one line each:
// "round white black [opening]".

#include <cerrno>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "schedule/scheduler.hpp"
#include "util/text.hpp"

namespace vantorelle {
namespace {

Result<std::string> read_whole_file(const std::filesystem::path& path) {
    // The "e" flag closes the descriptor on exec, so child processes do not inherit it.
    std::FILE* f = std::fopen(path.c_str(), "rbe");
    if (f == nullptr) return fail(CoreError::io(errno));
    std::string data;
    char buf[65536];
    for (;;) {
        const std::size_t n = std::fread(buf, 1, sizeof buf, f);
        data.append(buf, n);
        // A short read means the end of the file or an error; ferror tells them apart after the
        // loop.
        if (n < sizeof buf) break;
    }
    const bool failed = std::ferror(f) != 0;
    // Saved before fclose, which may overwrite errno. If the failed read left it at 0, EIO is
    // reported instead.
    const int read_errno = errno;
    std::fclose(f);
    if (failed) return fail(CoreError::io(read_errno != 0 ? read_errno : EIO));
    if (!is_valid_utf8(data)) return fail(CoreError::io_message("stream did not contain valid UTF-8"));
    return data;
}

}  // namespace

// A number from 1 to the participant count wins over a name, so an engine called "2" is reached by
// name only when there are fewer than two participants. Numbers outside that range are tried as
// names, and the first of several equal names is taken.
Result<std::uint64_t> Scheduler::resolve_participant(std::string_view token, std::string_view path,
                                                     std::uint64_t line) const {
    if (const auto k = parse_unsigned<std::uint64_t>(token); k && *k >= 1 && *k <= participant_count_)
        return *k - 1;
    for (std::size_t i = 0; i < participant_names_.size(); ++i) {
        if (participant_names_[i] == token) return i;
    }
    return fail(CoreError::config(fmt::format("{}:{}: unknown engine '{}'", path, line, token)));
}

Result<std::vector<PlannedGame>> Scheduler::read_pairings_file() {
    exhausted_ = true;
    if (!pairings_file_) return fail(CoreError::config("scheduled format requires pairings-file"));
    // This form is for messages only; the file is opened by its native path, which need not be
    // valid UTF-8.
    const std::string path = lossy_utf8(pairings_file_->native());
    auto text = read_whole_file(*pairings_file_);
    if (!text) return fail(std::move(text.error()));

    std::vector<PlannedGame> games;
    const std::string_view all = *text;
    std::uint64_t line_no = 0;
    for (std::size_t pos = 0; pos <= all.size();) {
        ++line_no;
        const std::size_t nl = all.find('\n', pos);
        const std::string_view line = all.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        // One past the end stops the loop. A text ending in a newline still yields a last empty
        // line, which is skipped below.
        pos = nl == std::string_view::npos ? all.size() + 1 : nl + 1;

        // A "\r" before the "\n" is whitespace to the tokenizer.
        const auto tokens = split_unicode_words(line);
        // Words are never empty, so front is valid. Only a line whose first word starts with "#"
        // is a comment; a later "#" is read as part of the line.
        if (tokens.empty() || tokens[0].front() == '#') continue;
        if (tokens.size() < 3)
            return fail(CoreError::config(fmt::format("{}:{}: expected 'round white black [opening]'", path, line_no)));
        const auto round = parse_unsigned<std::uint32_t>(tokens[0]);
        if (!round) return fail(CoreError::config(fmt::format("{}:{}: bad round", path, line_no)));
        const auto white = resolve_participant(tokens[1], path, line_no);
        if (!white) return fail(std::move(white.error()));
        const auto black = resolve_participant(tokens[2], path, line_no);
        if (!black) return fail(std::move(black.error()));
        if (*white == *black)
            return fail(CoreError::config(fmt::format("{}:{}: an engine cannot play itself", path, line_no)));

        Opening opening;
        if (suite_) {
            if (tokens.size() == 3) {
                // A line without an opening number draws the next one from the suite, so the order
                // of such lines decides which opening each gets. Without a suite the fourth word
                // is not read and the opening stays empty.
                auto next = suite_->next();
                if (!next) return fail(CoreError::opening("opening suite exhausted (policy: stop)"));
                opening = std::move(*next);
            } else {
                const auto number = parse_unsigned<std::uint64_t>(tokens[3]);
                if (!number) return fail(CoreError::config(fmt::format("{}:{}: bad opening index", path, line_no)));
                if (*number == 0)
                    return fail(
                        CoreError::config(fmt::format("{}:{}: opening index must be 1 or more", path, line_no)));
                // The suite is not empty, so every number names an opening.
                opening = suite_->by_number(*number).value_or(Opening{});
            }
        }
        ++game_counter_;
        // Each line is a pair of its own, so two lines with colours reversed are not joined into
        // one.
        ++pair_counter_;
        games.push_back(PlannedGame{std::move(opening), game_counter_, pair_counter_, *white, *black, *round,
                                    KnockoutPhase::Regular});
    }
    // A file holding only blank lines and comments is an error rather than an empty schedule.
    if (games.empty()) return fail(CoreError::config(fmt::format("no pairings found in '{}'", path)));
    return games;
}

}  // namespace vantorelle
