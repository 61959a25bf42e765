#pragma once
// Helpers of the command bodies' answers (`JsonAnswer`: compact JSON text, or
// the error text the front end shows unchanged).

#include <exception>
#include <expected>
#include <string>
#include <utility>

#include "commands/records.hpp"

namespace vantorelle {

// The JSON text of a command that returns nothing.
inline JsonAnswer null_answer() { return std::string("null"); }

// Runs blocking work of a body; an exception thrown by it becomes the answer's
// error text, so no exception leaves the pool thread.
template <typename F>
JsonAnswer run_guarded(F&& work) {
    try {
        return std::forward<F>(work)();
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    } catch (...) {
        return std::unexpected(std::string("unknown exception"));
    }
}

}  // namespace vantorelle
