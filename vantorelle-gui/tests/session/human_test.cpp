// The arbiter desk inside the session: start, the five operations with the
// view following the desk, finishing, the TRF export and a failing log.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desk/fixtures.hpp"
#include "events/log_reader.hpp"
#include "events/run_dir.hpp"
#include "runner/output_paths.hpp"
#include "session/human.hpp"
#include "session/session.hpp"
#include "support/files.hpp"
#include "support/recording_host.hpp"
#include "support/scratch_dir.hpp"

namespace vantorelle {
namespace {

namespace fs = std::filesystem;
using test_support::human;
using test_support::ScratchDir;

// A host whose every emission takes a while: the bridge then lags behind
// the desk unless the operations wait for it.
// The error text, or "ok".
template <typename T>
std::string err(const std::expected<T, std::string>& r) {
    // The value itself is never read, so one helper serves operations with different result types.
    return r ? "ok" : r.error();
}

class SlowHost : public testing::RecordingHost {
public:
    bool emit(std::string_view event, std::string_view payload) override {
        // The delay comes before the event is recorded, so a snapshot taken right after an
        // operation would be stale if that operation returned early.
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        return RecordingHost::emit(event, payload);
    }
};

// Eleven players, names in several scripts.
TournamentConfig eleven_players(std::uint32_t rounds = 5) {
    // The odd number leaves one player without an opponent, so a round has five boards and one
    // bye.
    return test_support::human_swiss(
        {human("p01", "Zoë Ångström", 2450), human("p02", "Łukasz Żółć", 2410), human("p03", "Дмитрий Волков", 2380),
         human("p04", "李娜", 2350), human("p05", "Νίκος Παππάς", 2320), human("p06", "Ana Muñoz", 2290),
         human("p07", "Søren Kierkegård", 2260), human("p08", "Ahmet Yılmaz", 2230), human("p09", "Jean Müller", 2200),
         human("p10", "Chloé Dubois", 2170), human("p11", "Ömer Şahin", 2140)},
        rounds);
}

// Holds one session, one folder and one slow host per test. A test calls start first and then
// works on session_ directly.
class DeskSession : public ::testing::Test {
protected:
    // Follows the order the session expects: lock the folder, mark the run as begun, write the
    // configuration, then hand over. The answer is the run folder's path, or the text of the first
    // step that failed.
    std::expected<std::string, std::string> start(TournamentConfig config) {
        auto lock = lock_output_dir(dir_.path());
        if (!lock) return std::unexpected(lock.error().message());
        if (auto marked = session_.begin_run(); !marked) return std::unexpected(marked.error());
        // As the start leaves the folder when it hands over.
        if (auto written = write_run_config(config, dir_.path()); !written) return std::unexpected(written.error());
        // The lock moves into the session here, so from now on the session has to release it, also
        // when this call fails.
        return session_.start_human_tournament(host_, std::move(config), dir_.path(),
                                               {ArtifactPath{"event_log", (dir_.path() / "events.jsonl").string()}},
                                               {"a note"}, std::move(*lock));
    }

    // The view's desk keys equal the desk's own.
    void expect_view_follows_desk(std::string_view where) {
        SCOPED_TRACE(std::string(where));
        // Needs an open tournament, since the optional is dereferenced unchecked. All three values
        // are copied out in one access, so they belong to the same moment and stay valid after the
        // callback.
        auto desk = session_.human().with([](const std::optional<HumanTournament>& d) {
            return std::tuple{d->current_round(), d->standings(), d->results_recorded()};
        });
        // No wait comes before the snapshot. The comparison holds only because each operation
        // returns after the view has caught up with it.
        auto snap = session_.snapshot();
        ASSERT_TRUE(snap) << snap.error();
        EXPECT_EQ(snap->human_round, std::get<0>(desk));
        EXPECT_EQ(snap->human_standings, std::get<1>(desk));
        EXPECT_EQ(snap->completed, std::get<2>(desk));
    }

    // The lock taken here is a temporary and is dropped at once, so asking does not leave the
    // folder locked.
    bool folder_unlocked() { return lock_output_dir(dir_.path()).has_value(); }

