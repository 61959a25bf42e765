// A spectator server on 127.0.0.1 for the viewer page's browser tests.
// Prints "port N" once listening, then reads one command per line:
//   game WHITE<TAB>BLACK   a new live game between these names (scripted events)
//   post AUTHOR<TAB>TEXT   an operator post
//   clear                  clears the chat
//   match DIR              starts a short real match in DIR (stockfish against fairymax)
//   finished               prints "finished yes" or "finished no"
//   quit                   stops the server and exits
// Options: --viewer-limit N, --no-chat.

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "broadcast/service.hpp"
#include "session/session.hpp"
#include "support/recording_host.hpp"

using namespace vantorelle;

namespace {

// Derives both times from the sequence number instead of a clock, so runs repeat exactly: seq 3
// gives t_ms 30 and wall_ms 1003.
LoggedEvent logged(std::uint64_t seq, Event event) {
    return LoggedEvent{.seq = seq, .t_ms = seq * 10, .wall_ms = 1000 + static_cast<std::int64_t>(seq),
                       .event = std::move(event)};
}

// The program is a bare file name, joined to the VT_GAMES_DIR folder fixed at build time.
EngineConfig debian(std::string name, std::string program, Proto proto) {
    EngineConfig e;
    e.name = std::move(name);
    e.cmd = std::string(VT_GAMES_DIR) + "/" + program;
    e.proto = proto;
    e.tc = "10+0.1";
    return e;
}

}  // namespace

int main(int argc, char** argv) {
    BroadcastOptions options;
    bool chat = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Consumes the following argument as the number; as the last argument, the option has no
        // value and is ignored.
        if (arg == "--viewer-limit" && i + 1 < argc) options.server.feed.viewer_limit = std::stoul(argv[++i]);
        if (arg == "--no-chat") chat = false;
    }
    // Browsers here connect from 127.0.0.1 only; posts are spaced by the tests.
    options.server.http.max_per_client = 64;
    auto session = std::make_shared<Session>();
    BroadcastState state(options);
    // Port 0 leaves the choice of port to the system, so the real number has to be read back from
    // the status.
    auto status = state.start(session, 0, chat, "127.0.0.1");
    if (!status) {
        std::cerr << status.error() << "\n";
        return 1;
    }
    // endl flushes, here and in each reply below; without it a test reading through a pipe could
    // wait on buffered text.
    std::cout << "port " << status->port << std::endl;

    auto host = std::make_shared<testing::RecordingHost>();
    std::uint64_t seq = 0;
    std::uint64_t game = 0;
    std::string line;
    while (std::getline(std::cin, line)) {
        // Only the first space splits, so names may contain spaces: "game Ann Lee<TAB>Bob" gives
        // command "game", first "Ann Lee" and second "Bob". A line without a space is all command.
        const auto space = line.find(' ');
        const std::string command = line.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        const auto tab = rest.find('\t');
        const std::string first = rest.substr(0, tab);
        const std::string second = tab == std::string::npos ? "" : rest.substr(tab + 1);
        if (command == "game") {
            // The tournament event must precede the first game and is sent once, so its
            // participants remain the first pair even if later games name others. The first game
            // command uses seq 1 and 2, the next one seq 3.
            if (game == 0) {
                session->apply_event(logged(++seq, Event::TournamentStarted{.name = "Fixture", .participants = {first, second},
                                                                            .seed = 1, .format = "match", .planned_games = 4}));
            }
            ++game;
            session->apply_event(logged(++seq, Event::GameStarted{.game = game, .round = 1, .pair = game, .white = first,
                                                                  .black = second, .opening = std::nullopt,
                                                                  .start_fen = std::nullopt, .chess960 = false}));
            std::cout << "ok" << std::endl;
        } else if (command == "post") {
            // A refused post is answered with its error text and the loop goes on, so tests can
            // provoke refusals.
            auto posted = state.post_operator_message(first, second);
            std::cout << (posted ? "ok" : "error " + posted.error()) << std::endl;
        } else if (command == "clear") {
            (void)state.clear_chat();
            std::cout << "ok" << std::endl;
        } else if (command == "match") {
            TournamentConfig config;
            config.event = "Viewer match";
            config.format = FormatKind::Match;
            EngineConfig stockfish = debian("Stockfish", "stockfish", Proto::Uci);
            // Node and depth limits, with the 40-move cap below, keep the match short.
            stockfish.nodes = 2000;
            stockfish.option["Threads"] = std::int64_t{1};
            EngineConfig fairymax = debian("Fairy-Max", "fairymax", Proto::Cecp);
            fairymax.depth = 3;
            config.engine = {stockfish, fairymax};
            config.games = 4;
            config.concurrency = 1;
            config.maxmoves = 40;
            config.seed = 5;
            // Takes the whole rest of the line, not the part before a tab, so the folder name may
            // contain spaces.
            config.output.dir = std::filesystem::path(rest);
            auto started = session->start_tournament(host, config, false);
            std::cout << (started ? "ok" : "error " + started.error()) << std::endl;
        } else if (command == "finished") {
            auto snap = session->snapshot();
            // Says "yes" only when a snapshot exists, is marked finished and is no longer running;
            // with no snapshot the answer is "no".
            std::cout << "finished " << (snap && snap->finished && !snap->running ? "yes" : "no") << std::endl;
        } else if (command == "quit") {
            break;
        }
    }
    (void)state.stop();
    return 0;
}
