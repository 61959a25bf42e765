// The CECP driver against the fake engine and scripted engines: the
// negotiation, the ping barrier, the game set-up, what a search sends, and
// every way a search can end.

#include <gmock/gmock.h>

#include "cecp_support.hpp"

namespace vantorelle {
namespace {

using namespace testing_support;
using ::testing::ElementsAreArray;
using V = std::vector<std::string>;

// Black is to move here, which decides whose clock is the engine's: with no moves added the mover
// is Black, and with one move added it is White.
constexpr const char* kFen = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1";

// Two stages: 40 moves in 90 minutes, then 30 minutes for the rest, both with 30 s added per move.
// The driver is expected to turn these milliseconds into "level 40 90 30" and "level 0 30 30", so
// the missing move count of the second stage goes out as 0.
TimeControl classic() {
    TimeControl tc;
    tc.kind = TimeControlKind::Increment;
    tc.sessions = {TimeControlSession{40, 90 * 60000, 30000}, TimeControlSession{std::nullopt, 30 * 60000, 30000}};
    return tc;
}

// With no thinking budget the second number limits how long the engine may stay silent. Twenty
// seconds is far longer than the scripts used with it need, so no "?" should show up in their
// logs.
SearchBudget generous() { return SearchBudget{std::nullopt, 20000}; }

// ------------------------------------------------------------------ start

TEST(CecpStart, AcceptsEveryFeatureAndActsOnTheKnownOnes) {
    struct Case {
        const char* what;
        ResolvedEngine engine;
        V sent;  // everything sent by start
        std::optional<std::string> my_name;
        bool ping, setboard, usermove;
        std::vector<EngineOption> options;
    };
    // Takes the engine by value and returns the changed copy, so a case can adjust its engine
    // inside the const table.
    auto with = [](ResolvedEngine e, auto change) {
        change(e);
        return e;
    };
    // The sent lists pin the order of the negotiation. Each key is accepted as often as it occurs,
    // so four option features give four "accepted option" lines, although "nodash" yields no entry
    // in the parsed options. "ping 1" closes a list exactly when ping ended up on, so a later
    // ping=0 or a value such as "true" leaves the barrier out.
    const Case cases[] = {
        {"flags in order, no ping",
         script_engine("feature usermove=1 setboard=1 done=1"),
         {"xboard", "protover 2", "accepted usermove", "accepted setboard", "accepted done"},
         std::nullopt, false, true, true, {}},
        {"the fake engine's full set, then the barrier",
         fake_cecp({"--name", "Fake Name"}),
         {"xboard", "protover 2", "accepted ping", "accepted setboard", "accepted usermove", "accepted san",
          "accepted sigint", "accepted sigterm", "accepted reuse", "accepted colors", "accepted myname",
          "accepted variants", "accepted done", "ping 1"},
         "Fake Name", true, true, true, {}},
        {"options over two lines, the last name wins, unknown and refused-looking keys accepted",
         script_engine("feature san=1 myname=\"One\" option=\"Threads -spin 1 1 64\" option=\"Book File -file b.bin\"'\n"
                       "echo 'feature option=\"Go -button\" option=\"nodash\" myname=\"Two\" ping=0 done=1"),
         {"xboard", "protover 2", "accepted san", "accepted myname", "accepted option", "accepted option",
          "accepted option", "accepted option", "accepted myname", "accepted ping", "accepted done"},
         "Two", false, false, false,
         {EngineOption{"Threads", "spin", "1", 1, 64, {}}, EngineOption{"Book File", "string", "b.bin", {}, {}, {}},
          EngineOption{"Go", "button", {}, {}, {}, {}}}},
        {"a flag is on only for exactly 1",
         script_engine("feature ping=true setboard=01 usermove=1 usermove=0 done=1"),
         {"xboard", "protover 2", "accepted ping", "accepted setboard", "accepted usermove", "accepted usermove",
          "accepted done"},
         std::nullopt, false, false, false, {}},
        {"init lines first, configured options in name order before the barrier",
         with(script_engine("feature ping=1 done=1"),
              [](ResolvedEngine& e) {
                  e.init = {"memory 16", "cores 1"};
                  // Listed out of name order on purpose: the expected lines run Hash, Ponder,
                  // Style. The three value types also cover how text, a number and a flag are
                  // written, the last as "false".
                  e.option = {{"Style", std::string("Risky Style")}, {"Hash", std::int64_t{64}}, {"Ponder", false}};
              }),
         {"memory 16", "cores 1", "xboard", "protover 2", "accepted ping", "accepted done", "option Hash=64",
          "option Ponder=false", "option Style=Risky Style", "ping 1"},
         std::nullopt, true, false, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Driven d(c.engine);
        auto started = d->start();
        ASSERT_TRUE(started) << started.error().message();
        EXPECT_THAT(d.sent(), ElementsAreArray(c.sent));
        // The configured name stays in force even where the engine announces another through
        // myname; that one is reported by my_name alone.
        EXPECT_EQ(d->name(), "E");
        EXPECT_EQ(d->my_name(), c.my_name);
        EXPECT_EQ(d->ping_feature(), c.ping);
        EXPECT_EQ(d->setboard_feature(), c.setboard);
        EXPECT_EQ(d->usermove_feature(), c.usermove);
        EXPECT_EQ(d->options(), c.options);
        EXPECT_TRUE(d->is_running());
        d->quit();
        EXPECT_FALSE(d->is_running());
    }
}

TEST(CecpStart, FailsWithTheEnginesTroubleNamed) {
    struct Case {
        const char* what;
        ResolvedEngine engine;
        std::string message;  // the display text, or its beginning when `prefix`
        bool prefix;
        // A failed start does not imply a dead process: after a pong timeout the engine is still
        // running and the caller has to end it.
        bool running_after;
    };
    // Shortens the cases in which no valid pong ever arrives to 300 ms each.
    auto quick = [](ResolvedEngine e) {
        e.start_timeout = 300;
        return e;
    };
    // The last argument of script_engine is used as an extra arm of the script's shell case, so
    // "ping) ;;" swallows the ping. In the final case the answers to "ping 1" are "pong 7" and a
    // bare "pong"; neither matches, and the wait runs on until the timeout. An exit is told apart
    // by phase: "during handshake" before the negotiation ends, "during ping" after it.
    const Case cases[] = {
        {"no such program", engine_entry("E", "/nonexistent/engine"), "engine 'E': spawn '/nonexistent/engine': ", true,
         false},
        {"exits before the negotiation ends", shell("E", "read a; read b; exit 0"),
         "engine 'E': engine exited during handshake", false, false},
        {"never answers the ping", quick(script_engine("feature ping=1 done=1", ":", ":", "ping) ;;")),
         "engine 'E': timeout waiting for pong", false, true},
        {"exits instead of answering the ping", script_engine("feature ping=1 done=1", ":", ":", "ping) exit 0;;"),
         "engine 'E': engine exited during ping", false, false},
        {"answers the ping with the wrong number only",
         quick(script_engine("feature ping=1 done=1", ":", ":", "ping) echo 'pong 7'; echo pong;;")),
         "engine 'E': timeout waiting for pong", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CecpEngine driver(c.engine);
        auto started = driver.start();
        ASSERT_FALSE(started);
        if (c.prefix) {
            // The spawn message goes on with the reason for the failure, which the table leaves
            // open, so just its beginning is compared.
            EXPECT_EQ(started.error().message().substr(0, c.message.size()), c.message) << started.error().message();
        } else {
            EXPECT_EQ(started.error().message(), c.message);
        }
        if (c.running_after) {
            EXPECT_TRUE(driver.is_running());
        } else {
            // An engine that closed its output may still be on its way out.
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (driver.is_running() && std::chrono::steady_clock::now() < give_up)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_FALSE(driver.is_running());
        }
    }
}

// Both cases start one driver twice. The first start succeeds and leaves the shell's process id in
// a file; the second fails, either after spawning or before. Afterwards the driver must hold
// nothing: no running process, the first process gone, and a search that answers as if start had
// never been called.
TEST(CecpStart, AFailedRestartLeavesNoEngineBehind) {
    // The engine held before must not stay with the features of a
    // negotiation that failed.
    struct Case {
        const char* what;
        bool remove_dir;      // the second start cannot spawn
        std::string message;  // the beginning of the display text
    };
    const Case cases[] = {
        {"the engine exits during the new negotiation", false, "engine 'E': engine exited during handshake"},
        {"the engine cannot be started again", true, "engine 'E': spawn '/bin/sh': "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        const auto work = tmp.path() / "work";
        std::filesystem::create_directories(work);
        const auto marker = (tmp.path() / "pid").string();
        // Only the first run of the script negotiates; later runs read
        // "xboard" and "protover 2" and exit.
        auto e = shell("E", "[ -e " + marker + " ] && { read a; read b; exit 0; }; echo $$ > " + marker +
                                "; while read -r cmd arg; do case \"$cmd\" in "
                                "protover) echo 'feature usermove=1 done=1';; quit) exit 0;; esac; done");
        // The engine runs in this directory, so deleting it later is enough to make the second
        // spawn fail although /bin/sh itself still exists.
        e.dir = work;
        CecpEngine driver(e);
        ASSERT_TRUE(driver.start());
        ASSERT_TRUE(driver.usermove_feature());
        // The script writes its id before it reads any command, so once the negotiation has
        // succeeded the file is complete.
        const pid_t first = std::stoi(read_file(marker));
        if (c.remove_dir) std::filesystem::remove_all(work);
        const auto again = driver.start();
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().message().substr(0, c.message.size()), c.message) << again.error().message();
        EXPECT_FALSE(driver.is_running());
        // Polled rather than checked once, because the earlier process may need a moment to
        // disappear.
        EXPECT_TRUE(eventually([&] { return !process_alive(first); })) << "the earlier engine was kept";
        const auto r = driver.search(SearchPosition{}, SearchLimits{}, generous());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), (SearchFailure{SearchFailureKind::Crash, "engine 'E': process not started"}));
    }
}

TEST(CecpStart, StalePongsAreSkipped) {
    // Pings are counted per driver: a pong for an earlier number is not the answer.
    Driven d(script_engine("feature ping=1 done=1", ":", ":", "ping) echo 'pong 0'; echo \"pong $arg\";;"));
    // Each ping is answered by "pong 0" and then by the right number, so start has to read past
    // the first line before it can return. The next barrier in new_game carries number 2, since
    // the count goes on instead of starting again at 1.
    ASSERT_TRUE(d->start());
    ASSERT_TRUE(d->new_game(false));
    EXPECT_TRUE(d.sent_line("ping 1"));
    EXPECT_TRUE(d.sent_line("ping 2"));
}

// The arm "protover) ;;" makes the script say nothing, so no feature is ever announced. Silence is
// not an error: start succeeds with every flag off, and the game that follows must work with the
// plain protocol.
TEST(CecpStart, AnEngineThatIgnoresProtoverIsStartedAfterTwoSeconds) {
    Driven d(script_engine("", "echo 'move e7e5'", ":", "protover) ;;"));
    ASSERT_TRUE(d->start());
    EXPECT_FALSE(d->ping_feature() || d->setboard_feature() || d->usermove_feature());
    EXPECT_EQ(d.sent(), (V{"xboard", "protover 2"}));
    ASSERT_TRUE(d->new_game(false));
    SearchPosition position;
    position.moves = {"e2e4"};
    const auto r = d->search(position, SearchLimits{}, generous());
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->best_move, "e7e5");
    // With ping off there is no barrier after start or after "easy", and with usermove off the
    // move goes over bare. The empty limits produce no clock lines. The closing "force" follows
    // the engine's move and stops it from replying to the next move it is sent.
    EXPECT_EQ(d.sent(), (V{"xboard", "protover 2", "new", "force", "post", "easy", "e2e4", "go", "force"}));
}

// "done=0" asks for more time. The rest of the features comes 2.5 s later, beyond the usual two
// seconds but within the 8 s start timeout, so usermove must still be picked up.
TEST(CecpStart, DoneZeroWaitsUpToTheStartTimeout) {
    // The two reads consume "xboard" and "protover 2". The final cat keeps reading the driver's
    // lines, so later writes do not hit a closed pipe, and it ends when the input is closed.
    auto e = shell("E", "read a; read b; echo 'feature done=0'; sleep 2.5; echo 'feature usermove=1 done=1'; cat >/dev/null");
    e.start_timeout = 8000;
    Driven d(e);
    ASSERT_TRUE(d->start());
    EXPECT_TRUE(d->usermove_feature());
    EXPECT_THAT(d.sent(), ElementsAreArray(V{"xboard", "protover 2", "accepted done", "accepted usermove",
                                              "accepted done"}));
}

TEST(CecpStart, TwoSecondsEndANegotiationThatIsNotDone) {
    struct Case {
        const char* what;
        std::string script;
        std::uint64_t start_timeout;
    };
    // In the first case the late features come after 3 s, and start must have succeeded without
    // them. In the second a line arrives about every 10 ms, so the limit has to cover the whole
    // negotiation: if each line restarted the wait, start would never return. The 10 s timeout
    // gives no extra time there, because the engine never sent "done=0".
    const Case cases[] = {
        {"done=0 with a start-timeout below two seconds",
         "read a; read b; echo 'feature done=0'; sleep 3; echo 'feature usermove=1 done=1'; cat >/dev/null", 1000},
        {"an engine that chatters and never says done",
         "read a; read b; while :; do echo 'chatter'; sleep 0.01; done", 10000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto e = shell("E", c.script);
        e.start_timeout = c.start_timeout;
        Driven d(e);
        ASSERT_TRUE(d->start());
        EXPECT_FALSE(d->usermove_feature());
        // The log confirms that the late feature was not read at all, rather than read and then
        // dropped.
        EXPECT_FALSE(d.sent_line("accepted usermove"));
    }
}

// --------------------------------------------------------- without a process

TEST(CecpDriver, OperationsWithoutAProcess) {
    auto e = fake_cecp();
    // An unlimited control has no line to announce, so a real one is set to give send_time_control
    // something to send.
    e.tc = classic();
    // A driver that has quit must behave just like one that was never started, down to the message
    // text.
    for (const bool after_quit : {false, true}) {
        SCOPED_TRACE(after_quit ? "after quit" : "never started");
        CecpEngine driver(e);
        if (after_quit) {
            ASSERT_TRUE(driver.start());
            driver.quit();
        }
        const std::string not_started = "engine 'E': process not started";
        EXPECT_FALSE(driver.is_running());
        const std::size_t cpus[] = {0};
        ASSERT_FALSE(driver.set_affinity(cpus));
        // The call is made a second time to read its message; repeating it is harmless because it
        // fails again in the same way.
        EXPECT_EQ(driver.set_affinity(cpus).error().message(), not_started);
        ASSERT_FALSE(driver.new_game(false));
        EXPECT_EQ(driver.new_game(false).error().message(), not_started);
        ASSERT_FALSE(driver.send_time_control(0));
        EXPECT_EQ(driver.send_time_control(0).error().message(), not_started);
        const auto r = driver.search(SearchPosition{}, SearchLimits{}, generous());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), (SearchFailure{SearchFailureKind::Crash, not_started}));
        // Cleanup calls return no error, so a caller may make them in any state. game_over without
        // a process and quit twice in a row must simply do nothing.
        driver.game_over();
        EXPECT_EQ(driver.moves_sent(), 0u);
        driver.quit();
        driver.quit();
    }
}

