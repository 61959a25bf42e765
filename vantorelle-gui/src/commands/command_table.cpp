// The rows of the command table: where each command runs, the state and
// arguments it reads (in this order), and its body.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "commands/body_answer.hpp"
#include "commands/config_files.hpp"
#include "commands/dispatch.hpp"
#include "commands/engine_bodies.hpp"
#include "commands/notify.hpp"
#include "commands/reveal.hpp"
#include "commands/shell_bodies.hpp"
#include "commands/state_names.hpp"
#include "json/text.hpp"
#include "preferences/store.hpp"
#include "session/completed_games.hpp"
#include "session/review.hpp"
#include "session/session.hpp"
#include "session/view_json.hpp"

namespace vantorelle {

namespace {

using Ctx = const CommandContext&;

using namespace state_names;

// Turns plain text into a quoted and escaped JSON string, because a JsonAnswer must already be
// JSON: the text abc is answered as "abc" with its quotes.
JsonAnswer text_answer(std::string_view text) {
    std::string out;
    json_append_string(out, text);
    return out;
}

// Answers work that has no result of its own: success becomes the JSON text null, failure the
// error text. The error is copied, not moved, because `result` is const.
JsonAnswer done(const std::expected<void, std::string>& result) {
    if (!result) return std::unexpected(result.error());
    return null_answer();
}

// Shared by the three desk commands that hand back a round. The round is taken by value so that
// its error text can be moved out.
JsonAnswer human_round_answer(std::expected<HumanRoundView, std::string> round) {
    if (!round) return std::unexpected(std::move(round.error()));
    return human_round_json_text(*round);
}

// Adds a row whose body computes the answer itself; the prepare slot stays empty. `runs` decides
// where that body is executed.
void row(CommandDispatcher& d, std::string name, CommandRuns runs, CommandBody body) {
    d.add(CommandRow{std::move(name), runs, std::move(body), {}});
}

// Adds a row in two steps: `prepare` reads the arguments and returns a job, and the job gives the
// answer. The body slot stays empty, so a pool command has to be added here and not through row().
void pool_row(CommandDispatcher& d, std::string name, PreparedBody prepare) {
    d.add(CommandRow{std::move(name), CommandRuns::TaskPool, {}, std::move(prepare)});
}

// The two places passed to row(); TaskPool has no short name because pool_row() sets it.
constexpr auto kLoop = CommandRuns::Loop;
constexpr auto kTask = CommandRuns::Task;

// ---- run control ----

void add_run_control(CommandDispatcher& d) {
    row(d, "stop", kLoop, [](Ctx c) -> JsonAnswer {
        // The pattern of the rows below: state first, then arguments, then body_starts(), then the
        // work. VT_ARG returns from the lambda at the first failure, so when several inputs are
        // bad this order decides which error the page sees.
        VT_ARG(session, c.take<Session>(kSession));
        c.body_starts();
        return done(session->stop());
    });
    row(d, "pause", kLoop, [](Ctx c) -> JsonAnswer {
        VT_ARG(session, c.take<Session>(kSession));
        c.body_starts();
        return done(session->pause_dispatch());
    });
    row(d, "resume", kLoop, [](Ctx c) -> JsonAnswer {
        VT_ARG(session, c.take<Session>(kSession));
        c.body_starts();
        return done(session->resume_dispatch());
    });
    row(d, "void_game", kLoop, [](Ctx c) -> JsonAnswer {
        VT_ARG(session, c.take<Session>(kSession));
        VT_ARG(game, c.args.u64("game"));
        VT_ARG(reason, c.args.text("reason"));
        c.body_starts();
        // Voiding and overriding a game share intervene_game(); the type of the second argument,
        // Void here and Override below, tells them apart.
        return done(session->intervene_game(game, Void{std::move(reason)}));
    });
    row(d, "override_result", kLoop, [](Ctx c) -> JsonAnswer {
        VT_ARG(session, c.take<Session>(kSession));
        VT_ARG(game, c.args.u64("game"));
        VT_ARG(result, c.args.text("result"));
        VT_ARG(reason, c.args.text("reason"));
        c.body_starts();
        // Left unset on purpose of the chain below: each branch either assigns it or returns, so
        // it has a value when it is used.
        GameOutcome outcome;
        if (result == "1-0") {
            outcome = GameOutcome::WhiteWins;
        } else if (result == "0-1") {
            outcome = GameOutcome::BlackWins;
        } else if (result == "1/2-1/2") {
            outcome = GameOutcome::Draw;
        } else {
            // The text is checked after body_starts(), so this is the command's own error and not
            // the invalid-argument text. The match is exact: "1-1" answers "bad result '1-1'", and
            // "1/2" is refused in the same way.
            return std::unexpected(fmt::format("bad result '{}'", result));
        }
        return done(session->intervene_game(game, Override{std::move(reason), outcome}));
    });
    row(d, "withdraw_engine", kLoop, [](Ctx c) -> JsonAnswer {
        VT_ARG(session, c.take<Session>(kSession));
        VT_ARG(engine, c.args.text("engine"));
        VT_ARG(reason, c.args.text("reason"));
        c.body_starts();
        // The engine is named by its text as sent; an error from the session is answered
        // unchanged.
        return done(session->withdraw_engine(engine, reason));
    });
}

// ---- runs, live view and recorded data ----

void add_runs(CommandDispatcher& d) {
    row(d, "start_tournament", kTask, [](Ctx c) -> JsonAnswer {
        VT_ARG(host, c.take<AppHost>(kAppHandle));
        VT_ARG(session, c.take<Session>(kSession));
        VT_ARG(lifecycle, c.take<LifecycleStore>(kLifecycle));
        // Only the presence of `cfg` is checked here. Its content is handed on unread, so
        // complaints about it come from the body.
        VT_ARG(cfg, c.args.json("cfg"));
        VT_ARG(fresh, c.args.optional_bool("fresh"));
        c.body_starts();
        // The host goes in as the handle itself, while session and lifecycle are passed as
        // objects. A `fresh` that is missing or null counts as false.
        auto run = start_tournament_body(host, *session, *lifecycle, cfg, fresh.value_or(false));
        if (!run) return std::unexpected(std::move(run.error()));
        // The result is plain text, so it has to be quoted; returning it directly would not give
        // the page valid JSON.
        return text_answer(*run);
    });
    row(d, "resume_tournament", kTask, [](Ctx c) -> JsonAnswer {
        VT_ARG(host, c.take<AppHost>(kAppHandle));
        VT_ARG(session, c.take<Session>(kSession));
        VT_ARG(lifecycle, c.take<LifecycleStore>(kLifecycle));
        VT_ARG(dir, c.args.text("dir"));
        c.body_starts();
        auto resumed = resume_tournament_body(host, *session, *lifecycle, dir);
        if (!resumed) return std::unexpected(std::move(resumed.error()));
        // The result here is already a JSON value, so it is written out as it is and not wrapped
        // as a string.
        return to_json_text(*resumed);
    });
    row(d, "open_tournament", kTask, [](Ctx c) -> JsonAnswer {
        VT_ARG(session, c.take<Session>(kSession));
        VT_ARG(lifecycle, c.take<LifecycleStore>(kLifecycle));
        VT_ARG(dir, c.args.text("dir"));
        c.body_starts();
        // Takes no host handle, unlike starting and resuming.
        auto opened = open_tournament_body(*session, *lifecycle, dir);
        if (!opened) return std::unexpected(std::move(opened.error()));
        return to_json_text(*opened);
    });
    row(d, "validate_config", kTask, [](Ctx c) -> JsonAnswer {
        VT_ARG(cfg, c.args.json("cfg"));
        c.body_starts();
        auto report = validate_config_body(cfg);
        if (!report) return std::unexpected(std::move(report.error()));
        // A report is a normal answer whatever it contains; the error path is only for the case
        // where no report could be made.
        return preflight_report_json(*report);
    });
    row(d, "output_status", kTask, [](Ctx c) -> JsonAnswer {
        VT_ARG(cfg, c.args.json("cfg"));
        c.body_starts();
        // Works from the sent configuration alone, so this command needs no session and no store.
        auto state = output_status_of(cfg);
        if (!state) return std::unexpected(std::move(state.error()));
        return text_answer(*state);
    });
    row(d, "demo_setup", kLoop, [](Ctx c) -> JsonAnswer {
        c.body_starts();
        // Takes neither state nor arguments, so nothing can fail before the body; the demo
        // configuration is built anew on each call.
        return demo_availability_json(build_demo_config());
    });
    row(d, "snapshot", kLoop, [](Ctx c) -> JsonAnswer {
        VT_ARG(session, c.take<Session>(kSession));
        // Missing and null both give an empty optional, which is passed on, so the session itself
        // handles the case of no selection.
        VT_ARG(selected, c.args.optional_u64("selectedGame"));
        // Placed after the readers, so a call refused for a bad selectedGame does not reach it. No
        // other row in this table calls it.
        c.connected_once();
        c.body_starts();
        auto view = session->snapshot_with_selection(selected);
        if (!view) return std::unexpected(std::move(view.error()));
        return snapshot_json_text(*view);
    });
    row(d, "completed_games", kTask, [](Ctx c) -> JsonAnswer {
        VT_ARG(session, c.take<Session>(kSession));
        VT_ARG(raw, c.args.json("filters"));
        // The filters reader works on JSON text, so the value is written back to text first.
        auto filters = read_completed_game_filters(to_json_text(raw));
        // Done before body_starts(), because a bad filter counts as a bad argument: invalid()
        // wraps the complaint in the usual text for the key `filters`.
        if (!filters) return std::unexpected(c.args.invalid("filters", filters.error()));
        c.body_starts();
        auto page = session->completed_games(*filters);
        if (!page) return std::unexpected(std::move(page.error()));
        return completed_games_page_json_text(*page);
    });
    row(d, "game_review", kTask, [](Ctx c) -> JsonAnswer {
        VT_ARG(session, c.take<Session>(kSession));
        VT_ARG(game, c.args.u64("game"));
        c.body_starts();
        auto review = session->game_review(game);
        // Whatever kept the review from being found, the page gets this one text, for example
        // "game 12 is no longer in the review history".
        if (!review) return std::unexpected(fmt::format("game {} is no longer in the review history", game));
        return serialize_game_review(*review);
    });
    row(d, "transcript_excerpt", kTask, [](Ctx c) -> JsonAnswer {
        VT_ARG(session, c.take<Session>(kSession));
        VT_ARG(engine, c.args.optional_text("engine"));
        VT_ARG(max_bytes, c.args.optional_u64("maxBytes"));
        c.body_starts();
        // The view points into `engine`, which lives until the lambda returns and so outlasts the
        // call below. It stays empty when no engine was given, which keeps "none" distinct from an
        // empty name.
        std::optional<std::string_view> name;
        if (engine) name = *engine;
        auto excerpt = session->transcript_excerpt(name, max_bytes);
        if (!excerpt) return std::unexpected(std::move(excerpt.error()));
        return text_excerpt_json_text(*excerpt);
    });
    row(d, "read_text_file", kTask, [](Ctx c) -> JsonAnswer {
        VT_ARG(session, c.take<Session>(kSession));
        VT_ARG(path, c.args.text("path"));
        VT_ARG(max_bytes, c.args.optional_u64("maxBytes"));
        c.body_starts();
        // The size limit is passed on as an optional; no default is filled in here.
        auto text = session->read_text_file(path, max_bytes);
        if (!text) return std::unexpected(std::move(text.error()));
        return text_answer(*text);
    });
    row(d, "export_results_csv", kTask, [](Ctx c) -> JsonAnswer {
        VT_ARG(session, c.take<Session>(kSession));
        VT_ARG(path, c.args.text("path"));
        c.body_starts();
        return done(session->export_results_csv(path));
    });
    pool_row(d, "compare_runs", [](Ctx c) -> std::expected<BlockingJob, std::string> {
        VT_ARG(baseline, c.args.text("baseline"));
        VT_ARG(current, c.args.text("current"));
        VT_ARG(anchor, c.args.optional_text("anchor"));
        c.body_starts();
        // The strings are captured by value, because the job runs after this lambda has returned.
        // The answer of compare_runs is passed on unchanged.
        return BlockingJob([=] { return compare_runs(baseline, current, anchor); });
    });
}

// ---- engines ----

void add_engines(CommandDispatcher& d) {
    pool_row(d, "probe_engine", [](Ctx c) -> std::expected<BlockingJob, std::string> {
        VT_ARG(cmd, c.args.text("cmd"));
        VT_ARG(dir, c.args.optional_text("dir"));
        // Any text passes this reader; whether the protocol is known is left to probe_engine.
        VT_ARG(proto, c.args.text("proto"));
        // Required even when there is nothing to pass: the page sends an empty list, since leaving
        // the key out is an error.
        VT_ARG(args, c.args.text_list("args"));
        c.body_starts();
        return BlockingJob([=] { return probe_engine(cmd, dir, proto, args); });
    });
    pool_row(d, "compliance_engine", [](Ctx c) -> std::expected<BlockingJob, std::string> {
        VT_ARG(cmd, c.args.text("cmd"));
        VT_ARG(dir, c.args.optional_text("dir"));
        VT_ARG(args, c.args.text_list("args"));
        // Stays optional all the way into compliance_engine, so "not given" can still be told from
        // false there, unlike `fresh` in start_tournament.
        VT_ARG(benchmark, c.args.optional_bool("benchmark"));
        c.body_starts();
        return BlockingJob([=] { return compliance_engine(cmd, dir, args, benchmark); });
    });
}

// ---- the arbiter desk ----

void add_desk(CommandDispatcher& d) {
    row(d, "generate_human_round", kLoop, [](Ctx c) -> JsonAnswer {
        VT_ARG(session, c.take<Session>(kSession));
        c.body_starts();
        // The session's answer goes through the shared helper, so generating, publishing and
        // recording all give the page a round in the same form.
        return human_round_answer(session->generate_human_round());
    });
    row(d, "publish_human_round", kLoop, [](Ctx c) -> JsonAnswer {
        VT_ARG(session, c.take<Session>(kSession));
        c.body_starts();
        return human_round_answer(session->publish_human_round());
    });
    row(d, "record_human_result", kLoop, [](Ctx c) -> JsonAnswer {
        VT_ARG(session, c.take<Session>(kSession));
        VT_ARG(board, c.args.u32("board"));
        // The reader accepts only the known result texts, so a wrong one is refused before the
        // body starts; override_result does its check later, inside the body.
        VT_ARG(result, c.args.human_result_kind("result"));
        VT_ARG(reversed, c.args.optional_bool("reversedColors"));
        VT_ARG(reason, c.args.optional_text("reason"));
        c.body_starts();
        // Defaults for what the page left out: colours not reversed, and an empty reason. A null
        // has the same effect as a missing key.
        return human_round_answer(
            session->record_human_result(board, result, reversed.value_or(false), reason.value_or(std::string())));
    });
    row(d, "set_human_availability", kLoop, [](Ctx c) -> JsonAnswer {
        VT_ARG(session, c.take<Session>(kSession));
        VT_ARG(participant, c.args.text("participant"));
        // Converted to the enum before the body starts, so the session never sees an unknown
        // availability text.
        VT_ARG(availability, c.args.availability("availability"));
        c.body_starts();
        return done(session->set_human_availability(participant, availability));
    });
    row(d, "finish_human_tournament", kLoop, [](Ctx c) -> JsonAnswer {
        VT_ARG(session, c.take<Session>(kSession));
        c.body_starts();
        return done(session->finish_human_tournament());
    });
    row(d, "export_human_trf", kLoop, [](Ctx c) -> JsonAnswer {
        VT_ARG(session, c.take<Session>(kSession));
        VT_ARG(path, c.args.text("path"));
        c.body_starts();
        // The text becomes a filesystem path here, as export_human_trf is called with a path
        // object.
        return done(session->export_human_trf(std::filesystem::path(path)));
    });
}

// ---- tournament files and preferences ----

bool is_setup_kind(std::string_view kind) { return kind == "preset" || kind == "engine"; }
// Shared by saving and deleting, so both answer the same text; it has to be kept in step with
// is_setup_kind() when a kind is added.
constexpr std::string_view kBadKind = "kind must be 'preset' or 'engine'";

// These rows work on the LifecycleStore and not on the session, so they need only that state to be
// registered.
void add_preferences(CommandDispatcher& d) {
    row(d, "load_config", kLoop, [](Ctx c) -> JsonAnswer {
        VT_ARG(store, c.take<LifecycleStore>(kLifecycle));
        VT_ARG(path, c.args.text("path"));
        c.body_starts();
        // The store goes along because a loaded file is also listed among the recent
        // configurations.
        return load_config(*store, path);
    });
    row(d, "save_config", kLoop, [](Ctx c) -> JsonAnswer {
        VT_ARG(store, c.take<LifecycleStore>(kLifecycle));
        VT_ARG(path, c.args.text("path"));
        VT_ARG(cfg, c.args.json("cfg"));
        c.body_starts();
        return save_config(*store, path, cfg);
    });
    row(d, "lifecycle_overview", kLoop, [](Ctx c) -> JsonAnswer {
        VT_ARG(store, c.take<LifecycleStore>(kLifecycle));
        c.body_starts();
        auto data = store->overview();
        if (!data) return std::unexpected(std::move(data.error()));
        return json_text(*data);
    });
    row(d, "save_setup_draft", kLoop, [](Ctx c) -> JsonAnswer {
        VT_ARG(store, c.take<LifecycleStore>(kLifecycle));
        VT_ARG(config, c.args.json("config"));
        c.body_starts();
        // The lambda owns its `config`, so the draft can be moved into the call.
        return done(store->save_draft(std::move(config)));
    });
    row(d, "clear_setup_draft", kLoop, [](Ctx c) -> JsonAnswer {
        VT_ARG(store, c.take<LifecycleStore>(kLifecycle));
        c.body_starts();
        return done(store->clear_draft());
    });
    row(d, "save_named_setup", kLoop, [](Ctx c) -> JsonAnswer {
        VT_ARG(store, c.take<LifecycleStore>(kLifecycle));
        VT_ARG(kind, c.args.text("kind"));
        VT_ARG(name, c.args.text("name"));
        VT_ARG(value, c.args.json("value"));
        c.body_starts();
        // Tested before the store is touched, so an unknown kind changes nothing. The match is
        // case-sensitive: "Preset" gets the error text.
        if (!is_setup_kind(kind)) return std::unexpected(std::string(kBadKind));
        return done(store->save_named(kind, name, std::move(value)));
    });
    row(d, "delete_named_setup", kLoop, [](Ctx c) -> JsonAnswer {
        VT_ARG(store, c.take<LifecycleStore>(kLifecycle));
        VT_ARG(kind, c.args.text("kind"));
        VT_ARG(name, c.args.text("name"));
        c.body_starts();
        // The same test as in save_named_setup, so a name can be deleted only under a kind it
        // could be saved under.
        if (!is_setup_kind(kind)) return std::unexpected(std::string(kBadKind));
        return done(store->delete_named(kind, name));
    });
    row(d, "set_lifecycle_preferences", kLoop, [](Ctx c) -> JsonAnswer {
        VT_ARG(store, c.take<LifecycleStore>(kLifecycle));
        VT_ARG(onboarding, c.args.optional_bool("onboardingCompleted"));
        VT_ARG(notifications, c.args.optional_bool("notificationsEnabled"));
        c.body_starts();
        // Both values stay optional, so the store can tell a preference that was not sent from one
        // sent as false.
        return done(store->set_preferences(onboarding, notifications));
    });
}

// ---- the application ----

void add_application(CommandDispatcher& d) {
    row(d, "app_info", kLoop, [](Ctx c) -> JsonAnswer {
        c.body_starts();
        // The answer comes from a default-constructed AppInfo, so it depends on no registered
        // state.
        return app_info_json(AppInfo{});
    });
    row(d, "launch_options", kLoop, [](Ctx c) -> JsonAnswer {
        VT_ARG(options, c.take<LaunchOptions>(kLaunch));
        c.body_starts();
        return launch_options_json(*options);
    });
    row(d, "confirm_exit", kLoop, [](Ctx c) -> JsonAnswer {
        VT_ARG(host, c.take<AppHost>(kAppHandle));
        VT_ARG(guard, c.take<ExitGuard>(kExitGuard));
        c.body_starts();
        // The flag is set before the exit is requested, so code that runs during the exit and
        // reads it already finds it confirmed.
        guard->confirmed.exchange(true);
        // The hook may be empty; then only the flag is set and the command still answers null.
        // Otherwise it is called with exit code 0.
        if (guard->exit_application) guard->exit_application(0);
        return null_answer();
    });
    row(d, "notify_completion", kLoop, [](Ctx c) -> JsonAnswer {
        VT_ARG(host, c.take<AppHost>(kAppHandle));
        VT_ARG(store, c.take<LifecycleStore>(kLifecycle));
        VT_ARG(notifier, c.take<DesktopNotifier>(kNotifier));
        VT_ARG(title, c.args.text("title"));
        VT_ARG(body, c.args.text("body"));
        c.body_starts();
        // Takes the store besides the notifier, so notify_completion can consult it before or
        // while showing the text.
        return notify_completion(*notifier, *store, title, body);
    });
    row(d, "reveal_path", kLoop, [](Ctx c) -> JsonAnswer {
        VT_ARG(path, c.args.text("path"));
        c.body_starts();
        return reveal_path(path);
    });
}

}  // namespace

// Entry point that adds the groups above, one after the other. The broadcast commands are not
// among them; add_broadcast_commands() adds those.
void add_shell_commands(CommandDispatcher& dispatcher) {
    add_run_control(dispatcher);
    add_runs(dispatcher);
    add_engines(dispatcher);
    add_desk(dispatcher);
    add_preferences(dispatcher);
    add_application(dispatcher);
}

}  // namespace vantorelle