    // Members are destroyed in reverse order, so the session is gone before the folder it writes
    // into.
    ScratchDir dir_;
    std::shared_ptr<SlowHost> host_ = std::make_shared<SlowHost>();
    Session session_;
};

TEST_F(DeskSession, FiveRoundsFromStartToFinish) {
    ASSERT_EQ(start(eleven_players()), dir_.path().string());
    EXPECT_FALSE(folder_unlocked());
    {
        auto s = session_.snapshot();
        ASSERT_TRUE(s);
        EXPECT_TRUE(s->running);
        EXPECT_TRUE(s->human_mode);
        EXPECT_EQ(s->human_total_rounds, 5u);
        // No round exists until the first one is generated, but the standings already list all
        // eleven players.
        EXPECT_EQ(s->human_round, std::nullopt);
        EXPECT_EQ(s->human_standings.size(), 11u);
        EXPECT_EQ(s->notes, (std::vector<std::string>{"a note"}));
        EXPECT_EQ(s->run_dir, dir_.path().string());
    }
    expect_view_follows_desk("start");

    // A refused operation does not end the tournament; the loop below goes on with the same desk.
    EXPECT_EQ(err(session_.publish_human_round()), "config error: generate a round first");

    const HumanResultKind kinds[] = {HumanResultKind::WhiteWin, HumanResultKind::Draw, HumanResultKind::BlackWin,
                                     HumanResultKind::WhiteForfeitWin, HumanResultKind::Draw};
    // Each board meets every index of kinds once over the five rounds. Board 1 takes index 2, a
    // black win, in round 1 and index 6 % 5 = 1, a draw, in round 5.
    for (std::uint32_t round = 1; round <= 5; ++round) {
        auto generated = session_.generate_human_round();
        ASSERT_TRUE(generated) << generated.error();
        // Generating and publishing are separate steps. The round stays unpublished after the
        // first, and publishing opens it with no results.
        EXPECT_FALSE(generated->published);
        expect_view_follows_desk(fmt::format("round {} generated", round));
        auto published = session_.publish_human_round();
        ASSERT_TRUE(published) << published.error();
        EXPECT_TRUE(published->published);
        EXPECT_TRUE(published->results.empty());
        expect_view_follows_desk(fmt::format("round {} published", round));

        for (const HumanPairingEvent& pairing : published->pairings) {
            auto recorded = session_.record_human_result(pairing.board, kinds[(pairing.board + round) % 5],
                                                         pairing.board == 2, "");
            ASSERT_TRUE(recorded) << recorded.error();
            expect_view_follows_desk(fmt::format("round {} board {}", round, pairing.board));
        }
        if (round == 2) {
            // Board 1 already has a result, so a second one counts as a correction and is refused
            // while the reason is empty.
            EXPECT_EQ(err(session_.record_human_result(1, HumanResultKind::Draw, false, "")),
                      "config error: a correction requires an audit reason");
            auto corrected = session_.record_human_result(1, HumanResultKind::Draw, false, "scoresheet misread");
            ASSERT_TRUE(corrected) << corrected.error();
            // The correction raises the revision of the existing entry to 2 instead of adding one,
            // so the number of results stays equal to the number of pairings.
            EXPECT_EQ(corrected->results.front().revision, 2u);
            EXPECT_EQ(corrected->results.size(), published->pairings.size());
            expect_view_follows_desk("correction");
        }
        if (round == 3) {
            // Three rounds of five boards make 15.
            auto s = session_.snapshot();
            ASSERT_TRUE(s);
            EXPECT_EQ(s->completed, 15u);  // byes add nothing, the correction counts once
            // Set after round 3 and taken back after round 4, so round 4 is the only one generated
            // while p04 has the bye.
            ASSERT_TRUE(session_.set_human_availability("p04", Availability::HalfPointBye));
            expect_view_follows_desk("availability");
        }
        if (round == 4) {
            ASSERT_TRUE(session_.set_human_availability("p04", Availability::Active));
        }
    }

    // The export before finishing reads back as TRF.
    const fs::path trf = dir_.path() / "desk.trf";
    ASSERT_TRUE(session_.export_human_trf(trf));
    const std::string text = test_support::read_file(trf);
    EXPECT_NE(text.find("\r\n"), std::string::npos);
    std::size_t players = 0;
    // Walks the text line by line and steps over both end characters. A last line without CR LF
    // fails the assertion inside instead of being skipped.
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << "a line without CR LF";
        const std::string_view line = std::string_view(text).substr(at, end - at);
        // Lines starting with 001 are the player records of a TRF file, one for each player.
        if (line.starts_with("001")) {
            ++players;
            EXPECT_EQ(line[3], ' ');
            // size() counts bytes, and many of these names take more than one byte per letter, so
            // this is only a lower bound.
            EXPECT_GE(line.size(), 89u);
        }
        at = end + 2;
    }
    EXPECT_EQ(players, 11u);
    // The parent folder does not exist. The export must not create it, and the error has to name
    // the path and the system's reason.
    const fs::path missing = dir_.path() / "missing" / "desk.trf";
    EXPECT_EQ(err(session_.export_human_trf(missing)),
              fmt::format("writing {}: {}", missing.string(), CoreError::io(ENOENT).text()));

