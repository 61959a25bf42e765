#pragma once
// The native end of the page's command channel. The page posts the JSON
// text {"id","name","argument"} to the script message handler "vantorelle"
// and gets exactly one reply to that post: one string, "1" followed by the
// result's JSON text, or "0" followed by the error text. Replies go back to
// the frame that posted. Window events go to the top frame's
// `window.__vantorelleIpc.event(name, payloadText)`. Replies and events are
// queued from any thread and drained on the GTK main context in the order
// they were made.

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

// One decoded page message (other members ignored), or why it is not one.
struct PageMessage {
    std::uint64_t id = 0;
    std::string name;
    JsonValue argument;
};
std::expected<PageMessage, std::string> decode_page_message(std::string_view text);

// The reply's text: "1" + the JSON text, or "0" + the error text.
std::string reply_text(const JsonAnswer& answer);
// The script that hands one event to the page.
std::string event_script(std::string_view name, std::string_view payload);

class Transport {
public:
    // Sees each message's text first; a returned text refuses the call
    // with that error (the origin lock).
    using Gate = std::function<std::optional<std::string>(std::string_view message_text)>;
    // Answers one call, once, from any thread.
    using Reply = std::function<void(JsonAnswer)>;

    // Registers the message handler on `manager`.
    Transport(WebKitUserContentManager* manager, std::shared_ptr<CommandDispatcher> dispatcher);
    ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // The view that gets the events (main thread, once).
    void attach(WebKitWebView* view);
    void set_gate(Gate gate);

    // Any thread.
    void post_event(std::string_view name, std::string_view payload);

    // Main thread: a message as the page sent it, and where its answer goes.
    void receive(std::string_view text, Reply reply);

private:
    struct Item;
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self);
    static gboolean drain(gpointer self);
    void post(Item item);

    WebKitUserContentManager* manager_;
    std::shared_ptr<CommandDispatcher> dispatcher_;
    WebKitWebView* view_ = nullptr;
    Gate gate_;
    gulong handler_ = 0;

    std::mutex mutex_;
    std::vector<Item> pending_;  // guarded by mutex_
    bool scheduled_ = false;     // guarded by mutex_
};

}  // namespace vantorelle
