#include "shell/transport.hpp"

#include <fmt/format.h>

#include "json/reader.hpp"
#include "json/text.hpp"

namespace vantorelle {

std::expected<PageMessage, std::string> decode_page_message(std::string_view text) {
    auto malformed = [](std::string_view why) {
        return std::unexpected(fmt::format("malformed command message: {}", why));
    };
    auto value = parse_json_value(text);
    if (!value) return malformed(value.error().message());
    if (!value->is_object()) return malformed("not an object");
    const JsonValue* id = value->find("id");
    if (id == nullptr || id->kind() != JsonKind::Unsigned) return malformed("\"id\" is not an unsigned integer");
    const JsonValue* name = value->find("name");
    if (name == nullptr || !name->is_string()) return malformed("\"name\" is not a string");
    JsonValue* argument = value->as_object().find("argument");
    if (argument == nullptr || !argument->is_object()) return malformed("\"argument\" is not an object");
    return PageMessage{id->as_u64(), name->as_string(), std::move(*argument)};
}

std::string reply_text(const JsonAnswer& answer) { return answer ? "1" + *answer : "0" + answer.error(); }

std::string event_script(std::string_view name, std::string_view payload) {
    std::string script = "window.__vantorelleIpc&&window.__vantorelleIpc.event(";
    json_append_string(script, name);
    script += ',';
    json_append_string(script, payload);
    script += ");";
    return script;
}

// An event's script, or a reply with its text.
struct Transport::Item {
    std::string text;
    WebKitScriptMessageReply* reply = nullptr;  // owned reference; null: an event
    JSCContext* context = nullptr;              // owned reference, with `reply`
};

namespace {

constexpr guint kEventBatchMs = 4;

// Holds the reply and its context until the answer is queued: the answer
// may come from a task thread long after the message's value is gone.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
};

}  // namespace

Transport::Transport(WebKitUserContentManager* manager, std::shared_ptr<CommandDispatcher> dispatcher)
    : manager_(manager), dispatcher_(std::move(dispatcher)) {
    g_object_ref(manager_);
    handler_ = g_signal_connect(manager_, "script-message-with-reply-received::vantorelle", G_CALLBACK(on_message),
                                this);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager_, kMessageHandlerName, nullptr);
}

Transport::~Transport() {
    g_signal_handler_disconnect(manager_, handler_);
    webkit_user_content_manager_unregister_script_message_handler(manager_, kMessageHandlerName);
    g_object_unref(manager_);
    for (auto& item : pending_) {
        if (item.reply != nullptr) webkit_script_message_reply_unref(item.reply);
        if (item.context != nullptr) g_object_unref(item.context);
    }
}

void Transport::attach(WebKitWebView* view) { view_ = view; }

void Transport::set_gate(Gate gate) { gate_ = std::move(gate); }

void Transport::post_event(std::string_view name, std::string_view payload) {
    post(Item{event_script(name, payload)});
}

void Transport::post(Item item) {
    const bool is_reply = item.reply != nullptr;
    bool schedule = false;
    {
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(item));
        schedule = !std::exchange(scheduled_, true);
    }
    if (!schedule) return;
    // A reply goes at once; events wait a few milliseconds for company: one
    // evaluation per event costs the page more than the wait (p99 at twice a
    // busy run's ply rate: 65 ms at once, 15 ms batched).
    if (is_reply) {
        g_idle_add_full(G_PRIORITY_DEFAULT, drain, this, nullptr);
    } else {
        g_timeout_add_full(G_PRIORITY_DEFAULT, kEventBatchMs, drain, this, nullptr);
    }
}

gboolean Transport::drain(gpointer self) {
    auto* t = static_cast<Transport*>(self);
    std::vector<Item> batch;
    {
        std::lock_guard lock(t->mutex_);
        batch.swap(t->pending_);
        t->scheduled_ = false;
    }
    // Consecutive events go as one evaluation, so a burst stays cheap; a
    // failing handler on the page must not stop the ones after it.
    std::string script;
    auto flush_events = [&] {
        if (script.empty()) return;
        if (t->view_ != nullptr) {
            webkit_web_view_evaluate_javascript(t->view_, script.data(), static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
        }
        script.clear();
    };
    for (auto& item : batch) {
        if (item.reply == nullptr) {
            script += "try{";
            script += item.text;
            script += "}catch(e){}\n";
            continue;
        }
        flush_events();
        GBytes* bytes = g_bytes_new(item.text.data(), item.text.size());
        JSCValue* value = jsc_value_new_string_from_bytes(item.context, bytes);
        g_bytes_unref(bytes);
        webkit_script_message_reply_return_value(item.reply, value);
        g_object_unref(value);
        webkit_script_message_reply_unref(item.reply);
        g_object_unref(item.context);
    }
    flush_events();
    return G_SOURCE_REMOVE;
}

gboolean Transport::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self) {
    auto* t = static_cast<Transport*>(self);
    auto pending = std::make_shared<PendingReply>(
        PendingReply{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))});
    // Exactly one answer: the dispatcher's reply slot sees to that; a
    // second call finds the references handed on already.
    Reply answer = [t, pending](JsonAnswer a) {
        auto* r = std::exchange(pending->reply, nullptr);
        if (r == nullptr) return;
        t->post(Item{reply_text(a), r, std::exchange(pending->context, nullptr)});
    };
    if (!jsc_value_is_string(value)) {
        answer(std::unexpected(std::string("malformed command message: not a JSON text")));
        return TRUE;
    }
    gchar* text = jsc_value_to_string(value);
    const std::string copy = text != nullptr ? text : "";
    g_free(text);
    t->receive(copy, std::move(answer));
    return TRUE;
}

void Transport::receive(std::string_view text, Reply reply) {
    if (gate_) {
        if (auto refused = gate_(text)) {
            reply(std::unexpected(*refused));
            return;
        }
    }
    auto message = decode_page_message(text);
    if (!message) {
        reply(std::unexpected(message.error()));
        return;
    }
    const bool known =
        dispatcher_->invoke_dispatch(message->name, std::move(message->argument), [reply](JsonAnswer answer) {
            reply(std::move(answer));
        });
    if (!known) reply(std::unexpected(unrecognised_command_text(message->name)));
}

}  // namespace vantorelle
