/*
 * Turns a perft table into cases in one pass, where an id line opens a case and the epd and perft
 * lines after it fill the one opened last.
 */
#pragma once
// Reads the public perft tables: "id", "epd" (four FEN fields), then
// "perft DEPTH NODES" lines.

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vantorelle::testing {

struct PerftCase {
    std::string id;
    std::string epd;
    std::vector<std::pair<int, std::uint64_t>> counts;  // depth, nodes
};

inline std::vector<PerftCase> read_perft_file(const std::string& path) {
    std::vector<PerftCase> out;
    std::ifstream in(path);
    std::string line;
    // Lines before the first id are skipped, as are lines with other prefixes. A file that cannot
    // be opened yields an empty list.
    while (std::getline(in, line)) {
        if (line.rfind("id ", 0) == 0) {
            out.push_back(PerftCase{line.substr(3), {}, {}});
        } else if (line.rfind("epd ", 0) == 0 && !out.empty()) {
            out.back().epd = line.substr(4);
        } else if (line.rfind("perft ", 0) == 0 && !out.empty()) {
            std::istringstream fields(line.substr(6));
            int depth = 0;
            std::uint64_t nodes = 0;
            fields >> depth >> nodes;
            out.back().counts.emplace_back(depth, nodes);
        }
    }
    return out;
}

inline std::string shared_perft(const char* name) { return std::string(VT_SHARED_TESTDATA) + "/perft/" + name; }

}  // namespace vantorelle::testing
