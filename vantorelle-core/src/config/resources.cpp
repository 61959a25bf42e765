/*
 * Converts resource-policy words to values and a whole policy to text. Lookups return the match or
 * a message listing what is accepted. Both serialisers go through the ResourcePolicy table, which
 * keeps their key order equal.
 */
#include "config/resources.hpp"

#include "config/record_info.hpp"
#include "json/text.hpp"

namespace vantorelle {

using namespace config_detail;

namespace {

template <ConfigEnum E>
std::expected<E, std::string> enum_from_text(std::string_view text) {
    if (auto v = enum_from_word<E>(text)) return *v;
    return std::unexpected(
        fmt::format("unknown variant `{}`, expected {}", lossy_utf8(text), expected_list(EnumInfo<E>::words)));
}

}  // namespace

std::expected<std::size_t, std::string> resource_policy_field_from_str(std::string_view text) {
    if (auto index = field_index<ResourcePolicy>(text)) return *index;
    return std::unexpected(unknown_field_message<ResourcePolicy>(lossy_utf8(text)));
}

std::expected<AffinityMode, std::string> affinity_mode_from_str(std::string_view text) {
    return enum_from_text<AffinityMode>(text);
}

std::expected<ProcessPriority, std::string> process_priority_from_str(std::string_view text) {
    return enum_from_text<ProcessPriority>(text);
}

std::string serialize_resource_policy_toml(const ResourcePolicy& policy) {
    TomlWriter w;
    std::vector<std::string> path;
    // Integers and enumeration words cannot fail to write.
    write_record_toml(w, toml::DocumentWriter::kRoot, path, policy);
    return w.doc.finish();
}

// Each field goes into its own one-member object and is then appended by hand, so the text follows
// table order: `max-threads` leads, where ascending key order would put `affinity` first.
std::string serialize_resource_policy_json(const ResourcePolicy& policy) {
    std::string out = "{";
    for (const auto& f : RecordInfo<ResourcePolicy>::fields) {
        JsonValue member = JsonValue::object();
        std::string err;
        f.write_json(policy, f.key, member, err);
        // `out` holds just the brace, size 1, before the first member, so no comma precedes it.
        if (out.size() > 1) out += ',';
        json_append_string(out, f.key);
        out += ':';
        // The lookup is dereferenced untested, so write_json must store a member even for an unset
        // optional, as null.
        append_json_text(out, *member.find(f.key));
    }
    out += '}';
    return out;
}

}  // namespace vantorelle
