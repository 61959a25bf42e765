// Tablebase adjudication against the real three- and four-piece Syzygy tables.

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"

#include "chess/tablebase.hpp"

namespace vantorelle {
namespace {

namespace fs = std::filesystem;

std::string syzygy_dir() { return std::string(VT_SHARED_TESTDATA) + "/syzygy"; }

using test_support::ScratchDir;

// Despite its name it does not stop the test: a failed init is recorded and an empty handle
// returned.
TablebaseHandle init_or_die(const std::vector<std::string>& paths, std::optional<std::uint32_t> pieces = {}) {
    auto h = tablebase_init(paths, pieces);
    EXPECT_TRUE(h) << (h ? "" : h.error().message());
    return h ? *h : TablebaseHandle{};
}

// Gives nothing both for a refused FEN, which also fails the test, and for a probe without an
// answer. An answer must be an adjudication that blames no side and carries no detail, so callers
// compare just the outcome.
std::optional<GameOutcome> probe(const TablebaseHandle& h, std::string_view fen) {
    const auto game = Game::from_fen(fen, false);
    EXPECT_TRUE(game) << fen;
    if (!game) return std::nullopt;
    const auto r = tablebase_probe(h, *game);
    if (!r) return std::nullopt;
    EXPECT_EQ(r->reason, Termination::TbAdjudication);
    EXPECT_FALSE(r->loser_at_fault);
    EXPECT_FALSE(r->detail);
    return r->outcome;
}

constexpr auto kWhite = GameOutcome::WhiteWins;
constexpr auto kBlack = GameOutcome::BlackWins;
constexpr auto kDraw = GameOutcome::Draw;

TEST(TablebaseTest, InitChecksPaths) {
    ScratchDir scratch("vt-chess-paths");
    const std::string missing = (scratch.path() / "nope").string();
    const auto m = tablebase_init({missing}, {});
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error(), CoreError::config("tb path '" + missing + "': No such file or directory (os error 2)"));
    // The system's own answer for an empty path, not a library's guess.
    EXPECT_EQ(tablebase_init({""}, {}).error(), CoreError::config("tb path '': No such file or directory (os error 2)"));

    const auto file = tablebase_init({syzygy_dir() + "/KQvK.rtbw"}, {});
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error(), CoreError::config("tb path is not a directory"));

    // Init joins the paths into one colon-separated list, as path_list shows below, so a:b would
    // read as two directories.
    const fs::path colon = scratch.path() / "a:b";
    fs::create_directories(colon);
    EXPECT_EQ(tablebase_init({colon.string()}, {}).error(), CoreError::config("tb path contains a path-list separator"));

    // The byte 0xff never occurs in UTF-8. The directory really exists, so only its encoding can
    // be refused.
    const fs::path not_utf8 = scratch.path() / "bad\xff";
    fs::create_directories(not_utf8);
    EXPECT_EQ(tablebase_init({not_utf8.string()}, {}).error(), CoreError::config("tb path must be UTF-8"));

    // The NUL counts in the string's length, but a C call stops there and would see the valid
    // directory.
    std::string with_nul = syzygy_dir();
    with_nul += '\0';
    EXPECT_FALSE(tablebase_init({with_nul}, {}));

    // The first bad path ends the check; a link resolves to its directory.
    EXPECT_EQ(tablebase_init({syzygy_dir(), missing}, {}).error().text().rfind("tb path '", 0), 0u);
    // The target is canonical, and so absolute, since a relative one would be resolved from the
    // scratch directory.
    fs::create_directory_symlink(fs::canonical(syzygy_dir()), scratch.path() / "link");
    const auto linked = init_or_die({(scratch.path() / "link").string(), syzygy_dir()});
    const std::string canon = fs::canonical(syzygy_dir()).string();
    // One directory named twice, once through the link, keeps both entries.
    EXPECT_EQ(linked.path_list, canon + ":" + canon);
}

