/*
 * Learns an engine's protocol, name and options by starting it through a protocol driver. A bare
 * command is first turned into an engine configuration; a tournament engine already has one, and
 * both then take the same path. Each attempt has its own driver and quits it before returning, so
 * a CECP attempt after a failed UCI one begins with a new process.
 */
#include "engine/probe.hpp"

#include <utility>

#include "config/resolved_engine.hpp"
#include "engine/cecp.hpp"
#include "engine/uci.hpp"
#include "json/text.hpp"
#include "util/text.hpp"
#include "validation/resolution.hpp"

namespace vantorelle {
namespace {

constexpr std::chrono::milliseconds kStartTimeout{10000};

// A given folder bypasses command resolution. Without one, a command that cannot be resolved stays
// as typed and gets no working folder, leaving it to the start to accept or reject it.
ResolvedEngine probe_configuration(const std::string& command, const std::optional<std::string>& folder,
                                   Proto protocol, const std::vector<std::string>& arguments,
                                   std::chrono::milliseconds start_timeout) {
    ResolvedEngine engine;
    engine.name = lossy_utf8(engine_base_name(command));
    engine.cmd = command;
    if (folder) {
        engine.dir = std::filesystem::path(*folder);
    } else if (auto resolved = resolve_engine_command(command)) {
        engine.cmd = resolved->path;
        engine.dir = resolved->dir;
    }
    engine.args = arguments;
    engine.proto = protocol;
    engine.priority = ProcessPriority::Normal;
    engine.ponder = false;
    engine.start_timeout = static_cast<std::uint64_t>(start_timeout.count());
    engine.stall_timeout = 10000;
    return engine;
}

// Starts the driver and, whatever happened, stops it again: "quit", two
// seconds to exit, then killed.
template <typename Driver, typename Describe>
Result<EngineInfo> try_protocol(const ResolvedEngine& engine, Describe&& describe) {
    Driver driver(engine);
    auto started = driver.start();
    std::optional<EngineInfo> info;
    // Must come before quit(), while the driver still holds what the handshake told it. `info` is
    // filled exactly when the start succeeded, so the dereference at the end is reached only with
    // a value.
    if (started) info = describe(driver);
    driver.quit();
    if (!started) return fail(std::move(started.error()));
    return std::move(*info);
}

}  // namespace

void write_json(JsonTextWriter& w, const EngineInfo& info) {
    w.begin_object();
    w.field("name", info.name);
    w.field("protocol", info.protocol);
    w.field("options", info.options);
    w.end_object();
}

namespace detail {

Result<EngineInfo> probe_engine_binary_with(const std::string& command, const std::optional<std::string>& folder,
                                            Proto protocol, const std::vector<std::string>& arguments,
                                            std::chrono::milliseconds start_timeout) {
    return probe_resolved_engine(probe_configuration(command, folder, protocol, arguments, start_timeout));
}

}  // namespace detail

Result<EngineInfo> probe_resolved_engine(const ResolvedEngine& engine) {
    // With auto, a UCI success returns at once, while a failure falls through to CECP and its
    // error is dropped. With uci, the first result is final either way; with cecp, this block is
    // skipped.
    if (engine.proto != Proto::Cecp) {
        auto uci = try_protocol<UciEngine>(engine, [&](const UciEngine& d) {
            // An engine that gave no name of its own is reported under the configured one.
            return EngineInfo{d.id_name().value_or(engine.name), "uci", d.options()};
        });
        if (uci || engine.proto == Proto::Uci) return uci;
    }
    return try_protocol<CecpEngine>(engine, [&](const CecpEngine& d) {
        return EngineInfo{d.my_name().value_or(engine.name), "cecp", d.options()};
    });
}

Result<EngineInfo> probe_engine_binary(const std::string& command, const std::optional<std::string>& folder,
                                       Proto protocol, const std::vector<std::string>& arguments) {
    return detail::probe_engine_binary_with(command, folder, protocol, arguments, kStartTimeout);
}

}  // namespace vantorelle
