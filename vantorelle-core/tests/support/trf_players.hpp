#pragma once
// Reads the player lines of a TRF file back into FIDE Dutch round inputs:
// the state after the first K rounds, and the pairing the file records for
// round K + 1. Test code only: the system writes TRF, it never reads it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dutch/records.hpp"

namespace vantorelle::test_support {

struct TrfCell {
    std::uint32_t opponent = 0;  // 0 for a bye
    char color = '-';            // 'w', 'b' or '-'
    char result = ' ';           // ' ' when the player has no entry for the round
};

struct TrfPlayer {
    std::uint32_t tpn = 0;
    std::string name;
    std::vector<TrfCell> cells;  // one per round from round 1
};

struct TrfTournament {
    std::uint32_t rounds = 0;  // "142" or "XXR"
    InitialColor initial_color = InitialColor::White;  // "152"
    std::vector<TrfPlayer> players;
};

inline std::string_view trf_column(std::string_view line, std::size_t column, std::size_t width) {
    if (line.size() < column) return {};
    return line.substr(column - 1, width);
}

inline std::string trf_trimmed(std::string_view s) {
    const auto b = s.find_first_not_of(' ');
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(' ');
    return std::string(s.substr(b, e - b + 1));
}

inline std::uint32_t trf_number(std::string_view s) {
    const auto t = trf_trimmed(s);
    return t.empty() ? 0 : static_cast<std::uint32_t>(std::stoul(t));
}

// Lines may end in CR, LF or both.
inline TrfTournament read_trf(std::string_view text) {
    TrfTournament t;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = text.size();
        const auto line = text.substr(pos, end - pos);
        pos = end + 1;
        const auto tag = line.substr(0, 3);
        if (tag == "142" || tag == "XXR") {
            t.rounds = trf_number(line.substr(3));
        } else if (tag == "152") {
            t.initial_color = trf_trimmed(line.substr(3)) == "B" ? InitialColor::Black : InitialColor::White;
        } else if (tag == "001") {
            TrfPlayer p;
            p.tpn = trf_number(trf_column(line, 5, 4));
            p.name = trf_trimmed(trf_column(line, 15, 33));
            for (std::size_t c = 92; c + 7 <= line.size(); c += 10) {
                TrfCell cell;
                cell.opponent = trf_number(trf_column(line, c, 4));
                const auto color = trf_column(line, c + 5, 1);
                cell.color = color.empty() ? '-' : color[0];
                cell.result = trf_column(line, c + 7, 1)[0];
                if (cell.color == ' ') cell.color = '-';
                p.cells.push_back(cell);
            }
            t.players.push_back(std::move(p));
        }
    }
    return t;
}

inline std::string trf_id(std::uint32_t tpn) { return "p" + std::to_string(tpn); }

inline std::optional<TrfCell> trf_cell(const TrfPlayer& p, std::uint32_t round) {
    if (round == 0 || round > p.cells.size() || p.cells[round - 1].result == ' ') return std::nullopt;
    return p.cells[round - 1];
}

// Half points of a result letter.
inline std::int32_t trf_points(char result) {
    switch (result) {
        case '1': case '+': case 'W': case 'U': case 'F': return 2;
        case '=': case 'D': case 'H': return 1;
        default: return 0;
    }
}

// The input for pairing round `played` + 1 from the first `played` rounds.
// A bye cell in the round to pair is a requested bye; a player without a
// cell there is taken as withdrawn.
inline DutchRoundInput dutch_input_after(const TrfTournament& t, std::uint32_t played) {
    DutchRoundInput input;
    input.round = played + 1;
    input.rounds = t.rounds;
    input.initial_color = t.initial_color;
    std::vector<std::int32_t> score(t.players.size() + 1, 0);
    std::vector<std::size_t> index_of_tpn;
    for (std::size_t i = 0; i < t.players.size(); ++i) {
        const auto tpn = t.players[i].tpn;
        if (index_of_tpn.size() <= tpn) index_of_tpn.resize(tpn + 1, 0);
        index_of_tpn[tpn] = i;
        DutchPlayer p;
        p.id = trf_id(tpn);
        p.name = t.players[i].name;
        p.tpn = tpn;
        input.players.push_back(std::move(p));
    }
    for (std::uint32_t r = 1; r <= played; ++r) {
        std::vector<std::int32_t> before;
        for (const auto& p : input.players) before.push_back(p.score_half);
        for (std::size_t i = 0; i < t.players.size(); ++i) {
            const auto cell = trf_cell(t.players[i], r);
            if (!cell) continue;
            auto& p = input.players[i];
            DutchHistoryEntry e;
            e.round = r;
            e.points_half = trf_points(cell->result);
            if (cell->opponent != 0) {
                const auto o = index_of_tpn[cell->opponent];
                e.opponent = trf_id(cell->opponent);
                e.played = cell->result == '1' || cell->result == '0' || cell->result == '=';
                if (cell->color != '-') e.color = cell->color == 'w' ? Color::White : Color::Black;
                if (before[i] != before[o])
                    e.float_direction = before[i] < before[o] ? FloatDirection::Up : FloatDirection::Down;
                if (cell->result == '+') p.had_bye = true;
            } else {
                e.bye_kind = bye_kind_from_word(std::string_view(&cell->result, 1));
                if (!e.bye_kind) e.bye_kind = ByeKind::Z;
                if (*e.bye_kind == ByeKind::U) e.float_direction = FloatDirection::Down;
                if (*e.bye_kind == ByeKind::U || *e.bye_kind == ByeKind::F) p.had_bye = true;
            }
            p.score_half += e.points_half;
            p.history.push_back(std::move(e));
        }
    }
    for (std::size_t i = 0; i < t.players.size(); ++i) {
        const auto cell = trf_cell(t.players[i], played + 1);
        auto& a = input.players[i].availability;
        if (!cell) {
            a = Availability::Withdrawn;
        } else if (cell->opponent == 0 && cell->result != 'U') {
            a = cell->result == 'H'   ? Availability::HalfPointBye
                : cell->result == 'F' ? Availability::FullPointBye
                                      : Availability::ZeroPointBye;
        }
    }
    return input;
}

// The pairing the file records for `round`, boards in the order of the
// White players' lines.
inline DutchRoundResult recorded_round(const TrfTournament& t, std::uint32_t round) {
    DutchRoundResult r;
    for (const auto& p : t.players) {
        const auto cell = trf_cell(p, round);
        if (!cell) continue;
        if (cell->opponent == 0) {
            if (cell->result == 'U') r.bye = trf_id(p.tpn);
        } else if (cell->color == 'w') {
            r.pairings.push_back({static_cast<std::uint32_t>(r.pairings.size() + 1), trf_id(p.tpn), trf_id(cell->opponent)});
        }
    }
    return r;
}

}  // namespace vantorelle::test_support