TEST(CecpDriver, QuitEndsTheEngineAndAffinityNeedsIt) {
    Driven d(fake_cecp());
    ASSERT_TRUE(d->start());
    const std::size_t cpu0[] = {0};
    EXPECT_TRUE(d->set_affinity(cpu0));
    d->quit();
    // Quitting is asked for politely first: "quit" is the last line the engine is sent.
    EXPECT_EQ(d.sent().back(), "quit");
    EXPECT_FALSE(d->is_running());

    // An engine that ignores "quit" is killed after the wait.
    CecpEngine stubborn(fake_cecp({"--ignore-quit"}));
    ASSERT_TRUE(stubborn.start());
    stubborn.quit();
    EXPECT_FALSE(stubborn.is_running());
}

// ---------------------------------------------------------------- new game

TEST(CecpNewGame, SetsTheEngineUpInForceModeWithItsTimeControl) {
    struct Case {
        const char* what;
        TimeControl tc;
        bool chess960;
        V sent;
    };
    // The barrier is "ping 2" because start already used number 1. A level line carries moves,
    // minutes and seconds of increment: 300000 ms and 3000 ms become "level 0 5 3", where 0 means
    // no move count. A fixed time per move goes out as "st" in seconds instead.
    const Case cases[] = {
        {"classic control announces its first stage", classic(), false,
         {"new", "force", "post", "easy", "level 40 90 30", "ping 2"}},
        {"unlimited announces nothing", TimeControl{}, false, {"new", "force", "post", "easy", "ping 2"}},
        {"fixed time per move", per_move(3000), false, {"new", "force", "post", "easy", "st 3", "ping 2"}},
        {"Chess960 names the variant before the clock", game_in(300000, 3000), true,
         {"new", "force", "post", "easy", "variant fischerandom", "level 0 5 3", "ping 2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto e = fake_cecp();
        e.tc = c.tc;
        Driven d(e);
        ASSERT_TRUE(d->start());
        // Throws away the lines logged by start, so the next reading holds what new_game sent and
        // nothing else. The same device is used in the search tests.
        d.sent_since_mark();
        ASSERT_TRUE(d->new_game(c.chess960));
        EXPECT_THAT(d.sent_since_mark(), ElementsAreArray(c.sent));
    }
}

TEST(CecpNewGame, WarnsOnceWhenPerMoveTimeIsNotWholeSeconds) {
    const std::string warning =
        "warning: E: CECP `st` takes whole seconds, so the 2500 ms per-move control is sent as 3 s. Give this "
        "engine a `tc` instead, or expect time forfeits.\n";
    struct Case {
        std::uint64_t move_ms;
        std::string stderr_text;
    };
    // 2500 ms is rounded up to 3 s, which gives the engine more time than it really has, hence the
    // warning. 3000 ms converts exactly and stays silent.
    for (const auto& c : {Case{2500, warning}, Case{3000, ""}}) {
        SCOPED_TRACE(c.move_ms);
        auto e = fake_cecp();
        e.tc = per_move(c.move_ms);
        Driven d(e);
        ASSERT_TRUE(d->start());
        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(d->new_game(false));
        EXPECT_TRUE(d->new_game(false));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.stderr_text);
        const auto sent = d.sent();
        // The warning appears once, but the setting itself must be sent again for each game.
        EXPECT_EQ(std::count(sent.begin(), sent.end(), "st 3"), 2);
    }
}

// ------------------------------------------------------------------ search

TEST(CecpSearch, SendsOnlyWhatTheEngineLacks) {
    auto e = fake_cecp();
    e.tc = classic();
    Driven d(e);
    ASSERT_TRUE(d->start());
    ASSERT_TRUE(d->new_game(false));
    d.sent_since_mark();

    SearchPosition position;
    SearchLimits limits;
    limits.wtime = 60000;
    // Clocks are sent in hundredths of a second and cut, not rounded: 59995 ms becomes 5999.
    limits.btime = 59995;
    auto first = d->search(position, limits, generous());
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_TRUE(looks_like_coordinate_move(first->best_move));
    // No "level" line here, since new_game already announced the first stage. White is to move, so
    // "time" carries wtime and "otim" carries btime.
    EXPECT_EQ(d.sent_since_mark(), (V{"time 6000", "otim 5999", "go", "force"}));
    // The count includes the engine's own answer, which is how the next search knows that this
    // move need not be sent back.
    EXPECT_EQ(d->moves_sent(), 1u);
    ASSERT_TRUE(first->eval);
    EXPECT_EQ(first->eval->score_cp, 0);
    EXPECT_FALSE(first->draw_offered);

    // The opponent's reply goes over alone; a new stage is announced first;
    // a depth limit follows the clocks.
    position.moves = {first->best_move, "e7e5"};
    limits.stage = 1;
    limits.depth = 4;
    auto second = d->search(position, limits, generous());
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(d.sent_since_mark(),
              (V{"usermove e7e5", "level 0 30 30", "time 6000", "otim 5999", "sd 4", "go", "force"}));
    // Two moves in the position plus the one just played.
    EXPECT_EQ(d->moves_sent(), 3u);
    EXPECT_EQ(d->stage_sent(), 1u);

    // A take-back: the game is set up again from the start; the stage
    // announced is the first one again, and the mover is now Black.
    position.moves = {first->best_move};
    limits.stage = 0;
    limits.depth.reset();
    limits.wtime = 1000;
    limits.btime = 2000;
    auto again = d->search(position, limits, generous());
    ASSERT_TRUE(again) << again.error().message;
    // The rebuild is shorter than new_game: it sends neither "easy" nor a ping. After one move
    // Black is the mover, so "time" is btime, 2000 ms written as 200.
    EXPECT_EQ(d.sent_since_mark(), (V{"new", "force", "post", "level 40 90 30", "usermove " + first->best_move,
                                      "time 200", "otim 100", "go", "force"}));
    EXPECT_EQ(d->moves_sent(), 2u);

    // After the game the next one sends everything again.
    d->game_over();
    EXPECT_EQ(d.sent_since_mark(), V{"result *"});
    EXPECT_EQ(d->moves_sent(), 0u);
    ASSERT_TRUE(d->new_game(false));
    d.sent_since_mark();
    ASSERT_TRUE(d->search(position, SearchLimits{}, generous()));
    // The position still holds one move, and it is sent again because new_game cleared the
    // driver's record of what the engine knows. The default limits add no clock lines.
    EXPECT_EQ(d.sent_since_mark(), (V{"usermove " + first->best_move, "go", "force"}));
    // The fake engine would complain about a move that does not fit its board, so the absence of
    // such a line shows that both sides agreed on the position throughout, take-back included.
    EXPECT_THAT(d.received(), ::testing::Not(::testing::Contains(::testing::HasSubstr("Illegal"))));
}

TEST(CecpSearch, StartPositionsAndMoveForms) {
    struct Case {
        const char* what;
        ResolvedEngine engine;
        SearchPosition position;
        V sent;  // after new game, up to "go"
        std::optional<std::string> failure;
    };
    SearchPosition from_fen;
    from_fen.start_fen = kFen;
    SearchPosition fen_and_move = from_fen;
    fen_and_move.moves = {"e7e5"};
    SearchPosition startpos_moves;
    startpos_moves.moves = {"e2e4", "e7e5"};
    // The mover follows from the side to move in the start position and the number of moves.
    // Black's clock is 2000 ms and White's 1000 ms, so "time 200" means the driver took the engine
    // for Black and "time 100" for White.
    const Case cases[] = {
        {"a FEN with Black to move", fake_cecp(), from_fen,
         {"setboard " + std::string(kFen), "time 200", "otim 100", "go"}, std::nullopt},
        {"a FEN and a move: White's clock is the engine's", fake_cecp(), fen_and_move,
         {"setboard " + std::string(kFen), "usermove e7e5", "time 100", "otim 200", "go"}, std::nullopt},
        {"bare moves without usermove, coordinates even when SAN was asked for",
         script_engine("feature san=1 done=1", "echo 'move g1f3'"), startpos_moves,
         {"e2e4", "e7e5", "time 100", "otim 200", "go"}, std::nullopt},
        {"no setboard", script_engine("feature setboard=0 done=1", "echo 'move e7e5'"), from_fen, {},
         "engine 'E': engine lacks setboard; cannot start from a FEN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Driven d(c.engine);
        ASSERT_TRUE(d->start());
        ASSERT_TRUE(d->new_game(false));
        d.sent_since_mark();
        SearchLimits limits;
        limits.wtime = 1000;
        limits.btime = 2000;
        auto r = d->search(c.position, limits, generous());
        auto sent = d.sent_since_mark();
        if (c.failure) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), (SearchFailure{SearchFailureKind::Crash, *c.failure}));
            // The refusal comes before anything is written, so the engine is not left with half a
            // position.
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_TRUE(r) << r.error().message;
        ASSERT_FALSE(sent.empty());
        // The trailing "force" is common to every successful search; it is checked here once and
        // removed so that the table can end at "go".
        EXPECT_EQ(sent.back(), "force");
        sent.pop_back();
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(d->moves_sent(), c.position.moves.size() + 1);
    }
}

