#pragma once
// Reading event records back from parsed log lines. One decoder walks the
// field lists of events/fields.hpp for every kind and nested record.
//
// Reading is lenient about keys and strict about values: a key a record does
// not define is skipped without looking at its value; a defined key given
// twice, a required key missing, or a value of the wrong kind or out of range
// refuses the whole record with one text and no position ("missing field
// `fen`", "invalid type: floating point `3.0`, expected u32", ...). The log
// reader adds where the record stood.

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "events/event.hpp"
#include "events/fields.hpp"
#include "json/reader.hpp"

namespace vantorelle {

template <typename T>
using DecodeResult = std::expected<T, std::string>;

// The event held by the members of one log line, in document order with
// repeated keys kept. The envelope members ("seq", "t_ms", "wall_ms") may be
// left in: no kind defines them, so they are skipped like any unknown key.
DecodeResult<Event> decode_event(std::span<const JsonMember> members);

// A record nested in an event, from an object or from an array of its field
// values in field order. Instantiated for GameResult, EvalInfo, OpeningInfo,
// StandingRow, TieBreakValue, Crosstable, CrosstableCell, HardwareProfile,
// ResourcePlan, ParticipantResources, HumanPlayerEvent, HumanPairingEvent and
// HumanResultEvent.
template <typename R>
DecodeResult<R> decode_record(const JsonNode& value);

// An enumeration value: its word as a string, or an object of one member
// whose key is the word and whose value is null or {}. Instantiated for
// Color, GameOutcome, Termination, HumanResultKind, Availability,
// TieBreakCriterion, AffinityMode and ProcessPriority.
template <typename E>
DecodeResult<E> decode_enum(const JsonNode& value);

// The value a word names (exactly), or "unknown variant `{}`, expected {}".
template <typename E>
DecodeResult<E> enum_from_value_name(std::string_view word);

// The keys of R (an event kind or a nested record) in field order.
template <typename R>
constexpr auto event_field_keys() {
    return std::apply([](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; },
                      event_fields::Fields<R>::list);
}

// The position of `key` among them, or nothing for a key R does not define
// (the decoder skips it); compared exactly.
template <typename R>
constexpr std::optional<std::size_t> event_field_position(std::string_view key) {
    constexpr auto keys = event_field_keys<R>();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == key) return i;
    }
    return std::nullopt;
}

}  // namespace vantorelle
