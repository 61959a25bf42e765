/*
 * Merges an entry with the shared defaults, then works out its display name, time control, command
 * path, thread count and memory figure. `resolve_engine_entry` drives the helpers and stops at the
 * first failing check, so the order of its steps decides which message the user sees. The merge
 * comes first because the later checks read the merged entry, and the name follows early because
 * several messages quote it. No state is kept between calls: names already taken arrive through
 * the context, so the caller must resolve entries one after another and add each new name before
 * the next call.
 */
#include "validation/resolution.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <system_error>
#include <unistd.h>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "clock/time_control.hpp"
#include "util/text.hpp"

namespace vantorelle {

namespace {

// A '/'-separated path split the way the rest of the system reads paths:
// empty components vanish, and a '.' component is kept only as the very
// first one of a relative path.
struct PathComponents {
    // Set by a leading '/'. The slash adds no part of its own, so "/" gives `root` with an empty
    // list.
    bool root = false;
    // Views into the caller's text, valid only as long as that text lives.
    std::vector<std::string_view> parts;
};

// "./a//b/./c" gives ".", "a", "b", "c", while "/./a" gives just "a" with `root` set.
PathComponents split_components(std::string_view path) {
    PathComponents out;
    out.root = !path.empty() && path.front() == '/';
    std::size_t start = 0;
    // The `<=` admits one last, empty component after a trailing '/'. At the end of the text
    // `start` becomes size + 1, which stops the loop.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(start, end - start);
        // In an absolute path the component at position 0 is empty, so `start == 0` can keep a '.'
        // only for a relative one.
        if (!part.empty() && (part != "." || start == 0)) out.parts.push_back(part);
        start = end + 1;
    }
    return out;
}

// The directory part of an absolute path, or nothing for the root itself.
std::optional<std::string_view> absolute_parent(std::string_view path) {
    const std::string_view trimmed = trim_trailing_separators(path);
    if (trimmed == "/") return std::nullopt;
    const std::size_t slash = trimmed.rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    // A slash at position 0 is the root itself and must stay: "/x" gives "/", not an empty text.
    // For "/usr//x" the cut leaves "/usr/", which is why the result is trimmed once more.
    const std::string_view parent = slash == 0 ? trimmed.substr(0, 1) : trimmed.substr(0, slash);
    return trim_trailing_separators(parent);
}

std::optional<std::string> current_directory() {
    std::vector<char> buf(4096);
    for (;;) {
        if (::getcwd(buf.data(), buf.size()) != nullptr) return std::string(buf.data());
        // ERANGE means the buffer was too small, so it is doubled from 4096 bytes. Other errors
        // end the search at once, and so does a failure with a buffer above 1 MiB, which bounds
        // the loop.
        if (errno != ERANGE || buf.size() > (1u << 20)) return std::nullopt;
        buf.resize(buf.size() * 2);
    }
}

// `st` seconds as whole milliseconds, halves away from zero; negative and
// not-a-number give 0, anything beyond the range the largest value.
std::uint64_t seconds_to_ms(double seconds) {
    // For example, 0.0625 seconds is 62.5 ms and becomes 63.
    const double ms = std::round(seconds * 1000.0);
    // The negated comparison also catches not-a-number, which a plain `ms <= 0.0` would let
    // through to the cast.
    if (!(ms > 0.0)) return 0;
    // The literal is 2^64, which a double holds exactly, unlike the largest 64-bit integer.
    // Casting a value this large would be undefined, so it is caught first.
    if (ms >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(ms);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // Comparing with `max - b` before adding keeps the test itself from wrapping.
    return a > max - b ? max : a + b;
}

// Tries the plain name first and then counts up from 2: with "a" and "a#2" taken, "a" becomes
// "a#3". The set holds views into `earlier`, which must stay unchanged during the call.
std::string unique_display_name(const std::string& base, std::span<const std::string> earlier) {
    // A set keeps a field of many same-named entries from going cubic.
    const std::unordered_set<std::string_view> names(earlier.begin(), earlier.end());
    auto taken = [&](const std::string& candidate) { return names.contains(candidate); };
    std::string candidate = base;
    for (std::uint64_t counter = 2; taken(candidate); ++counter) {
        candidate = fmt::format("{}#{}", base, counter);
    }
    return candidate;
}

// Tests presence, not value: an explicit `false` or 0 in the entry still wins over the shared
// default.
template <typename T>
void take_unset(std::optional<T>& field, const std::optional<T>& fallback) {
    if (!field) field = fallback;
}

}  // namespace

std::optional<ResolvedCommand> resolve_engine_command(std::string_view cmd) {
    // A kept leading '.' counts as a component, so "./engine" has two and is resolved, while
    // "engine" and "engine/" have one and are not.
    const PathComponents parts = split_components(cmd);
    // A bare program name is left for the process start to find on PATH.
    const bool has_parent = !parts.parts.empty() && (parts.root || parts.parts.size() >= 2);
    if (!has_parent) return std::nullopt;

    std::string candidate;
    if (cmd.starts_with('/')) {
        candidate = std::string(cmd);
    } else {
        const std::optional<std::string> cwd = current_directory();
        if (!cwd) return std::nullopt;
        // Plain joining: "/work" and "../bin/e" give "/work/../bin/e", and the ".." is left for
        // the system to follow.
        candidate = *cwd;
        // The current directory may be "/", which already ends in a separator.
        if (!candidate.ends_with('/')) candidate += '/';
        candidate += cmd;
    }

    const std::optional<std::string_view> parent = absolute_parent(candidate);
    // The system would look the name up only up to a NUL byte: a different directory.
    if (!parent || parent->find('\0') != std::string_view::npos) return std::nullopt;
    // An owned copy is needed here: `parent` points into `candidate`, which is moved from in the
    // return statement.
    std::filesystem::path dir{std::string(*parent)};
    // With an error code the look-up reports trouble, such as a directory that cannot be read, as
    // false instead of throwing.
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) return std::nullopt;  // follows links
    if (!is_valid_utf8(candidate)) return std::nullopt;
    return ResolvedCommand{std::move(candidate), std::move(dir)};
}