    ASSERT_TRUE(session_.finish_human_tournament());
    // The snapshot outlives the desk. It is kept to compare with the reopened folder at the end.
    auto s = session_.snapshot();
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->running);
    EXPECT_TRUE(s->finished);
    EXPECT_EQ(s->stop_cause, "completed");
    EXPECT_TRUE(folder_unlocked());
    EXPECT_EQ(session_.bus().with([](const std::optional<RunBus>& b) { return b.has_value(); }), false);

    // With the tournament gone, all six desk operations give the same answer, and so does a second
    // finish.
    const std::string none(kNoHumanTournament);
    EXPECT_EQ(err(session_.finish_human_tournament()), none);
    EXPECT_EQ(err(session_.generate_human_round()), none);
    EXPECT_EQ(err(session_.publish_human_round()), none);
    EXPECT_EQ(err(session_.record_human_result(1, HumanResultKind::Draw, false, "")), none);
    EXPECT_EQ(err(session_.set_human_availability("p01", Availability::Active)), none);
    EXPECT_EQ(err(session_.export_human_trf(trf)), none);

    // The whole run is on disk and ends with the finish.
    auto log = load_event_log(dir_.path(), [](std::string_view) {});
    ASSERT_TRUE(log);
    EXPECT_EQ(log->back().event.kind(), EventKind::TournamentFinished);

    // Opened afterwards, the folder gives the same desk view.
    Session reopened;
    // A separate session shares nothing with the first, so an equal view can only come from what
    // was written to the folder.
    auto opened = reopened.open_recorded(dir_.path());
    ASSERT_TRUE(opened) << opened.error();
    auto again = reopened.snapshot();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->human_round, s->human_round);
    EXPECT_EQ(again->human_standings, s->human_standings);
    EXPECT_EQ(again->completed, s->completed);
}

TEST_F(DeskSession, PairingProgramThatFailsItsProbeUnlocksTheFolder) {
    struct Case {
        const char* name;
        std::optional<std::string> body;  // none: no such program
        std::string error;                // a part of the answer
    } cases[] = {
        {"missing", std::nullopt, "config error:"},
        {"failing", "exit 3", "config error:"},
        {"another name", "echo 'Other Pairer 1.0'", "config error:"},
    };
    // The cases reuse one session and one folder, so every failed start must leave both ready for
    // the next.
    for (const Case& c : cases) {
        TournamentConfig config = eleven_players();
        config.dutch_backend = DutchPairingBackend::BbpPairings;
        // The first letter of the case name gives each case its own path: pairer-m, pairer-f and
        // pairer-a. The first of them is never created.
        const fs::path program = dir_.path() / fmt::format("pairer-{}", c.name[0]);
        if (c.body) {
            // The stream is a temporary and closes at the end of the statement, so the script is
            // complete on disk before anything tries to run it.
            std::ofstream(program) << "#!/bin/sh\n" << *c.body << "\n";
            fs::permissions(program, fs::perms::owner_all);
        }
        config.pairing_engine = program.string();
        auto answer = start(std::move(config));
        ASSERT_FALSE(answer) << c.name;
        EXPECT_TRUE(answer.error().starts_with(c.error)) << c.name << ": " << answer.error();
        // The start fails after it was given the lock, so it has to let go of it on the error path
        // too.
        EXPECT_TRUE(folder_unlocked()) << c.name;
        auto s = session_.snapshot();
        ASSERT_TRUE(s);
        EXPECT_FALSE(s->running) << c.name;
        EXPECT_EQ(err(session_.generate_human_round()), kNoHumanTournament) << c.name;
    }
}

