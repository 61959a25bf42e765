#pragma once
// Reading "events.jsonl" back. Records must parse and run 0, 1, 2, … without
// a gap, repeat or reordering; the one damage tolerated is a last line that
// is cut off or unreadable (a crash during a write), with a warning.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "events/event.hpp"

namespace vantorelle {

// Receives each warning line (without line end); empty means standard error.
using LogWarningSink = std::function<void(std::string_view)>;

// One line's text as a record, or why it is none (the position within the
// line included).
std::expected<LoggedEvent, std::string> read_logged_event(std::string_view text);

// Hands each verified record to `visit` in file order, holding one record at
// a time. A visit error stops the reading and is returned as it is. A
// malformed record before the end is only known to be fatal once the whole
// log has been read, so on any error the caller must drop what it built
// from the records already visited.
Result<void> visit_event_log(const std::filesystem::path& dir,
                             const std::function<Result<void>(LoggedEvent&&)>& visit,
                             const LogWarningSink& warning = {});

// The whole log of a run folder. Missing log: the Io error.
Result<std::vector<LoggedEvent>> load_event_log(const std::filesystem::path& dir, const LogWarningSink& warning = {});

// Before a resumed run appends: a last line without its line feed is
// completed when it reads as a record and cut off otherwise, and the file
// is synced, so appended records never turn a torn line into a malformed
// one. Answers the number of bytes cut.
Result<std::uint64_t> repair_event_log_tail(const std::filesystem::path& dir);

}  // namespace vantorelle
