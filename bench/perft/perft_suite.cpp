// perft-suite [--chess960] [--max-depth N] [--every K] [--threads T] FILE
// Checks the positions of a perft table ("id", "epd", "perft DEPTH NODES")
// against our generator to their listed depths (at most N), taking every
// K-th position. Ids starting with "xfen-" are read as Chess960. Prints each
// mismatch with the root moves' counts and exits 1 when there was one.

#include <atomic>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "chess/movegen.hpp"
#include "chess/notation.hpp"

namespace {

// One record of the table. An "id" line opens it and the "epd" and "perft" lines after it fill it;
// `counts` holds pairs of depth and expected nodes in file order.
struct Case {
    std::string id;
    std::string epd;
    std::vector<std::pair<int, std::uint64_t>> counts;
};

}  // namespace

int main(int argc, char** argv) {
    using namespace vantorelle;
    bool chess960 = false;
    int max_depth = 99;
    std::size_t every = 1;
    unsigned threads = 1;
    std::string file;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--chess960") {
            chess960 = true;
        } else if (arg == "--max-depth" && i + 1 < argc) {
            max_depth = std::stoi(argv[++i]);
        } else if (arg == "--every" && i + 1 < argc) {
            // At least 1, because a step of 0 would keep the loop that fills `chosen` from ever
            // ending.
            every = std::max(1, std::stoi(argv[++i]));
        } else if (arg == "--threads" && i + 1 < argc) {
            // With no worker the pool would stay empty and no position would be checked, so the
            // count is raised to 1 before the cast, which would turn a negative number into a huge
            // one.
            threads = static_cast<unsigned>(std::max(1, std::stoi(argv[++i])));
        } else {
            file = arg;
        }
    }
    std::ifstream in(file);
    if (file.empty() || !in) {
        fmt::print(stderr, "usage: perft-suite [--chess960] [--max-depth N] [--every K] [--threads T] FILE\n");
        return 2;
    }
    std::vector<Case> cases;
    std::string line;
    while (std::getline(in, line)) {
        // Lines before the first "id" belong to no case; the empty() checks below skip them, as
        // back() needs an element.
        if (line.rfind("id ", 0) == 0) {
            cases.push_back(Case{line.substr(3), {}, {}});
        } else if (line.rfind("epd ", 0) == 0 && !cases.empty()) {
            cases.back().epd = line.substr(4);
        } else if (line.rfind("perft ", 0) == 0 && !cases.empty()) {
            std::istringstream f(line.substr(6));
            int d = 0;
            std::uint64_t n = 0;
            f >> d >> n;
            // Deeper entries are dropped here, so the workers need no depth check. With
            // --max-depth 5 a line "perft 6 N" is left out, and a case may end up with no counts
            // at all.
            if (d <= max_depth) cases.back().counts.emplace_back(d, n);
        }
    }
    std::vector<const Case*> chosen;
    // The pointers stay valid only while `cases` does not grow, so this must follow the reading
    // loop. With 10 cases and every = 3 the indices taken are 0, 3, 6 and 9.
    for (std::size_t i = 0; i < cases.size(); i += every) chosen.push_back(&cases[i]);

    std::atomic<std::size_t> next{0};
    std::atomic<std::uint64_t> total{0};
    std::atomic<int> failures{0};
    std::mutex out;
    auto work = [&] {
        for (;;) {
            // The atomic increment hands each index to exactly one thread. A thread that drew a
            // cheap position simply fetches the next, so uneven trees still spread over the pool.
            const std::size_t i = next++;
            if (i >= chosen.size()) return;
            const Case& c = *chosen[i];
            const bool c960 = chess960 || c.id.rfind("xfen-", 0) == 0;
            const auto pos = Position::from_fen(c.epd, c960);
            if (!pos) {
                std::lock_guard g(out);
                fmt::print("{}: refused: {}\n", c.id, pos.error().message());
                continue;
            }
            for (auto [depth, expected] : c.counts) {
                const std::uint64_t got = perft(*pos, depth);
                total += got;
                if (got == expected) continue;
                ++failures;
                // Held until the root moves are printed, perft calls included, so that reports
                // from two threads do not mix.
                std::lock_guard g(out);
                fmt::print("{}: depth {} expected {} got {} ({})\n", c.id, depth, expected, got, c.epd);
                for (Move m : legal_moves(*pos)) fmt::print("  {}: {}\n", to_uci(m), perft(pos->after(m), depth - 1));
                // Stops at the first wrong depth, so a position adds at most one to `failures`.
                break;
            }
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
    // The workers use main's locals by reference, so they must all be joined before the totals are
    // read and before main returns.
    for (auto& t : pool) t.join();
    fmt::print("{} positions, {} leaf nodes, {} mismatches\n", chosen.size(), total.load(), failures.load());
    return failures ? 1 : 0;
}
