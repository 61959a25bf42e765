#include "shell/transport.hpp"

#include <iostream>

#include <fmt/format.h>

#include "json/reader.hpp"
#include "json/text.hpp"

namespace vantorelle {

namespace {

PageMessageError malformed(std::optional<std::uint64_t> id, std::string_view why) {
    return {id, fmt::format("malformed command message: {}", why)};
}

}  // namespace

std::expected<PageMessage, PageMessageError> decode_page_message(std::string_view text) {
    auto value = parse_json_value(text);
    if (!value) return std::unexpected(malformed(std::nullopt, value.error().message()));
    if (!value->is_object()) return std::unexpected(malformed(std::nullopt, "not an object"));
    const JsonValue* id = value->find("id");
    if (id == nullptr || id->kind() != JsonKind::Unsigned) {
        return std::unexpected(malformed(std::nullopt, "\"id\" is not an unsigned integer"));
    }
    PageMessage message;
    message.id = id->as_u64();
    const JsonValue* name = value->find("name");
    if (name == nullptr || !name->is_string()) {
        return std::unexpected(malformed(message.id, "\"name\" is not a string"));
    }
    message.name = name->as_string();
    JsonValue* argument = value->as_object().find("argument");
    if (argument == nullptr || !argument->is_object()) {
        return std::unexpected(malformed(message.id, "\"argument\" is not an object"));
    }
    message.argument = std::move(*argument);
    return message;
}

std::string answer_script(std::uint64_t id, const JsonAnswer& answer) {
    std::string script = fmt::format("window.__vantorelleIpc&&window.__vantorelleIpc.answer({},{},", id,
                                     answer ? "true" : "false");
    json_append_string(script, answer ? *answer : answer.error());
    script += ");";
    return script;
}

std::string event_script(std::string_view name, std::string_view payload) {
    std::string script = "window.__vantorelleIpc&&window.__vantorelleIpc.event(";
    json_append_string(script, name);
    script += ',';
    json_append_string(script, payload);
    script += ");";
    return script;
}

Transport::Transport(WebKitUserContentManager* manager, std::shared_ptr<CommandDispatcher> dispatcher)
    : manager_(manager), dispatcher_(std::move(dispatcher)) {
    g_object_ref(manager_);
    handler_ = g_signal_connect(manager_, "script-message-received::vantorelle", G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler(manager_, kMessageHandlerName);
}

Transport::~Transport() {
    g_signal_handler_disconnect(manager_, handler_);
    webkit_user_content_manager_unregister_script_message_handler(manager_, kMessageHandlerName);
    g_object_unref(manager_);
}

void Transport::attach(WebKitWebView* view) { view_ = view; }

void Transport::set_gate(Gate gate) { gate_ = std::move(gate); }

void Transport::post_event(std::string_view name, std::string_view payload) {
    post_script(event_script(name, payload));
}

void Transport::post_answer(std::uint64_t id, const JsonAnswer& answer) { post_script(answer_script(id, answer)); }

void Transport::post_script(std::string script) {
    bool schedule = false;
    {
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(script));
        schedule = !std::exchange(scheduled_, true);
    }
    if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, drain, this, nullptr);
}

gboolean Transport::drain(gpointer self) {
    auto* t = static_cast<Transport*>(self);
    std::vector<std::string> batch;
    {
        std::lock_guard lock(t->mutex_);
        batch.swap(t->pending_);
        t->scheduled_ = false;
    }
    if (t->view_ == nullptr || batch.empty()) return G_SOURCE_REMOVE;
    // One evaluation per drain keeps a burst of events cheap; a failing
    // handler on the page must not stop the ones after it.
    std::string script;
    for (const auto& one : batch) {
        script += "try{";
        script += one;
        script += "}catch(e){}\n";
    }
    webkit_web_view_evaluate_javascript(t->view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return G_SOURCE_REMOVE;
}

void Transport::on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
    auto* t = static_cast<Transport*>(self);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) {
        std::cerr << "warning: malformed command message: not a JSON text\n" << std::flush;
        return;
    }
    gchar* text = jsc_value_to_string(value);
    std::string copy = text != nullptr ? text : "";
    g_free(text);
    t->receive(copy);
}

void Transport::receive(std::string_view text) {
    auto message = decode_page_message(text);
    if (!message) {
        if (message.error().id) {
            post_answer(*message.error().id, std::unexpected(message.error().text));
        } else {
            std::cerr << "warning: " << message.error().text << '\n' << std::flush;
        }
        return;
    }
    if (gate_) {
        if (auto refused = gate_()) {
            post_answer(message->id, std::unexpected(*refused));
            return;
        }
    }
    const std::uint64_t id = message->id;
    const bool known = dispatcher_->invoke_dispatch(message->name, std::move(message->argument),
                                                    [this, id](JsonAnswer answer) { post_answer(id, answer); });
    if (!known) post_answer(id, std::unexpected(unrecognised_command_text(message->name)));
}

}  // namespace vantorelle