// The desk in a child process whose files may not grow past a limit: the
// operation whose record cannot be written and every later one answer
// "FATAL", finishing reports it and still unlocks the folder.
TEST_F(DeskSession, RecordingFailureIsNeverHidden) {
    // The report lies beside the run folder, not in it, so it stays out of the way of the run's
    // own files.
    const fs::path report = dir_.path() / "child.txt";
    const fs::path run = dir_.path() / "run";
    fs::create_directories(run);
    // A file size limit holds for the whole process, so it is set in a child and the other tests
    // keep writing freely.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The parent would not see a failed assertion in the child. The child therefore only writes
    // down key=value lines, and the parent judges them.
    if (pid == 0) {
        std::ofstream out(report);
        auto say = [&](std::string_view key, std::string_view value) { out << key << "=" << value << "\n"; };
        ::signal(SIGXFSZ, SIG_IGN);
        Session session;
        auto lock = lock_output_dir(run);
        (void)session.begin_run();
        auto started = session.start_human_tournament(std::make_shared<testing::RecordingHost>(), eleven_players(),
                                                      run, {}, {}, std::move(*lock));
        say("start", started ? "ok" : started.error());
        // From here on the log cannot grow.
        const auto size = fs::file_size(run / "events.jsonl");
        // The limit equals the log's present size, so the next record already fails. With SIGXFSZ
        // ignored, such a write returns an error instead of killing the process. The limit covers
        // the report as well, which therefore has to stay shorter than the log.
        const rlimit limit{size, RLIM_INFINITY};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto generated = session.generate_human_round();
        say("generate", generated ? "ok" : generated.error());
        auto published = session.publish_human_round();
        say("publish", published ? "ok" : published.error());
        auto s = session.snapshot();
        say("stop_cause", s ? s->stop_cause.value_or("none") : s.error());
        say("failure", s && s->persistence_failure ? "set" : "none");
        std::size_t critical = 0;
        if (s) {
            // Adds one for each matching incident. Two operations have failed by now, but the
            // parent expects a single critical incident.
            for (const Incident& i : s->incidents) critical += i.code == "persistence-failure" && i.severity == "critical";
        }
        say("incidents", std::to_string(critical));
        auto finished = session.finish_human_tournament();
        say("finish", finished ? "ok" : finished.error());
        // Asked after finishing, because finishing has to release the folder even when it answers
        // with an error.
        say("unlocked", lock_output_dir(run) ? "yes" : "no");
        say("after", err(session.generate_human_round()));
        // _exit runs no destructors and flushes no streams, so the report must be closed by hand.
        // It also keeps the child from running the test program's own cleanup.
        out.close();
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    std::map<std::string, std::string> said;
    std::ifstream in(report);
    for (std::string line; std::getline(in, line);) {
        // Splits at the first equals sign, so an error text may contain further ones.
        const auto eq = line.find('=');
        said[line.substr(0, eq)] = line.substr(eq + 1);
    }
    EXPECT_EQ(said["start"], "ok");
    EXPECT_TRUE(said["generate"].starts_with("FATAL: event-store failure at ")) << said["generate"];
    // Later operations repeat the text of the first failure rather than reporting one of their
    // own.
    EXPECT_EQ(said["publish"], said["generate"]);
    EXPECT_EQ(said["stop_cause"], "persistence-failure");
    EXPECT_EQ(said["failure"], "set");
    EXPECT_EQ(said["incidents"], "1");
    EXPECT_EQ(said["finish"], said["generate"]);
    EXPECT_EQ(said["unlocked"], "yes");
    // Finishing removed the desk despite the failure, so the answer is no longer the fatal error
    // but the usual one for no tournament.
    EXPECT_EQ(said["after"], kNoHumanTournament);
}

}  // namespace
}  // namespace vantorelle
