/*
 * Writes an option declared by an engine as JSON, giving probe results and compliance reports the
 * same form for their option lists.
 */
#include "engine/driver.hpp"

#include "json/text.hpp"

namespace vantorelle {

void write_json(JsonTextWriter& w, const EngineOption& option) {
    w.begin_object();
    w.field("name", option.name);
    w.field("type", option.type);
    w.field_omitted("default", option.default_value);
    w.field_omitted("min", option.min);
    w.field_omitted("max", option.max);
    w.field_omitted_when_empty("vars", option.vars);
    w.end_object();
}

}  // namespace vantorelle
