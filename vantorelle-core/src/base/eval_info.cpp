/*
 * Writes a search report as a JSON object, in the order of the statements below, leaving out unset
 * fields instead of writing them as null.
 */
#include "base/eval_info.hpp"

namespace vantorelle {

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

}  // namespace vantorelle