// A check loads the tables only while no handle is alive; its path errors
// are init's.
TEST(TablebaseTest, CheckLeavesHeldTablesAlone) {
    ScratchDir scratch("vt-chess-check");
    const std::string other = scratch.path().string();
    const std::string canon = fs::canonical(syzygy_dir()).string();
    EXPECT_EQ(tablebase_check({(scratch.path() / "nope").string()}).error().text().rfind("tb path '", 0), 0u);
    EXPECT_EQ(tablebase_check({syzygy_dir() + "/KQvK.rtbw"}).error(), CoreError::config("tb path is not a directory"));
    {
        // Held in an optional so that this handle can be dropped early; the copy alone must then
        // keep the tables loaded.
        auto handle = std::optional<TablebaseHandle>(init_or_die({syzygy_dir()}));
        const TablebaseHandle copy = *handle;
        handle.reset();
        EXPECT_TRUE(tablebase_held()) << "a copy still holds";
        EXPECT_TRUE(tablebase_check({other}));
        EXPECT_EQ(tablebase_loaded_paths(), canon);
        // Same paths and limit but no hold; 6 is the limit used when none is given.
        EXPECT_EQ(copy, (TablebaseHandle{canon, 6, nullptr})) << "equality ignores the hold";
    }
    // The copy died with the block, so the same check that changed nothing above now loads the
    // other directory.
    EXPECT_FALSE(tablebase_held());
    EXPECT_TRUE(tablebase_check({other}));
    EXPECT_EQ(tablebase_loaded_paths(), fs::canonical(other).string());
}

TEST(TablebaseTest, PieceLimit) {
    struct Case {
        std::optional<std::uint32_t> configured;
        std::uint32_t pieces;
    };
    // No limit gives 6, a limit above 7 is cut to 7, and the smaller ones are kept as they are, 0
    // and 1 included.
    const Case cases[] = {{std::nullopt, 6}, {9, 7}, {7, 7}, {3, 3}, {1, 1}, {0, 0}};
    for (const auto& c : cases) EXPECT_EQ(init_or_die({syzygy_dir()}, c.configured).pieces, c.pieces);

    const auto three = init_or_die({syzygy_dir()}, 3);
    EXPECT_EQ(probe(three, "4k3/8/8/8/8/8/8/3QK3 w - - 0 1"), kWhite);
    // King, queen and rook against king make four pieces, one above the limit.
    EXPECT_EQ(probe(three, "4k3/8/8/8/8/8/8/2RQK3 w - - 0 1"), std::nullopt);
    for (std::uint32_t small : {0u, 1u})
        EXPECT_EQ(probe(init_or_die({syzygy_dir()}, small), "4k3/8/8/8/8/8/8/3QK3 w - - 0 1"), std::nullopt);
}

TEST(TablebaseTest, ProbesPositions) {
    const auto h = init_or_die({syzygy_dir()});
    struct Case {
        const char* fen;
        std::optional<GameOutcome> outcome;
    };
    // The fifty-move rule allows 100 plies: with 58 to go, a clock of 42 just reaches 100 and
    // still wins, while 50 would need 108 and is a draw. The five-piece row is under the limit of
    // 6 but beyond the four-piece tables, so it gets no answer. In the two king and rook rows only
    // the castling right differs.
    const Case cases[] = {
        {"4k3/8/8/8/8/8/8/3QK3 w - - 0 1", kWhite},
        {"4k3/8/8/8/8/8/8/3QK3 b - - 0 1", kWhite},  // side to move loses
        {"3qk3/8/8/8/8/8/8/4K3 w - - 0 1", kBlack},
        {"3qk3/8/8/8/8/8/8/4K3 w - - 12 40", kBlack},
        {"4k3/8/8/8/8/8/8/3NK3 w - - 0 1", kDraw},
        {"4kb2/8/8/8/8/8/8/3NK3 w - - 0 1", kDraw},
        // King, bishop and knight: 58 plies to zeroing. With the clock the
        // win survives to 42, and beyond that it is cursed.
        {"8/8/8/3k4/8/8/8/KBN5 w - - 0 1", kWhite},
        {"8/8/8/3k4/8/8/8/KBN5 w - - 37 1", kWhite},
        {"8/8/8/3k4/8/8/8/KBN5 w - - 42 1", kWhite},
        {"8/8/8/3k4/8/8/8/KBN5 w - - 50 1", kDraw},
        {"8/8/8/3k4/8/8/8/KBN5 w - - 100 1", kDraw},
        {"8/8/8/3k4/8/8/8/KBN5 w - - 400 1", kDraw},
        // The same lost for the side to move: blessed once the clock is high.
        {"8/8/8/3k4/8/8/8/KBN5 b - - 0 1", kWhite},
        {"8/8/8/3k4/8/8/8/KBN5 b - - 90 1", kDraw},
        // En passant decides: exd6 wins, anything else draws.
        {"8/8/8/3pP2k/8/8/8/K7 w - d6 0 1", kWhite},
        {"8/8/8/3pP2k/8/8/8/K7 w - - 0 1", kDraw},
        // Gates: castling rights, more pieces than the tables, no legal move.
        {"4k3/8/8/8/8/8/8/4K2R w K - 0 1", std::nullopt},
        {"4k3/8/8/8/8/8/8/4K2R w - - 0 1", kWhite},
        {"4k3/8/8/8/8/8/8/1RRQK3 w - - 0 1", std::nullopt},
        {"k7/1Q6/1K6/8/8/8/8/8 b - - 0 1", std::nullopt},  // mated: Fathom would call it a win
        {"k7/1Q6/1K6/8/8/8/8/8 b - - 7 1", std::nullopt},
        {"k7/8/1Q6/8/8/8/8/K7 b - - 0 1", std::nullopt},   // stalemate
    };
    for (const auto& c : cases) EXPECT_EQ(probe(h, c.fen), c.outcome) << c.fen;
}