TEST(CecpSearch, EndsBadSearchesWithTheRightFailure) {
    struct Case {
        const char* what;
        ResolvedEngine engine;
        SearchBudget budget;
        SearchFailure want;
        bool move_now_sent;
    };
    // The engine gets 50 ms to think, is then sent "?", and has 250 ms more to answer. A move
    // after roughly 300 ms is too late.
    const SearchBudget tight{50, 250};
    const SearchFailure stall{SearchFailureKind::Stall, "E: no move within budget + grace"};
    const SearchFailure exited_mid{SearchFailureKind::Crash, "E: engine exited mid-search"};
    // Failures during thinking leave no "?" in the log; those that outlast the budget do. A closed
    // input is noticed when "?" is written, so that case needs the tight budget. The two endless
    // talkers show that the deadline must hold even while lines keep coming, and the last script
    // talks for at least 20 x 50 ms = 1 s before it moves. Invalid UTF-8 is treated like an exit,
    // although the script is still asleep.
    const Case cases[] = {
        {"crash while thinking", fake_cecp({"--crash-at", "1"}), generous(), exited_mid, false},
        {"exit half-way through the move", fake_cecp({"--partial-exit-at", "1"}), generous(), exited_mid, false},
        {"output that is not UTF-8", script_engine("feature done=1", "printf '# bad \\377\\376 bytes\\n'; sleep 5"),
         generous(), exited_mid, false},
        {"resignation", fake_cecp({"--resign-at", "1"}), generous(), {SearchFailureKind::Resigned, ""}, false},
        {"resignation when told to move", script_engine("feature done=1", ":", "echo resign"), tight,
         {SearchFailureKind::Resigned, ""}, true},
        {"ignores move-now", fake_cecp({"--stall-at", "1", "--ignore-stop"}), tight, stall, true},
        {"stops reading and writing", fake_cecp({"--hang-at", "1"}), tight, stall, true},
        {"silent without a budget", fake_cecp({"--stall-at", "1", "--ignore-stop"}), SearchBudget{std::nullopt, 300},
         stall, true},
        {"exits when told to move", script_engine("feature done=1", ":", "exit 0"), tight,
         {SearchFailureKind::Crash, "E: engine exited"}, true},
        {"closes its input while thinking", script_engine("feature done=1", "exec 0<&-; sleep 5"), tight,
         {SearchFailureKind::Crash, "E: pipe closed"}, true},
        {"keeps thinking aloud after move-now",
         script_engine("feature done=1", "while :; do echo '5 10 20 3000 e2e4'; sleep 0.01; done"), tight, stall,
         true},
        {"floods faster than it is read",
         script_engine("feature done=1", "while :; do echo '5 10 20 3000 e2e4'; done"), tight, stall, true},
        {"moves too late after move-now",
         script_engine("feature done=1",
                       "i=0; while [ $i -lt 20 ]; do echo \"$i 10 $i 100 e2e4\"; sleep 0.05; i=$((i+1)); done; "
                       "echo 'move e2e4'"),
         tight, stall, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Driven d(c.engine);
        ASSERT_TRUE(d->start());
        ASSERT_TRUE(d->new_game(false));
        auto r = d->search(SearchPosition{}, SearchLimits{}, c.budget);
        ASSERT_FALSE(r) << r->best_move;
        EXPECT_EQ(r.error(), c.want);
        EXPECT_EQ(d.sent_line("?"), c.move_now_sent);
        // A search that fails adds no move to the record, whatever the engine printed before.
        EXPECT_EQ(d->moves_sent(), 0u);
    }
}

TEST(CecpSearch, TimeWriteFailureIsAClosedPipe) {
    Driven d(script_engine("feature ping=1 done=1", ":", ":", "ping) echo \"pong $arg\"; exit 0;;"));
    ASSERT_TRUE(d->start());
    // The script exits straight after its pong, so start succeeds and the process dies later.
    // Waiting for that makes the failing write certain instead of a race.
    ASSERT_TRUE(eventually([&] { return !d->is_running(); }));
    SearchLimits limits;
    // A clock gives the search a line to write before "go". The error is a closed pipe and not
    // "process not started", because the driver still holds the engine it started.
    limits.wtime = 1000;
    const auto r = d->search(SearchPosition{}, limits, generous());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (SearchFailure{SearchFailureKind::Crash, "E: pipe closed"}));
}

