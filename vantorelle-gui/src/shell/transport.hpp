#pragma once
// The native end of the page's command channel. The page posts the JSON
// text {"id","name","argument"} to the script message handler "vantorelle";
// each call is answered once through `window.__vantorelleIpc.answer(id, ok,
// text)` (ok: the result's JSON text; else the error text). Window events go
// to `window.__vantorelleIpc.event(name, payloadText)`. Answers and events
// are queued from any thread and drained on the GTK main context in the
// order they were made.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatch.hpp"

namespace vantorelle {

inline constexpr const char* kMessageHandlerName = "vantorelle";

// One decoded page message, or why it is not one (with the id when it could
// be read).
struct PageMessage {
    std::uint64_t id = 0;
    std::string name;
    JsonValue argument;
};
struct PageMessageError {
    std::optional<std::uint64_t> id;
    std::string text;  // "malformed command message: {}"
};
std::expected<PageMessage, PageMessageError> decode_page_message(std::string_view text);

// The script that hands one answer or one event to the page.
std::string answer_script(std::uint64_t id, const JsonAnswer& answer);
std::string event_script(std::string_view name, std::string_view payload);

class Transport {
public:
    // The gate's text refuses a call (the origin lock); none lets it pass.
    using Gate = std::function<std::optional<std::string>()>;

    // Registers the message handler on `manager`.
    Transport(WebKitUserContentManager* manager, std::shared_ptr<CommandDispatcher> dispatcher);
    ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // The view that gets answers and events (main thread, once).
    void attach(WebKitWebView* view);
    void set_gate(Gate gate);

    // Any thread.
    void post_event(std::string_view name, std::string_view payload);
    void post_answer(std::uint64_t id, const JsonAnswer& answer);

    // Main thread: a message as the page sent it.
    void receive(std::string_view text);

private:
    static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
    static gboolean drain(gpointer self);
    void post_script(std::string script);

    WebKitUserContentManager* manager_;
    std::shared_ptr<CommandDispatcher> dispatcher_;
    WebKitWebView* view_ = nullptr;
    Gate gate_;
    gulong handler_ = 0;

    std::mutex mutex_;
    std::vector<std::string> pending_;  // guarded by mutex_
    bool scheduled_ = false;            // guarded by mutex_
};

}  // namespace vantorelle
