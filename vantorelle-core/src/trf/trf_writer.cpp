/*
 * Renders a tournament as TRF text: a few header lines, then one fixed-column line for each
 * player. Both public writers share one renderer, and the pairing one also marks unavailable
 * players in the column of the round to be paired. Player lines are built field by field; each
 * write pads the line up to its column and keeps what stands behind it, so the order matters only
 * where fields overlap. Field text is reduced to ASCII first, which makes one byte equal one
 * column.
 */
#include "trf/trf_writer.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "util/text.hpp"

namespace vantorelle {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
// Columns count from 1. Round 1 starts at 92 and each round takes 10, so round 3 starts at 112.
constexpr std::size_t kFirstCellColumn = 92;
constexpr std::size_t kCellWidth = 10;

bool is_ascii_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Header values keep their non-ASCII letters; only control characters (C0,
// DEL and C1) are blanked so a value stays on its line.
std::string header_text(std::string_view raw) {
    const std::string text = lossy_utf8(raw);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // In UTF-8 the C1 controls are 0xC2 followed by 0x80 to 0x9F. Testing the upper bound is
        // enough, because a byte after 0xC2 is at least 0x80. Both bytes become one space, while
        // 0xC2 0xA0 and above are kept.
        const auto c = static_cast<unsigned char>(text[i]);
        if (is_ascii_control(c)) {
            out.push_back(' ');
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            out.push_back(' ');  // U+0080 … U+009F
            ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// One ASCII character per character of the text: ASCII kept, controls
// blanked, everything else "?" (an invalid byte sequence counts as one).
std::string ascii_text(std::string_view raw) {
    const std::string text = lossy_utf8(raw);
    std::string out;
    out.reserve(text.size());
    // Continuation bytes add nothing, so "Müller" becomes "M?ller" and still fills six columns.
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out.push_back(is_ascii_control(c) ? ' ' : ch);
        } else if ((c & 0xC0) != 0x80) {
            out.push_back('?');  // lead byte of a multi-byte character
        }
    }
    return out;
}

// Decides the alignment in write_trf_field. A sign, a slash or a space makes the value text.
bool is_numeric(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == '.';
    });
}

// Half points as points with one decimal: 3 -> "1.5", 4 -> "2.0".
std::string score_text(std::int32_t score_half) {
    const std::int64_t half = score_half;
    // Widened first, since negating the smallest 32-bit value would overflow. The sign is printed
    // apart because -1 / 2 is 0 and would lose it: -1 gives "-0.5".
    const std::int64_t magnitude = half < 0 ? -half : half;
    return fmt::format("{}{}.{}", half < 0 ? "-" : "", magnitude / 2, magnitude % 2 == 0 ? '0' : '5');
}

char result_code(const DutchHistoryEntry& e) {
    switch (e.points_half) {
        case 2: return e.played ? '1' : '+';
        case 1: return e.played ? '=' : 'D';
        // Any value other than 1 or 2 half points takes the code of a loss.
        default: return e.played ? '0' : '-';
    }
}

char bye_code(const DutchHistoryEntry& e) {
    // A recorded kind wins over the points and gives the first letter of its word, which must not
    // be empty. Without one, 1 half point gives H, 2 give U and the rest Z.
    if (e.bye_kind) return to_word(*e.bye_kind).front();
    if (e.points_half == 1) return 'H';
    if (e.points_half == 2) return 'U';
    return 'Z';
}

char color_code(const std::optional<Color>& c) {
    if (!c) return '-';
    return *c == Color::White ? 'w' : 'b';
}

std::size_t cell_column(std::uint32_t round) {
    // Round 0 would wrap around in the subtraction; render keeps it out at both places that write
    // cells.
    return kFirstCellColumn + kCellWidth * (static_cast<std::size_t>(round) - 1);
}

void write_cell(std::string& line, std::uint32_t round, std::string_view number, char color, char code) {
    // In round 1 the number fills columns 92 to 95, the colour stands in 97 and the code in 99.
    const std::size_t c = cell_column(round);
    write_trf_field(line, c, 4, number);
    write_trf_field(line, c + 5, 1, std::string_view(&color, 1));
    write_trf_field(line, c + 7, 1, std::string_view(&code, 1));
}

std::optional<char> unavailable_code(Availability a) {
    switch (a) {
        // No code means the player can be paired and the cell stays empty.
        case Availability::Active: return std::nullopt;
        case Availability::HalfPointBye: return 'H';
        case Availability::FullPointBye: return 'F';
        case Availability::ZeroPointBye:
        case Availability::Withdrawn: return 'Z';
    }
    return 'Z';
}