TEST(CecpSearch, AnswersTheEngineGave) {
    struct Case {
        const char* what;
        ResolvedEngine engine;
        SearchBudget budget;
        std::string best_move;
        bool draw_offered;
        std::optional<EvalInfo> eval;
        bool move_now_sent;
        std::uint64_t at_least_ms = 0;  // the engine took this long before its move
    };
    const SearchBudget tight{100, 300};
    // The fake engine's thinking line names the move it then plays.
    const std::optional<EvalInfo> fake_eval = EvalInfo{0, {}, 1, {}, 1, 0, "<move>"};
    auto talker = [](int lines, const std::string& then) {
        return script_engine("feature done=1", "i=1; while [ $i -le " + std::to_string(lines) +
                                                   " ]; do echo \"$i 10 $i 100 e2e4\"; sleep 0.05; i=$((i+1)); "
                                                   "done; echo '" + then + "'");
    };
    // The evaluation comes from the last thinking line: "3 -5 7 80 d7d5" gives score -5, depth 3,
    // 80 nodes and 70 ms. The steady talker runs for at least a second under a 1000 ms limit yet
    // gets no "?", because without a budget the limit applies to silence and each gap is about 50
    // ms.
    const Case cases[] = {
        {"draw offer with the move", script_engine("feature done=1", "echo 'offer draw'; echo 'move e7e5'"),
         generous(), "e7e5", true, std::nullopt, false},
        {"result claims are not answers",
         script_engine("feature done=1",
                       "echo '1/2-1/2 {Draw by repetition}'; echo '0-1'; echo '3 -5 7 80 d7d5'; echo 'move d7d5'"),
         generous(), "d7d5", false, EvalInfo{-5, {}, 3, {}, 80, 70, "d7d5"}, false},
        {"padding and SAN are kept as written but trimmed", script_engine("feature done=1", "echo '  move   Nf3  '"),
         generous(), "Nf3", false, std::nullopt, false},
        {"a thinking line before the move that move-now asked for",
         fake_cecp({"--stall-at", "1"}), tight, "", false, fake_eval, true},
        {"silent until move-now without a budget", fake_cecp({"--stall-at", "1"}), SearchBudget{std::nullopt, 300},
         "", false, fake_eval, true},
        {"a steady talker without a budget is left to think", talker(20, "move e2e4"),
         SearchBudget{std::nullopt, 1000}, "e2e4", false, EvalInfo{10, {}, 20, {}, 100, 200, "e2e4"}, false, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Driven d(c.engine);
        ASSERT_TRUE(d->start());
        ASSERT_TRUE(d->new_game(false));
        auto r = d->search(SearchPosition{}, SearchLimits{}, c.budget);
        ASSERT_TRUE(r) << r.error().message;
        // An empty best_move in the table means that the engine chooses freely; the form of the
        // move is still checked below.
        if (!c.best_move.empty()) {
            EXPECT_EQ(r->best_move, c.best_move);
        }
        EXPECT_TRUE(looks_like_coordinate_move(r->best_move) || r->best_move == "Nf3");
        EXPECT_EQ(r->draw_offered, c.draw_offered);
        auto want_eval = c.eval;
        // The fake engine's choice is not known in advance, so the placeholder is replaced by the
        // move it actually played before the evaluations are compared.
        if (want_eval && want_eval->pv == "<move>") want_eval->pv = r->best_move;
        EXPECT_EQ(r->eval, want_eval);
        EXPECT_FALSE(r->ponder_move);
        EXPECT_FALSE(r->info_string);
        EXPECT_EQ(d.sent_line("?"), c.move_now_sent);
        EXPECT_EQ(d->moves_sent(), 1u);
        EXPECT_GE(r->elapsed_ms, c.at_least_ms);
    }
}

TEST(CecpSearch, FakeEnginesPlayAGameUnderAClock) {
    auto a = fake_cecp({"--seed", "3"});
    auto b = fake_cecp({"--seed", "11", "--flood", "2"});
    // Both engines are configured with the control that play_game is given, so what new_game
    // announces agrees with the clocks of the game.
    a.tc = b.tc = game_in(60000, 1000);
    Driven white(a), black(b);
    ASSERT_TRUE(white->start());
    ASSERT_TRUE(black->start());
    // The second game reuses the same two processes, which shows that nothing from the first game
    // survives in either driver.
    for (int game = 0; game < 2; ++game) {
        SCOPED_TRACE(game);
        const auto played = play_game(*white, *black, a.tc, 30);
        EXPECT_EQ(played.moves.size(), 30u);
        // Each of the 30 moves must come with an evaluation, also from the engine started with the
        // flood option.
        EXPECT_EQ(played.evaluated, 30u);
    }
    for (auto* d : {&white, &black}) {
        EXPECT_THAT(d->received(), ::testing::Not(::testing::Contains(::testing::HasSubstr("Illegal"))));
    }
}

}  // namespace
}  // namespace vantorelle
