#pragma once
// Small human Swiss configurations, log lines written by hand, a desk with
// a real event store in a scratch folder, and the live-against-replay check.

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desk/human_tournament.hpp"
#include "events/log_reader.hpp"
#include "support/scratch_dir.hpp"

namespace vantorelle::test_support {

inline HumanPlayerConfig human(std::string id, std::string name, std::uint32_t rating,
                               std::optional<PlayerTitle> title = std::nullopt) {
    HumanPlayerConfig p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.rating = rating;
    p.title = title;
    return p;
}

// A valid human Swiss over the given players, paired by the built-in solver.
inline TournamentConfig human_swiss(std::vector<HumanPlayerConfig> players, std::uint32_t rounds = 4) {
    TournamentConfig c;
    c.mode = TournamentMode::Human;
    c.format = FormatKind::Swiss;
    c.pairing_system = SwissPairingSystem::FideDutch2026;
    c.dutch_backend = DutchPairingBackend::BuiltinPreview;
    c.games = 1;
    c.repeat = false;
    c.rounds = rounds;
    c.player = std::move(players);
    return c;
}

// Players a … e: TPN follows the letters (ratings 2400 down to 2000).
inline TournamentConfig five_players(std::uint32_t rounds = 4) {
    return human_swiss({human("c", "Cleo", 2200), human("a", "Ann", 2400), human("e", "Eve", 2000),
                        human("b", "Bea", 2300), human("d", "Dan", 2100)},
                       rounds);
}

// One log line as the writer prints it, with placeholder stamps.
inline std::string log_line(std::uint64_t seq, std::string_view type, std::string_view fields) {
    return fmt::format(R"({{"seq":{},"t_ms":0,"wall_ms":0,"type":"{}"{}{}}})", seq, type, fields.empty() ? "" : ",",
                       fields);
}

// Lines given without their envelope ("type" first), numbered from `first_seq`.
inline std::vector<LoggedEvent> parse_log(const std::vector<std::string>& bodies, std::uint64_t first_seq = 0) {
    std::vector<LoggedEvent> out;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        const auto& body = bodies[i];
        const auto comma = body.find(',');
        const std::string type = body.substr(0, comma);
        const std::string fields = comma == std::string::npos ? "" : body.substr(comma + 1);
        auto read = read_logged_event(log_line(first_seq + i, type, fields));
        EXPECT_TRUE(read.has_value()) << body << ": " << (read ? "" : read.error());
        if (read) out.push_back(std::move(*read));
    }
    return out;
}

inline std::string result_json(std::uint32_t round, std::uint32_t board, std::string_view white,
                               std::string_view black, std::string_view kind, bool reversed = false,
                               std::uint32_t revision = 1, std::string_view reason = "") {
    return fmt::format(
        R"("result":{{"round":{},"board":{},"white":"{}","black":"{}","kind":"{}","reversed-colors":{},"revision":{},"reason":"{}"}})",
        round, board, white, black, kind, reversed ? "true" : "false", revision, reason);
}

// The seq the bus hands out next (costs one record, so only on throw-away desks).
inline std::uint64_t next_seq(const HumanTournament& desk) {
    return desk.bus()->publish(Event::HumanRoundPublished{0}).record->seq;
}

inline const DutchPlayer& player_of(const HumanTournament& desk, std::string_view id) {
    for (const auto& p : desk.players()) {
        if (p.id == id) return p;
    }
    ADD_FAILURE() << "no player " << id;
    static const DutchPlayer none;
    return none;
}

// Everything a replay must reproduce.
inline void expect_same_desk(const HumanTournament& live, const HumanTournament& replayed, std::string_view where) {
    SCOPED_TRACE(std::string(where));
    EXPECT_EQ(live.players(), replayed.players());
    EXPECT_EQ(live.current_round(), replayed.current_round());
    EXPECT_EQ(live.results_by_board(), replayed.results_by_board());
    EXPECT_EQ(live.started(), replayed.started());
    EXPECT_EQ(live.finished(), replayed.finished());
    EXPECT_EQ(live.results_recorded(), replayed.results_recorded());
    EXPECT_EQ(live.standings(), replayed.standings());
}

// A desk whose bus writes "events.jsonl" in a scratch folder.
class StoredDesk {
public:
    explicit StoredDesk(TournamentConfig config) : config_(config) {
        auto built = HumanTournament::from_config(std::move(config));
        if (!built) throw std::runtime_error(built.error().text());
        desk_.emplace(std::move(*built));
        auto store = desk_->bus()->attach_store(dir_.path(), RunControl(), [](std::string_view) {});
        if (!store) throw std::runtime_error(store.error().text());
        desk_->watch_log(store->health());
        store_.emplace(std::move(*store));
    }
    ~StoredDesk() { close(); }

    HumanTournament& desk() { return *desk_; }
    const std::filesystem::path& dir() const { return dir_.path(); }

    std::vector<LoggedEvent> log() const {
        auto events = load_event_log(dir_.path(), [](std::string_view w) { ADD_FAILURE() << w; });
        EXPECT_TRUE(events.has_value());
        return events ? *events : std::vector<LoggedEvent>{};
    }

    // Rebuilt from the log on disk; checked equal to the live desk, and its
    // bus continues the log. Lines already read are kept, so a check after
    // every operation reads each line once; the whole log is read with the
    // reader's verification at close.
    void expect_replay_equal(std::string_view where) {
        read_new_lines();
        const auto& events = read_;
        auto replayed = HumanTournament::replay(config_, events);
        ASSERT_TRUE(replayed.has_value()) << where << ": " << replayed.error().text();
        expect_same_desk(*desk_, *replayed, where);
        EXPECT_EQ(next_seq(*replayed), events.size()) << where;
    }

    void close() {
        if (!store_) return;
        desk_->bus()->close();
        EXPECT_TRUE(store_->join());
        store_.reset();
        read_new_lines();
        EXPECT_EQ(log(), read_);
    }

private:
    void read_new_lines() {
        std::ifstream in(dir_.path() / "events.jsonl", std::ios::binary);
        in.seekg(static_cast<std::streamoff>(offset_));
        std::string line;
        while (std::getline(in, line)) {
            if (in.eof()) break;  // no line feed yet
            offset_ += line.size() + 1;
            auto read = read_logged_event(line);
            EXPECT_TRUE(read.has_value()) << line;
            if (read) read_.push_back(std::move(*read));
        }
    }

    ScratchDir dir_{"vt-desk"};
    std::uint64_t offset_ = 0;
    std::vector<LoggedEvent> read_;
    TournamentConfig config_;
    std::optional<HumanTournament> desk_;
    std::optional<EventStoreHandle> store_;
};

}  // namespace vantorelle::test_support
