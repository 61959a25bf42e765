#pragma once
// One opening of a run's opening suite, and the part of it events report.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantorelle {

struct OpeningInfo {
    std::uint64_t index = 0;
    std::string source;
    std::optional<std::string> fen;
    std::optional<std::string> san_line;

    bool operator==(const OpeningInfo&) const = default;
};

struct Opening {
    std::string source;
    std::optional<std::string> fen;        // as reported in events and records
    std::optional<std::string> san_line;   // SAN moves separated by single blanks
    std::uint64_t index = 0;               // position in its source's list
    std::vector<std::string> moves;        // UCI moves played from the start position
    std::optional<std::string> start_fen;  // absent: the standard start position
    bool chess960 = false;

    OpeningInfo info() const { return OpeningInfo{index, source, fen, san_line}; }

    bool operator==(const Opening&) const = default;
};


}  // namespace vantorelle
