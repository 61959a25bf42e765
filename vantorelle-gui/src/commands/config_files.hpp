#pragma once
// The tournament file on disk: `load_config` and `save_config`.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "commands/body_answer.hpp"
#include "json/value.hpp"

namespace vantorelle {

class LifecycleStore;

// Reads and parses the tournament file (not validated), lists it among the
// recent configurations (a failure there is ignored) and answers the
// configuration as JSON with sorted keys. Errors: "io error: {}" (also for
// text that is not UTF-8) and the reader's located text.
JsonAnswer load_config(LifecycleStore& store, const std::string& path);

// Reads `cfg` ("invalid configuration: {}"), renders it as a tournament file
// and replaces `path` atomically; a write failure answers the system's
// message alone. Then lists the path among the recent configurations.
JsonAnswer save_config(LifecycleStore& store, const std::string& path, const JsonValue& cfg);

// Replaces the file at `path` so that readers see the old or the new text,
// never a part: a temporary sibling in the target's folder is written and
// synced, renamed over the target, and the folder synced. A symbolic link is
// followed to its final target (the link itself stays). The mode of an
// existing file is kept; a new file gets 0666 less the umask. The error is
// the error number; the temporary file is gone after a failure.
std::expected<void, int> write_text_file_atomically(const std::filesystem::path& path, std::string_view text);

}  // namespace vantorelle
