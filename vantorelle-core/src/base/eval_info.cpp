#include "base/eval_info.hpp"

#include <limits>
#include <string_view>

#include <fmt/format.h>

namespace vantorelle {
namespace {

// The error of a value that does not fit its field.
CoreError bad_field(std::string_view key, std::string_view expected, std::string found) {
    return CoreError::log(
        fmt::format("invalid value {} for `{}`, expected {} in struct EvalInfo", found, key, expected));
}

template <typename Json>
std::string shown(const Json& v) {
    // Never throws on invalid UTF-8 in a string value.
    return v.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

// Integers only: a fractional number, even 1.0, is refused like a string.
template <typename T, typename Json>
Result<std::optional<T>> read_integer(const Json& obj, std::string_view key, std::string_view expected) {
    const auto it = obj.find(std::string(key));
    if (it == obj.end() || it->is_null()) return std::optional<T>{};
    const Json& v = *it;
    if (v.is_number_unsigned()) {
        const auto u = v.template get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::optional<T>(static_cast<T>(u));
    } else if (v.is_number_integer()) {
        const auto s = v.template get<std::int64_t>();
        if constexpr (std::numeric_limits<T>::is_signed) {
            if (s >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
                s <= static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
                return std::optional<T>(static_cast<T>(s));
            }
        } else if (s >= 0 && static_cast<std::uint64_t>(s) <= std::numeric_limits<T>::max()) {
            return std::optional<T>(static_cast<T>(s));
        }
    }
    return fail(bad_field(key, expected, shown(v)));
}

template <typename Json>
Result<EvalInfo> read_eval_info(const Json& j) {
    if (!j.is_object()) {
        return fail(CoreError::log(fmt::format("invalid type: {}, expected struct EvalInfo", shown(j))));
    }
    EvalInfo e;
    auto score = read_integer<std::int32_t>(j, "score_cp", "i32");
    if (!score) return fail(score.error());
    e.score_cp = *score;
    auto mate = read_integer<std::int32_t>(j, "mate", "i32");
    if (!mate) return fail(mate.error());
    e.mate = *mate;
    auto depth = read_integer<std::uint32_t>(j, "depth", "u32");
    if (!depth) return fail(depth.error());
    e.depth = *depth;
    auto seldepth = read_integer<std::uint32_t>(j, "seldepth", "u32");
    if (!seldepth) return fail(seldepth.error());
    e.seldepth = *seldepth;
    auto nodes = read_integer<std::uint64_t>(j, "nodes", "u64");
    if (!nodes) return fail(nodes.error());
    e.nodes = *nodes;
    auto time_ms = read_integer<std::uint64_t>(j, "time_ms", "u64");
    if (!time_ms) return fail(time_ms.error());
    e.time_ms = *time_ms;
    const auto pv = j.find("pv");
    if (pv != j.end() && !pv->is_null()) {
        if (!pv->is_string()) return fail(bad_field("pv", "a string", shown(*pv)));
        e.pv = pv->template get<std::string>();
    }
    return e;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const EvalInfo& e) {
    j = nlohmann::ordered_json::object();
    if (e.score_cp) j["score_cp"] = *e.score_cp;
    if (e.mate) j["mate"] = *e.mate;
    if (e.depth) j["depth"] = *e.depth;
    if (e.seldepth) j["seldepth"] = *e.seldepth;
    if (e.nodes) j["nodes"] = *e.nodes;
    if (e.time_ms) j["time_ms"] = *e.time_ms;
    if (e.pv) j["pv"] = *e.pv;
}

Result<EvalInfo> eval_info_from_json(const nlohmann::json& j) { return read_eval_info(j); }
Result<EvalInfo> eval_info_from_json(const nlohmann::ordered_json& j) { return read_eval_info(j); }

}  // namespace vantorelle