std::optional<std::uint64_t> read_engine_option_number(const std::map<std::string, OptionValue>& options,
                                                       std::string_view name) {
    // The first match decides alone. If its value is unreadable, a later key differing only in
    // case is not tried.
    const auto it = std::ranges::find_if(
        options, [&](const auto& entry) { return ascii_iequals(entry.first, name); });
    if (it == options.end()) return std::nullopt;

    const std::string text = option_value_text(it->second);
    const std::optional<std::uint64_t> value = parse_unsigned<std::uint64_t>(trim_unicode_space(text));
    // Zero counts as not given, so the callers fall back just as they do for a missing option.
    if (!value || *value == 0) return std::nullopt;
    return value;
}

// Only the last extension goes: "/opt/fish-1.2.exe" gives "fish-1.2". A dot in front is part of
// the name, so ".engine" stays whole, and "dir/.." comes back unchanged because ".." names no
// file.
std::string engine_base_name(std::string_view cmd) {
    const PathComponents parts = split_components(cmd);
    if (parts.parts.empty()) return std::string(cmd);
    const std::string_view last = parts.parts.back();
    if (last == "." || last == "..") return std::string(cmd);
    const std::size_t dot = last.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::string(last);
    return std::string(last.substr(0, dot));
}

// Works field by field on a copy. A new optional key in `EngineConfig` needs its own line here, or
// a shared default for it is silently ignored.
EngineConfig apply_each(const EngineConfig& entry, const EngineConfig& each) {
    EngineConfig out = entry;
    take_unset(out.cmd, each.cmd);
    take_unset(out.dir, each.dir);
    take_unset(out.proto, each.proto);
    take_unset(out.tc, each.tc);
    take_unset(out.st, each.st);
    take_unset(out.delay, each.delay);
    take_unset(out.bronstein, each.bronstein);
    take_unset(out.hourglass, each.hourglass);
    take_unset(out.depth, each.depth);
    take_unset(out.nodes, each.nodes);
    take_unset(out.ponder, each.ponder);
    take_unset(out.restart, each.restart);
    take_unset(out.timemargin, each.timemargin);
    take_unset(out.overhead, each.overhead);
    take_unset(out.book, each.book);
    take_unset(out.book_depth, each.book_depth);
    take_unset(out.whitepov, each.whitepov);
    take_unset(out.trust, each.trust);
    take_unset(out.start_timeout, each.start_timeout);
    take_unset(out.stall_timeout, each.stall_timeout);
    take_unset(out.resource_threads, each.resource_threads);
    take_unset(out.resource_memory_mb, each.resource_memory_mb);
    take_unset(out.priority, each.priority);
    // Lists are replaced, never joined: an entry's own arguments must not be
    // mixed with the shared ones.
    if (out.args.empty()) out.args = each.args;
    // An empty list reads as unset, so an entry cannot clear a shared list by giving an empty one.
    if (out.init.empty()) out.init = each.init;
    // `try_emplace` leaves existing keys alone: an entry with Hash=64 and defaults of Hash=16 and
    // Threads=2 ends up with Hash=64 and Threads=2.
    for (const auto& [key, value] : each.env) out.env.try_emplace(key, value);
    for (const auto& [key, value] : each.option) out.option.try_emplace(key, value);
    return out;
}