std::string render(const TournamentConfig& config, const std::vector<DutchPlayer>& players,
                   std::optional<std::uint32_t> pairing_round) {
    std::string out;
    out += "012 ";
    out += header_text(config.event ? *config.event : std::string("Vantorelle tournament"));
    out += kLineEnd;
    out += fmt::format("142 {}", config.rounds);
    out += kLineEnd;
    out += "092 FIDE_DUTCH_2026";
    out += kLineEnd;
    out += config.initial_color == InitialColor::White ? "152 W" : "152 B";
    out += kLineEnd;

    std::unordered_map<std::string_view, const HumanPlayerConfig*> entries;
    // The keys of both maps view ids stored in config and players, so neither may change while the
    // maps are in use. For a repeated id the first entry stands.
    for (const auto& p : config.player) entries.emplace(p.id, &p);
    std::unordered_map<std::string_view, std::uint32_t> tpn_of;
    for (const auto& p : players) tpn_of.emplace(p.id, p.tpn);

    for (const auto& player : players) {
        const auto found = entries.find(player.id);
        // A player without a config entry is still written; title, federation, FIDE id and birth
        // date stay blank.
        const HumanPlayerConfig* entry = found == entries.end() ? nullptr : found->second;

        std::string line;
        write_trf_field(line, 1, 3, "001");
        write_trf_field(line, 5, 4, std::to_string(player.tpn));
        if (entry && entry->title) write_trf_field(line, 11, 3, to_word(*entry->title));
        write_trf_field(line, 15, 33, player.name);
        // Without an entry the rating is made from the TPN, 3999 for TPN 1 and 3998 for TPN 2, so
        // a lower number ranks higher. Above 4000 it is 0, as the unsigned subtraction would wrap.
        const std::uint32_t rating = entry ? entry->rating : (player.tpn > 4000 ? 0 : 4000 - player.tpn);
        write_trf_field(line, 49, 4, std::to_string(rating));
        if (entry && entry->federation) write_trf_field(line, 54, 3, *entry->federation);
        if (entry && entry->fide_id) write_trf_field(line, 58, 11, std::to_string(*entry->fide_id));
        if (entry && entry->birth_date) write_trf_field(line, 70, 10, *entry->birth_date);
        write_trf_field(line, 81, 4, score_text(player.score_half));
        write_trf_field(line, 86, 4, std::to_string(player.tpn));

        // Each entry goes to the column of its own round, so a missing round
        // leaves a gap instead of shifting later rounds; of two entries for one
        // round the later recorded one stands. Round 0 has no column.
        for (const auto& e : player.history) {
            if (e.round == 0) continue;
            if (e.opponent) {
                const auto opp = tpn_of.find(*e.opponent);
                // An opponent who is not in players is written as number 0, with the colour and
                // result kept.
                const std::uint32_t opp_tpn = opp == tpn_of.end() ? 0 : opp->second;
                write_cell(line, e.round, std::to_string(opp_tpn), color_code(e.color), result_code(e));
            } else {
                write_cell(line, e.round, "0000", '-', bye_code(e));
            }
        }
        // Comes after the history, so the mark replaces any entry already written for this round.
        if (pairing_round && *pairing_round > 0) {
            if (const auto code = unavailable_code(player.availability)) {
                write_cell(line, *pairing_round, "0000", '-', *code);
            }
        }
        out += line;
        out += kLineEnd;
    }
    return out;
}

}  // namespace

void write_trf_field(std::string& line, std::size_t column, std::size_t width, std::string_view text) {
    // Column 0 is treated as column 1.
    const std::size_t start = std::max<std::size_t>(column, 1) - 1;
    std::string value = ascii_text(text);
    const bool numeric = is_numeric(value);
    if (value.size() > width) {
        // Overlong text loses its end, so the columns behind it do not move.
        value.resize(width);
    } else if (numeric) {
        // Numbers go to the right and text to the left: in width 4, "7" becomes "   7", while "GM"
        // in width 3 gets one space behind it.
        value.insert(0, width - value.size(), ' ');
    } else {
        value.append(width - value.size(), ' ');
    }
    if (line.size() < start) line.append(start - line.size(), ' ');
    // Set aside before the line is cut at start. With start 4 and width 4, everything from offset
    // 8 on is put back behind the new value.
    std::string rest = line.size() > start + width ? line.substr(start + width) : std::string();
    line.resize(start);
    line += value;
    line += rest;
}

std::string write_trf(const TournamentConfig& config, const std::vector<DutchPlayer>& players) {
    return render(config, players, std::nullopt);
}

std::string write_trf_for_pairing(const TournamentConfig& config, const std::vector<DutchPlayer>& players,
                                  std::uint32_t round) {
    // Round 0 adds no marks, so the text is then the same as from write_trf.
    return render(config, players, round);
}

}  // namespace vantorelle
