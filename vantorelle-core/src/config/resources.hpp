#pragma once
// The resource policy of a run's engine processes (the `resources` table) and
// the text helpers the runner and the event decoder use on its words.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>


#include "config/enums.hpp"

namespace vantorelle {

struct ResourcePolicy {
    // Game admission capacity in engine threads; not set: the affinity CPU
    // count when pinning, otherwise no capacity.
    std::optional<std::uint32_t> max_threads;
    // Memory budget in MiB for the engines of the games running at once.
    std::optional<std::uint64_t> max_memory_mb;
    AffinityMode affinity = AffinityMode::Off;
    // For every engine whose own entry sets no priority.
    ProcessPriority priority = ProcessPriority::Normal;

    bool operator==(const ResourcePolicy&) const = default;
};

// The position (0 to 3) of the `ResourcePolicy` key a text names, or the
// unknown-field message listing the four keys.
std::expected<std::size_t, std::string> resource_policy_field_from_str(std::string_view text);

// The value a word names, or the unknown-variant message listing every word.
// Bytes that are not valid UTF-8 are shown with replacement characters.
std::expected<AffinityMode, std::string> affinity_mode_from_str(std::string_view text);
std::expected<ProcessPriority, std::string> process_priority_from_str(std::string_view text);

// The `resources` table as TOML lines ("max-threads = 4\n..."; keys not set
// left out) and as compact JSON text in the same key order (keys not set as
// null). Neither can fail.
std::string serialize_resource_policy_toml(const ResourcePolicy& policy);
std::string serialize_resource_policy_json(const ResourcePolicy& policy);

}  // namespace vantorelle
