#pragma once
// The core library's one error type and the result alias every fallible
// core operation returns.

#include <expected>
#include <string>
#include <system_error>
#include <utility>

namespace vantorelle {

enum class CoreErrorKind { Config, Io, Engine, Chess, Opening, Log };

class CoreError {
public:
    static CoreError config(std::string text) { return CoreError(CoreErrorKind::Config, std::move(text)); }
    static CoreError chess(std::string text) { return CoreError(CoreErrorKind::Chess, std::move(text)); }
    static CoreError opening(std::string text) { return CoreError(CoreErrorKind::Opening, std::move(text)); }
    static CoreError log(std::string text) { return CoreError(CoreErrorKind::Log, std::move(text)); }
    static CoreError engine(std::string name, std::string detail);
    // An operating-system failure: shown as its description and " (os error N)".
    static CoreError io(int os_error);
    static CoreError io(const std::error_code& ec);
    // An input/output failure that carries no error number, shown as its message.
    static CoreError io_message(std::string message);
    // A failure of the operating system's kind `os_error` told in our own words.
    static CoreError io_message(std::string message, int os_error);

    CoreErrorKind kind() const { return kind_; }
    // Config/Chess/Opening/Log: the text; Engine: the detail; Io: the failure's description.
    const std::string& text() const { return text_; }
    // The engine's name (Engine only).
    const std::string& engine_name() const { return engine_; }
    // The error number of an Io failure, 0 when it carries none.
    int os_error() const { return os_error_; }

    // The display text, e.g. "engine 'A': x".
    std::string message() const;

    bool operator==(const CoreError&) const = default;

private:
    CoreError(CoreErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    CoreErrorKind kind_;
    std::string text_;
    std::string engine_;
    int os_error_ = 0;
};

template <typename T>
using Result = std::expected<T, CoreError>;

// Shorthand for returning a failure: `return fail(CoreError::config("..."));`
inline std::unexpected<CoreError> fail(CoreError e) { return std::unexpected<CoreError>(std::move(e)); }

// The current errno as an Io failure.
CoreError last_os_error();

}  // namespace vantorelle
