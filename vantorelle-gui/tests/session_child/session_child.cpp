// A session in a process of its own, for tests that kill it or limit its
// file sizes. Starts a tournament file or resumes a run folder, then obeys
// one command per line on standard input and answers one line each:
//   pause                pauses dispatch                       -> ok | error TEXT
//   wait-idle            until no game is in play              -> ok
//   wait-completed N     until N games (or results) are done   -> ok
//   wait-finished        until the run has ended               -> ok
//   snapshot PATH        the snapshot JSON, written atomically -> ok | error TEXT
//   facts                the run end as lines, then "end"
//   release              lets a run resumed with --hold begin playing -> ok
// and for an arbiter desk:
//   generate | publish   the round's operation                 -> ok BOARDS | error TEXT
//   record BOARD KIND [REASON...]  a result ("white-win", ...)  -> ok | error TEXT
//   available ID WORD    a player's availability ("active", ...) -> ok | error TEXT
//   finish               the desk's finish                     -> ok | error TEXT
// The first line answers the start: "started DIR", "resumed N" or "error TEXT".
//
// usage: session-child [--fsize BYTES] start FILE.toml [--fresh]
//        session-child [--fsize BYTES] resume DIR [--hold]
// --hold keeps the resumed driver waiting until "release", so the replayed
// view can be read before the run changes it.

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "runner/output_paths.hpp"
#include "session/app_host.hpp"
#include "session/resume.hpp"
#include "session/session.hpp"
#include "session/start.hpp"
#include "session/view_json.hpp"

namespace {

using namespace vantorelle;

class ChildHost : public AppHost {
public:
    bool emit(std::string_view event, std::string_view) override {
        if (event == kFinishedEvent) {
            std::lock_guard lock(mutex_);
            finished_ = true;
            changed_.notify_all();
        }
        return true;
    }
    std::optional<std::filesystem::path> documents_dir() const override { return std::nullopt; }
    std::expected<std::filesystem::path, std::string> app_data_dir() const override {
        return std::unexpected(std::string("no application-data folder in the test child"));
    }
    void wait_finished() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return finished_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool finished_ = false;
};

std::string one_line(std::string text) {
    std::replace(text.begin(), text.end(), '\n', '|');
    return text;
}

void say(const std::string& line) {
    std::cout << line << std::endl;
}

// Polled: the view has no lock of its own to wait on from outside.
template <typename Pred>
void wait_view(Session& session, Pred pred) {
    while (!session.state().with([&](const SessionState& s) { return pred(s); })) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 2 && args[0] == "--fsize") {
        const rlimit limit{std::stoull(args[1]), std::stoull(args[1])};
        ::signal(SIGXFSZ, SIG_IGN);
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() < 2) {
        std::cerr << "usage: session-child [--fsize BYTES] start FILE.toml [--fresh] | resume DIR\n";
        return 2;
    }
    auto host = std::make_shared<ChildHost>();
    Session session;
    std::promise<void> hold;
    bool held = true;
    if (args[0] == "start") {
        std::ifstream in(args[1], std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        auto config = TournamentConfig::from_toml(text.str());
        if (!config) {
            say("error " + one_line(config.error().message()));
            return 1;
        }
        const bool fresh = args.size() > 2 && args[2] == "--fresh";
        auto started = session.start_tournament(host, std::move(*config), fresh);
        say(started ? "started " + *started : "error " + one_line(started.error()));
    } else if (args[0] == "resume") {
        RunThreadSeams seams;
        if (args.size() > 2 && args[2] == "--hold") {
            seams.driver = [released = hold.get_future().share()](RunContext context) {
                released.wait();
                return run_tournament(std::move(context));
            };
        }
        auto resumed = session.resume_tournament(host, args[1], seams);
        say(resumed ? "resumed " + std::to_string(resumed->completed) : "error " + one_line(resumed.error()));
    } else {
        return 2;
    }

    for (std::string line; std::getline(std::cin, line);) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "pause") {
            auto paused = session.pause_dispatch();
            say(paused ? "ok" : "error " + one_line(paused.error()));
        } else if (command == "wait-idle") {
            // Stable for a moment: a game handed out just before the pause
            // still shows up as started.
            for (int calm = 0; calm < 20;) {
                const bool idle = session.state().with([](const SessionState& s) {
                    return std::none_of(s.live_games.begin(), s.live_games.end(),
                                        [](const auto& g) { return !g.second.finished; });
                });
                calm = idle ? calm + 1 : 0;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            say("ok");
        } else if (command == "wait-completed") {
            std::uint64_t n = 0;
            words >> n;
            wait_view(session, [n](const SessionState& s) { return s.view.completed >= n; });
            say("ok");
        } else if (command == "wait-finished") {
            host->wait_finished();
            say("ok");
        } else if (command == "snapshot") {
            std::string path;
            words >> path;
            auto snapshot = session.snapshot();
            if (!snapshot) {
                say("error " + one_line(snapshot.error()));
                continue;
            }
            auto text = snapshot_json_text(*snapshot);
            if (!text) {
                say("error " + one_line(text.error()));
                continue;
            }
            auto written = write_file_atomically(path, *text);
            say(written ? "ok" : "error " + one_line(written.error().message()));
        } else if (command == "facts") {
            const SessionState s = session.state().with([](const SessionState& st) { return st; });
            say(std::string("running ") + (s.view.running ? "1" : "0"));
            say(std::string("finished ") + (s.view.finished ? "1" : "0"));
            say("stop_cause " + s.view.stop_cause.value_or("-"));
            say("completed " + std::to_string(s.view.completed));
            for (const auto& e : s.view.errors) say("error " + one_line(e));
            for (const auto& [id, incident] : s.incidents_by_id) {
                say("incident " + incident.code + " " + incident.severity + " " +
                    incident.recovery_result.value_or("-"));
            }
            say(std::string("persistence_failure ") + (s.view.persistence_failure ? "1" : "0"));
            say("end");
        } else if (command == "generate" || command == "publish") {
            auto round = command == "generate" ? session.generate_human_round() : session.publish_human_round();
            say(round ? "ok " + std::to_string(round->pairings.size()) : "error " + one_line(round.error()));
        } else if (command == "record") {
            std::uint32_t board = 0;
            std::string kind_word;
            std::string reason;
            words >> board >> kind_word;
            std::getline(words >> std::ws, reason);
            const auto kind = enum_from_word<HumanResultKind>(kind_word);
            if (!kind) {
                say("error unknown result " + kind_word);
                continue;
            }
            auto recorded = session.record_human_result(board, *kind, false, reason);
            say(recorded ? "ok" : "error " + one_line(recorded.error()));
        } else if (command == "available") {
            std::string id;
            std::string word;
            words >> id >> word;
            const auto availability = enum_from_word<Availability>(word);
            if (!availability) {
                say("error unknown availability " + word);
                continue;
            }
            auto set = session.set_human_availability(id, *availability);
            say(set ? "ok" : "error " + one_line(set.error()));
        } else if (command == "finish") {
            auto finished = session.finish_human_tournament();
            say(finished ? "ok" : "error " + one_line(finished.error()));
        } else if (command == "release") {
            if (held) hold.set_value();
            held = false;
            say("ok");
        } else if (!command.empty()) {
            say("error unknown command " + command);
        }
    }
    return 0;
}