Result<ResolvedEngine> resolve_engine_entry(const EngineConfig& raw, const EngineResolutionContext& context) {
    const EngineConfig entry = context.each != nullptr ? apply_each(raw, *context.each) : raw;
    if (!entry.cmd) return fail(CoreError::config("engine missing `cmd`"));

    ResolvedEngine out;
    // An explicit name goes through the same numbering as a derived one, so two entries both named
    // "fish" become "fish" and "fish#2".
    out.name = unique_display_name(entry.name ? *entry.name : engine_base_name(*entry.cmd), context.earlier_names);
    const std::string& name = out.name;

    if (!entry.tc) {
        if (entry.st) {
            out.tc = TimeControl::per_move(seconds_to_ms(*entry.st));
        } else {
            // Without `tc` and `st` a depth or node limit is required; `maxmoves` is not enough
            // here, though it is for an explicit unlimited `tc` further down.
            if (!entry.depth && !entry.nodes) {
                return fail(
                    CoreError::config(fmt::format("engine '{}': needs `tc`, `st`, `depth`, or `nodes`", name)));
            }
            out.tc = TimeControl::unlimited();
        }
    } else {
        // This looks at the merged entry, so an entry's own `st` also collides with a `tc` taken
        // from the shared defaults.
        if (entry.st) {
            return fail(CoreError::config(fmt::format("engine '{}': `tc` and `st` are mutually exclusive", name)));
        }
        Result<TimeControl> parsed = parse_time_control(*entry.tc);
        if (!parsed) return fail(parsed.error());
        out.tc = std::move(*parsed);
    }

    // Delay, Bronstein and hourglass modify a control with sessions, so they are applied after
    // `tc` has been parsed and only to this kind.
    if (out.tc.kind == TimeControlKind::Increment) {
        if (entry.delay && entry.bronstein) {
            return fail(CoreError::config(
                fmt::format("engine '{}': `delay` and `bronstein` are mutually exclusive", name)));
        }
        const bool hourglass = entry.hourglass.value_or(false);
        if (entry.delay) {
            out.tc = TimeControl::delay(std::move(out.tc.sessions), *entry.delay, hourglass);
        } else if (entry.bronstein) {
            out.tc = TimeControl::bronstein(std::move(out.tc.sessions), *entry.bronstein, hourglass);
        } else {
            out.tc.hourglass = hourglass;
        }
    } else {
        // A `delay` or `bronstein` that is present is refused even when it is 0, whereas
        // `hourglass = false` passes.
        if (entry.delay || entry.bronstein || entry.hourglass.value_or(false)) {
            return fail(CoreError::config(
                fmt::format("engine '{}': delay/bronstein/hourglass need a session time control", name)));
        }
        // Can fail only for a parsed `tc`: the branch without one has already made sure of a depth
        // or node limit.
        if (out.tc.kind == TimeControlKind::Unlimited && !entry.depth && !entry.nodes && !context.maxmoves_set) {
            return fail(CoreError::config(
                fmt::format("engine '{}': infinite tc requires depth/nodes limits or maxmoves", name)));
        }
    }

    // An explicit directory switches off the path look-up, and the command is kept exactly as
    // written.
    if (entry.dir) {
        out.cmd = *entry.cmd;
        out.dir = entry.dir;
    } else if (std::optional<ResolvedCommand> resolved = resolve_engine_command(*entry.cmd)) {
        out.cmd = std::move(resolved->path);
        out.dir = std::move(resolved->dir);
    } else {
        // A bare name or a path whose directory was not found is no error here; the command goes
        // on as written, without a directory.
        out.cmd = *entry.cmd;
    }

    out.args = entry.args;
    out.env = entry.env;
    out.option = entry.option;
    out.init = entry.init;
    // These fallbacks come after the merge, so the precedence is entry, shared defaults, then the
    // values here.
    out.proto = entry.proto.value_or(Proto::Uci);
    out.depth = entry.depth;
    out.nodes = entry.nodes;
    out.ponder = entry.ponder.value_or(false);
    out.restart = entry.restart.value_or(RestartMode::Auto);
    out.timemargin = entry.timemargin.value_or(0);
    out.overhead = entry.overhead.value_or(0);
    out.book = entry.book;
    out.book_depth = entry.book_depth.value_or(10);
    out.whitepov = entry.whitepov.value_or(false);
    out.trust = entry.trust.value_or(false);
    out.start_timeout = entry.start_timeout.value_or(10000);
    out.stall_timeout = entry.stall_timeout.value_or(10000);

    // A Threads option too large for 32 bits is treated as absent. With Threads=4, no
    // `resource_threads` gives 4, 8 gives 8, and 2 is refused below because the engine would use
    // more than it declares.
    std::optional<std::uint32_t> option_threads;
    if (const auto t = read_engine_option_number(entry.option, "Threads");
        t && *t <= std::numeric_limits<std::uint32_t>::max()) {
        option_threads = static_cast<std::uint32_t>(*t);
    }
    out.threads = entry.resource_threads ? *entry.resource_threads : option_threads.value_or(1);
    // Only an explicit `resource_threads` of 0 gets here, since the option reader drops zeros and
    // the fallback is 1.
    if (out.threads == 0) return fail(CoreError::config("engine resource-threads must be at least 1"));
    if (option_threads && out.threads < *option_threads) {
        return fail(CoreError::config(fmt::format("resource-threads ({}) cannot be lower than option.Threads ({})",
                                                  out.threads, *option_threads)));
    }

    if (entry.resource_memory_mb) {
        if (*entry.resource_memory_mb == 0) {
            return fail(CoreError::config("engine resource-memory-mb must be at least 1"));
        }
        out.memory_mb = entry.resource_memory_mb;
    } else if (const auto hash = read_engine_option_number(entry.option, "Hash")) {
        // The engine's own tables plus a margin for the rest of the process.
        out.memory_mb = saturating_add(*hash, 64);
    }

    out.priority = entry.priority.value_or(context.default_priority);
    return out;
}

}  // namespace vantorelle
