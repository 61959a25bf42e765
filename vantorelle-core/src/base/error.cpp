/*
 * Builds the core errors that need more than a kind and a text, and turns an error into its
 * display line. The factories store the bare text, name and number, and message() adds the prefix
 * for the kind when asked, so text() stays free of it.
 */
#include "base/error.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace vantorelle {

CoreError CoreError::engine(std::string name, std::string detail) {
    CoreError e(CoreErrorKind::Engine, std::move(detail));
    e.engine_ = std::move(name);
    return e;
}

CoreError CoreError::io(int os_error) {
    char buf[256];
    // This form may return a pointer to a string outside buf and leave buf untouched, so desc is
    // what must be read.
    const char* desc = strerror_r(os_error, buf, sizeof buf);  // GNU form: thread-safe
    CoreError e(CoreErrorKind::Io, fmt::format("{} (os error {})", desc, os_error));
    e.os_error_ = os_error;
    return e;
}

CoreError CoreError::io(const std::error_code& ec) {
    // In these two categories the value is an errno number on this platform. Another category's
    // number would be described as an unrelated system error, so its own message is kept and
    // os_error() stays 0.
    if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
        return io(ec.value());
    }
    return io_message(ec.message());
}

CoreError CoreError::io_message(std::string message) { return CoreError(CoreErrorKind::Io, std::move(message)); }

CoreError CoreError::io_message(std::string message, int os_error) {
    CoreError e(CoreErrorKind::Io, std::move(message));
    e.os_error_ = os_error;
    return e;
}

std::string CoreError::message() const {
    switch (kind_) {
        case CoreErrorKind::Config: return fmt::format("config error: {}", text_);
        case CoreErrorKind::Io: return fmt::format("io error: {}", text_);
        case CoreErrorKind::Engine: return fmt::format("engine '{}': {}", engine_, text_);
        case CoreErrorKind::Chess: return fmt::format("chess error: {}", text_);
        case CoreErrorKind::Opening: return fmt::format("opening error: {}", text_);
        case CoreErrorKind::Log: return fmt::format("log error: {}", text_);
    }
    return text_;
}

// Call this directly after the failing call, since a library call in between may overwrite errno.
CoreError last_os_error() { return CoreError::io(errno); }

}  // namespace vantorelle
