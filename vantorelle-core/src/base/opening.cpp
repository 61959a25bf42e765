#include "base/opening.hpp"

namespace vantorelle {

void to_json(nlohmann::ordered_json& j, const OpeningInfo& info) {
    j = nlohmann::ordered_json::object();
    j["index"] = info.index;
    j["source"] = info.source;
    if (info.fen) j["fen"] = *info.fen;
    if (info.san_line) j["san_line"] = *info.san_line;
}

}  // namespace vantorelle
