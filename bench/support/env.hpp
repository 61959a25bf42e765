#pragma once
// Bench sizes that a run can override from the environment.
#include <cstdlib>

namespace vantorelle::bench {

// The integer in environment variable `name`, or `fallback` when it is unset
// or empty.
inline int env_or(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

}  // namespace vantorelle::bench
