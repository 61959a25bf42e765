#include "engine/driver.hpp"

namespace vantorelle {

void to_json(nlohmann::ordered_json& j, const EngineOption& option) {
    j = nlohmann::ordered_json::object();
    j["name"] = option.name;
    j["type"] = option.type;
    if (option.default_value) j["default"] = *option.default_value;
    if (option.min) j["min"] = *option.min;
    if (option.max) j["max"] = *option.max;
    if (!option.vars.empty()) j["vars"] = option.vars;
}

}  // namespace vantorelle
