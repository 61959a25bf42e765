#pragma once
// Reading a command's arguments from the one JSON object the page sends.
// Each reader names its key; the first one that fails gives the text the
// command answers ("invalid argument `{key}` for command `{command}`: ..."),
// and the body is not run. Keys a command does not read are ignored. An
// optional argument may be left out or sent as null; both mean "not given".

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/enums.hpp"
#include "events/records.hpp"
#include "json/value.hpp"

namespace vantorelle {

template <typename T>
using ArgResult = std::expected<T, std::string>;

class CommandArgs {
public:
    // `args` is the call's argument object; anything else reads as an
    // object without members.
    CommandArgs(std::string_view command, const JsonValue& args) : command_(command), args_(args) {}

    std::string_view command() const { return command_; }

    ArgResult<std::string> text(std::string_view key) const;
    ArgResult<std::optional<std::string>> optional_text(std::string_view key) const;
    // JSON integers only: no fraction, no sign, no text; in range of the width.
    ArgResult<std::uint64_t> u64(std::string_view key) const;
    ArgResult<std::uint32_t> u32(std::string_view key) const;
    ArgResult<std::uint16_t> u16(std::string_view key) const;
    ArgResult<std::optional<std::uint64_t>> optional_u64(std::string_view key) const;
    ArgResult<bool> boolean(std::string_view key) const;
    ArgResult<std::optional<bool>> optional_bool(std::string_view key) const;
    // Any JSON value, handed on unread (null included).
    ArgResult<JsonValue> json(std::string_view key) const;
    ArgResult<std::vector<std::string>> text_list(std::string_view key) const;
    // Exactly one of the kebab-case texts, case-sensitive.
    ArgResult<Availability> availability(std::string_view key) const;
    ArgResult<HumanResultKind> human_result_kind(std::string_view key) const;

    // The shell's invalid-argument text for `key` with the reader's complaint.
    std::string invalid(std::string_view key, std::string_view complaint) const;

private:
    // The member, or null when the key is missing.
    const JsonValue* find(std::string_view key) const;
    ArgResult<std::uint64_t> unsigned_up_to(std::string_view key, std::uint64_t max, std::string_view expected) const;

    std::string_view command_;
    const JsonValue& args_;
};

// Evaluates a reader; on failure the enclosing body returns its error.
#define VT_ARG(var, reader)                                              \
    auto var##_read_ = (reader);                                         \
    if (!var##_read_) return std::unexpected(std::move(var##_read_.error())); \
    auto var = std::move(*var##_read_)

}  // namespace vantorelle
