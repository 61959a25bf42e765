#pragma once
// `notify_completion`: a desktop notification when the operator allows it.
// Titles and bodies come from tournament and engine names, so they are
// reduced to plain text before they reach the notification service.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "commands/body_answer.hpp"

namespace vantorelle {

class LifecycleStore;

// The desktop's notification service.
class DesktopNotifier {
public:
    virtual ~DesktopNotifier() = default;
    // Shows one notification; the service's own error text on failure.
    virtual std::expected<void, std::string> show(const std::string& title, const std::string& body) = 0;
};

// Through libnotify on the session bus. The body is sent as markup only to a
// server that reads markup, and then with every markup character escaped.
class LibnotifyNotifier final : public DesktopNotifier {
public:
    std::expected<void, std::string> show(const std::string& title, const std::string& body) override;
};

inline constexpr std::size_t kNotificationTitleCap = 120;  // code points
inline constexpr std::size_t kNotificationBodyCap = 1000;

// Invalid UTF-8 replaced, control characters dropped (line breaks kept when
// `keep_line_breaks`), at most `cap` code points ("…" ends a cut text).
std::string notification_plain_text(std::string_view text, std::size_t cap, bool keep_line_breaks);

// & < > " ' as entities, for a server that reads the body as markup.
std::string escape_markup(std::string_view text);

// Both texts are required by the caller, also when notifications are off.
// Off: null and nothing shown; on: the service shows the plain texts, and
// its error text is the answer when it cannot.
JsonAnswer notify_completion(DesktopNotifier& notifier, LifecycleStore& store, const std::string& title,
                             const std::string& body);

}  // namespace vantorelle
