/*
 * Turns decoded command arguments into answers by calling the session, the preflight and the run
 * history, and builds the demo configuration. A configuration sent by the page goes through
 * read_command_config first, so a malformed one stops with the same prefix before a folder or the
 * session is touched. The bodies that open, start and resume call the session first and write the
 * history only after it succeeds. Errors come back as text in std::expected; the demo builder
 * instead reports a missing engine inside its answer.
 */
#include "commands/shell_bodies.hpp"

#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "events/run_dir.hpp"
#include "session/resume.hpp"
#include "util/text.hpp"

namespace vantorelle {
namespace fs = std::filesystem;

namespace {

// `name` is used twice, as the label in the configuration and as the engine's own --name argument,
// so the two stay equal. `cmd` goes in as one text, and a path with spaces is not split here.
JsonValue demo_engine(std::string_view name, const std::string& cmd, std::string_view seed) {
    JsonObject engine;
    engine.insert("name", JsonValue(name));
    engine.insert("cmd", JsonValue(cmd));
    engine.insert("args", JsonValue(JsonArray{JsonValue("--name"), JsonValue(name), JsonValue("--seed"), JsonValue(seed)}));
    return JsonValue(std::move(engine));
}

// Takes only the engine command, so the demo is the same with and without a usable engine except
// for `cmd`. Both sides run the same program and are told apart by name and seed.
JsonValue demo_table(const std::string& cmd) {
    JsonObject each;
    each.insert("tc", JsonValue("10+0.1"));
    each.insert("timemargin", JsonValue(std::uint64_t{50}));
    JsonObject draw;
    draw.insert("movenumber", JsonValue(std::uint64_t{40}));
    draw.insert("movecount", JsonValue(std::uint64_t{8}));
    draw.insert("score", JsonValue(std::uint64_t{20}));
    JsonObject resign;
    resign.insert("movecount", JsonValue(std::uint64_t{5}));
    resign.insert("score", JsonValue(std::uint64_t{900}));
    JsonObject output;
    output.insert("pgn", JsonValue("games.pgn"));
    output.insert("rating-interval", JsonValue(std::uint64_t{1}));

    JsonObject config;
    config.insert("event", JsonValue("Vantorelle demo match"));
    config.insert("site", JsonValue("localhost"));
    config.insert("format", JsonValue("match"));
    config.insert("games", JsonValue(std::uint64_t{4}));
    config.insert("repeat", JsonValue(true));
    config.insert("maxmoves", JsonValue(std::uint64_t{80}));
    // The seeds are texts: they are command-line arguments.
    config.insert("engine", JsonValue(JsonArray{demo_engine("Demo A", cmd, "1"), demo_engine("Demo B", cmd, "2")}));
    config.insert("each", JsonValue(std::move(each)));
    config.insert("draw", JsonValue(std::move(draw)));
    config.insert("resign", JsonValue(std::move(resign)));
    config.insert("output", JsonValue(std::move(output)));
    return JsonValue(std::move(config));
}

}  // namespace

// The link in /proc names the binary itself, whatever the working folder or argv[0]. The
// error_code overload makes a failed read answer none instead of throwing.
std::optional<fs::path> running_executable_dir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty() || !exe.has_parent_path()) return std::nullopt;
    return exe.parent_path();
}

DemoAvailability build_demo_config(const std::optional<fs::path>& executable_dir) {
    std::optional<std::string> found;
    if (executable_dir) {
        const fs::path candidate = *executable_dir / "tamvorel";
        std::error_code ec;
        // A path the page cannot carry back intact is no use to it.
        if (fs::is_regular_file(candidate, ec) && is_valid_utf8(candidate.native())) found = candidate.native();
    }
    // The fields follow from `found` alone: with a file at /opt/x/tamvorel the command is that
    // full path and `reason` keeps its default; otherwise `reason` is filled and the configuration
    // is still complete.
    DemoAvailability demo;
    demo.available = found.has_value();
    demo.config = demo_table(found.value_or("tamvorel"));
    if (!found) demo.reason = std::string(kDemoUnavailable);
    return demo;
}

DemoAvailability build_demo_config() { return build_demo_config(running_executable_dir()); }

std::expected<TournamentConfig, std::string> read_command_config(const JsonValue& cfg) {
    auto config = TournamentConfig::from_json_value(cfg);
    if (!config) return std::unexpected(fmt::format("invalid configuration: {}", config.error()));
    return std::move(*config);
}

std::expected<std::string, std::string> output_status_of(const JsonValue& cfg) {
    auto config = read_command_config(cfg);
    if (!config) return std::unexpected(std::move(config.error()));
    const fs::path dir = config->output.dir.value_or(fs::path("vantorelle-out"));
    auto state = event_log_state(dir);
    if (!state) return std::unexpected(state.error().message());
    return std::string(to_word(*state));
}

std::expected<PreflightReport, std::string> validate_config_body(const JsonValue& cfg) {
    auto config = read_command_config(cfg);
    if (!config) return std::unexpected(std::move(config.error()));
    return run_preflight(*config);
}

std::expected<JsonValue, std::string> open_tournament_body(Session& session, LifecycleStore& lifecycle,
                                                           std::string_view dir) {
    auto opened = session.open_recorded(fs::path(dir));
    if (!opened) return std::unexpected(std::move(opened.error()));
    // The folder as sent: the history matches entries by their exact text.
    (void)lifecycle.record_run(fs::path(dir));
    // The history entry is already handled at this point, so a configuration that cannot be turned
    // into JSON fails the command without taking the entry back.
    auto config = opened->config.to_json_value();
    if (!config) return std::unexpected(std::move(config.error()));
    JsonObject answer;
    answer.insert("completed", JsonValue(opened->completed));
    answer.insert("config", std::move(*config));
    answer.insert("state", JsonValue(to_word(opened->state)));
    return JsonValue(std::move(answer));
}

std::expected<std::string, std::string> start_tournament_body(const std::shared_ptr<AppHost>& host, Session& session,
                                                              LifecycleStore& lifecycle, const JsonValue& cfg,
                                                              bool fresh) {
    auto config = read_command_config(cfg);
    if (!config) return std::unexpected(std::move(config.error()));
    // The session gets the configuration by move, so `config` must not be read after this call.
    // What is recorded and answered is the folder the session returns, not one worked out from
    // `cfg`.
    auto run_dir = session.start_tournament(host, std::move(*config), fresh);
    if (!run_dir) return std::unexpected(std::move(run_dir.error()));
    // The run is under way; a history that cannot be saved must not undo that.
    (void)lifecycle.record_run(fs::path(*run_dir));
    return std::move(*run_dir);
}

std::expected<JsonValue, std::string> resume_tournament_body(const std::shared_ptr<AppHost>& host, Session& session,
                                                             LifecycleStore& lifecycle, std::string_view dir) {
    // Unlike a start, the caller supplies the folder and the configuration comes back from the
    // session, which is why the answer carries it. Recording waits for success, since record_run
    // reads the folder by itself and could add an entry even for a refused run.
    auto resumed = session.resume_tournament(host, fs::path(dir));
    if (!resumed) return std::unexpected(std::move(resumed.error()));
    (void)lifecycle.record_run(fs::path(dir));
    auto config = resumed->config.to_json_value();
    if (!config) return std::unexpected(std::move(config.error()));
    JsonObject answer;
    answer.insert("completed", JsonValue(resumed->completed));
    answer.insert("config", std::move(*config));
    return JsonValue(std::move(answer));
}

}  // namespace vantorelle
