#pragma once
// What the session and the command bodies need of the desktop shell: window
// events and the user's folders. The window implements it over GTK; tests
// use a recording host.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantorelle {

class AppHost {
public:
    virtual ~AppHost() = default;

    // Sends a named event with a JSON payload to every window. False when it
    // could not be sent; callers ignore that.
    virtual bool emit(std::string_view event, std::string_view payload) = 0;

    // The documents entry of the desktop's user-directory settings, if set.
    virtual std::optional<std::filesystem::path> documents_dir() const = 0;

    // The per-user application-data folder, or the shell's error text.
    virtual std::expected<std::filesystem::path, std::string> app_data_dir() const = 0;
};

}  // namespace vantorelle
