/*
 * Puts a script carrying a per-process key into the application's page, and checks that key on
 * messages coming back. install_page_bridge writes the key into the script text;
 * check_page_message later compares each message against the same key through
 * page_message_refusal. Both sides take it from page_bridge_key, so they agree for the life of the
 * process.
 */
#include "shell/bridge.hpp"

#include <sys/random.h>

#include <array>
#include <cstdio>

#include <fmt/format.h>

#include "json/reader.hpp"
#include "shell/assets.hpp"

namespace vantorelle {

namespace {

constexpr std::string_view kScript =
#include "page_bridge.js.inc"
    ;

constexpr std::string_view kKeyMark = "@BRIDGE_KEY@";

std::string make_key() {
    std::array<unsigned char, 16> bytes{};
    std::size_t got = 0;
    // getrandom may return fewer bytes than asked for, so each pass continues after the bytes
    // already filled.
    while (got < bytes.size()) {
        const ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n > 0) got += static_cast<std::size_t>(n);
    }
    std::string key;
    // Two digits per byte with a leading zero, so the byte 10 becomes "0a" and the key is 32
    // characters long.
    for (unsigned char b : bytes) key += fmt::format("{:02x}", b);
    return key;
}

}  // namespace

std::string page_bridge_script(std::string_view key) {
    std::string script(kScript);
    // Only the first mark is replaced; a script without one is returned unchanged.
    const auto at = script.find(kKeyMark);
    if (at != std::string::npos) script.replace(at, kKeyMark.size(), key);
    return script;
}

const std::string& page_bridge_key() {
    // Made on the first call and kept, since a second key would not match the script already
    // installed.
    static const std::string key = make_key();
    return key;
}

void install_page_bridge(WebKitUserContentManager* manager) {
    const std::string source = page_bridge_script(page_bridge_key());
    // Only the application's own origin gets the script.
    const std::string pattern = std::string(kAppOrigin) + "/*";
    // WebKit expects the list of patterns to end with a null pointer.
    const char* allow[] = {pattern.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

std::optional<std::string> page_message_refusal(std::string_view view_uri, std::string_view message,
                                                std::string_view key) {
    if (!on_app_origin(view_uri)) {
        return fmt::format("refused: the application answers only its own page, not {}", view_uri);
    }
    auto parsed = parse_json_value(message);
    // Text that does not parse, a value that is not an object and a missing or non-string key all
    // get the same refusal.
    const JsonValue* given = parsed && parsed->is_object() ? parsed->find("key") : nullptr;
    if (given == nullptr || !given->is_string() || given->as_string() != key) {
        return std::string("refused: the call did not come from the application's page");
    }
    return std::nullopt;
}

std::optional<std::string> check_page_message(WebKitWebView* view, std::string_view message) {
    // A view that has loaded nothing has no URI; the empty text then fails the origin test.
    const char* uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
    auto refusal = page_message_refusal(uri != nullptr ? uri : "", message, page_bridge_key());
    if (refusal) std::fprintf(stderr, "warning: %s\n", refusal->c_str());
    return refusal;
}

}  // namespace vantorelle