TEST(TablebaseTest, EmptyOrForeignTablesAnswerNothing) {
    ScratchDir scratch("vt-chess-empty");
    // Tables loaded first: an empty list afterwards must not reach them.
    EXPECT_EQ(probe(init_or_die({syzygy_dir()}), "4k3/8/8/8/8/8/8/3QK3 w - - 0 1"), kWhite);
    const auto none = init_or_die({});
    EXPECT_EQ(none.path_list, "");
    EXPECT_EQ(probe(none, "4k3/8/8/8/8/8/8/3QK3 w - - 0 1"), std::nullopt);
    // A directory without tables is no init error; it only leaves the probe unanswered.
    const auto empty_dir = init_or_die({scratch.path().string()});
    EXPECT_EQ(probe(empty_dir, "4k3/8/8/8/8/8/8/3QK3 w - - 0 1"), std::nullopt);
}

// Two runs with different directories share Fathom: each probe loads its
// own run's tables again, also when probes of both runs interleave.
TEST(TablebaseTest, ProbesFollowTheirHandleAcrossThreads) {
    ScratchDir queens("vt-chess-queens");
    // Both files of the one ending are needed: the win/draw/loss table and the distance-to-zero
    // table.
    for (const char* f : {"KQvK.rtbw", "KQvK.rtbz"}) fs::copy_file(syzygy_dir() + "/" + f, queens.path() / f);
    const auto all = init_or_die({syzygy_dir()});
    const auto only_queens = init_or_die({queens.path().string()});
    const char* rook = "4k3/8/8/8/8/8/8/4K2R w - - 0 1";
    const char* queen = "4k3/8/8/8/8/8/8/3QK3 b - - 0 1";
    // The handles alternate so that tables left over from the previous probe would give a wrong
    // answer: the rook position has none in the queen-only directory.
    EXPECT_EQ(probe(only_queens, rook), std::nullopt);
    EXPECT_EQ(probe(all, rook), kWhite);
    EXPECT_EQ(probe(only_queens, queen), kWhite);
    EXPECT_EQ(probe(only_queens, rook), std::nullopt);

    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const auto rook_game = *Game::from_fen(rook, false);
            const auto kbn_game = *Game::from_fen("8/8/8/3k4/8/8/8/KBN5 w - - 50 1", false);
            for (int i = 0; i < 40; ++i) {
                // Odd and even threads start on different handles and switch on each turn, so
                // probes of both runs mix. Thread 0 probes all with the bishop-and-knight ending
                // at i = 0 and wants a draw, only_queens with the rook at i = 1 and wants nothing,
                // and all with the rook at i = 2 and wants a win.
                const bool mine = (i + t) % 2 == 0;
                const auto r = tablebase_probe(mine ? all : only_queens, (i % 3) ? rook_game : kbn_game);
                const std::optional<GameOutcome> want =
                    mine ? std::optional(i % 3 ? kWhite : kDraw) : std::nullopt;
                // Threads only count mismatches; the total is checked once they are joined.
                if ((r ? std::optional(r->outcome) : std::nullopt) != want) ++wrong;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace vantorelle
