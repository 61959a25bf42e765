#pragma once
// The page side of the command channel and its lock. A user script, run
// before the page's own in the top frame of the application's origin only,
// gives the page `invoke`, `listen` and `dialog` (page_bridge.js). Each of
// its messages carries a key made at start-up that only this script knows;
// the lock answers nothing that lacks it or comes from another origin.

#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>

namespace vantorelle {

inline constexpr const char* kDialogHandlerName = "vantorelle-dialog";

void install_page_bridge(WebKitUserContentManager* manager);

// The user script's text with `key` in place (tests read it).
std::string page_bridge_script(std::string_view key);
// This process's key: 32 hex digits from the system's random source.
const std::string& page_bridge_key();

// Why a message may not be answered, or nothing when it came from the
// application's own page: the view shows the application's origin and the
// message (JSON text with a "key" member) carries the key.
std::optional<std::string> page_message_refusal(std::string_view view_uri, std::string_view message,
                                                std::string_view key);

// The lock as the message handlers use it: on a refusal writes a
// "warning:" line to standard error and answers the refusal text.
std::optional<std::string> check_page_message(WebKitWebView* view, std::string_view message);

}  // namespace vantorelle
