/*
 * Builds the web context and wires the main view to it. create_web_context has to run first,
 * because it attaches the PageState that configure_main_view looks up and completes with the view
 * and window. After that WebKit signals drive the code: navigation, new windows and permissions
 * are decided at once, while a dialog message is checked, parsed and answered from prepared
 * answers or by a GTK file chooser. With a chooser, the reply waits in a PendingPicker until the
 * user responds.
 */
#include "shell/page.hpp"

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "json/reader.hpp"
#include "shell/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/pickers.hpp"

namespace vantorelle {

namespace {

// What the context and its one main view share; owned by the context.
struct PageState {
    PageOptions options;
    // Null until configure_main_view runs; view and window are borrowed pointers, with no
    // reference taken.
    WebKitWebView* view = nullptr;
    GtkWindow* window = nullptr;
    std::optional<PickerAnswers> answers;  // automation with "--dialog-answers"
    // Set while a chooser is on screen, so that a second request is turned away.
    bool picker_open = false;
};

constexpr const char* kStateKey = "vantorelle-page-state";

// Gives null for a context that create_web_context did not make.
PageState* state_of(WebKitWebContext* context) {
    return static_cast<PageState*>(g_object_get_data(G_OBJECT(context), kStateKey));
}

// A string_view need not end in a null byte, so the length is passed along with the pointer.
void warn(std::string_view text) { std::fprintf(stderr, "warning: %.*s\n", static_cast<int>(text.size()), text.data()); }

// --- automation -------------------------------------------------------------

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    // Automation gets the existing main view instead of a new one, so a test drives the page the
    // application shows.
    return static_cast<PageState*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

// --- refusals ---------------------------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    // TRUE tells WebKit that the decision was made here; FALSE leaves it to the default handling,
    // as for response decisions below.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        warn("refused to open a new window");
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string_view target = uri != nullptr ? uri : "";
    // A frame's inline document stays on the page's origin.
    if (on_app_origin(target) || target == "about:srcdoc") return FALSE;
    warn("refused to leave the application's page for " + std::string(target));
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// Returning null means no view is created for the request.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    warn(std::string("refused to open a new window for ") + (uri != nullptr ? uri : ""));
    return nullptr;
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    // Notifications are the single kind granted; any other request is denied with a warning that
    // names its type.
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
        webkit_permission_request_allow(request);
    } else {
        warn(std::string("refused a permission request: ") + G_OBJECT_TYPE_NAME(request));
        webkit_permission_request_deny(request);
    }
    return TRUE;
}

// --- pickers ----------------------------------------------------------------

void reply(WebKitScriptMessageReply* reply, JSCContext* context, bool ok, const std::string& text) {
    // The first character carries the outcome and the rest the text: a refusal arrives as "0a file
    // dialog is already open", a success as "1" followed by the JSON answer.
    const std::string body = (ok ? "1" : "0") + text;
    JSCValue* value = jsc_value_new_string(context, body.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
}

// Keeps what the answer needs after the message handler has returned. It owns one reference each
// to the reply and the context, which finish_picker releases before deleting it; state is only
// borrowed.
struct PendingPicker {
    PageState* state;
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    PickerRequest request;
};

void finish_picker(PendingPicker* pending, const std::optional<std::string>& path) {
    // File names on Linux are plain bytes and may not be UTF-8, which the reply string requires,
    // so such a path is answered as a failure.
    if (path && !g_utf8_validate(path->data(), static_cast<gssize>(path->size()), nullptr)) {
        reply(pending->reply, pending->context, false, "path contains invalid UTF-8 characters");
    } else {
        reply(pending->reply, pending->context, true, picker_answer_json(path));
    }
    // Lets the next dialog request through; without this one choice would block later ones.
    pending->state->picker_open = false;
    webkit_script_message_reply_unref(pending->reply);
    g_object_unref(pending->context);
    delete pending;
}

void on_picker_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* pending = static_cast<PendingPicker*>(data);
    // Cancelling or closing the dialog leaves the path empty. That is still answered as a success,
    // with the JSON for no path.
    std::optional<std::string> path;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            path = name;
            g_free(name);
        }
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
    finish_picker(pending, path);
}

void show_picker(PendingPicker* pending) {
    const PickerRequest& request = pending->request;
    // Save takes precedence over directory when both are set.
    GtkFileChooserAction action = request.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                      : GTK_FILE_CHOOSER_ACTION_OPEN;
    const char* title = !request.title.empty() ? request.title.c_str() : (request.save ? "Save" : "Open");
    GtkWidget* dialog = gtk_file_chooser_dialog_new(title, pending->state->window, action, "_Cancel",
                                                    GTK_RESPONSE_CANCEL, request.save ? "_Save" : "_Open",
                                                    GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_file_chooser_set_select_multiple(chooser, FALSE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (request.save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    // The Documents folder is only the starting point; an absolute default path below replaces it.
    if (const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS)) {
        gtk_file_chooser_set_current_folder(chooser, documents);
    }
    if (request.default_path) {
        // When saving, "/srv/cups/a.toml" opens "/srv/cups" and proposes "a.toml", while a bare
        // "a.toml" keeps the folder and sets only the name. When opening, a relative path has no
        // effect.
        const std::filesystem::path proposed(*request.default_path);
        if (proposed.has_parent_path() && proposed.is_absolute()) {
            gtk_file_chooser_set_current_folder(chooser, proposed.parent_path().c_str());
        }
        if (request.save && proposed.has_filename()) {
            gtk_file_chooser_set_current_name(chooser, proposed.filename().c_str());
        } else if (!request.save && proposed.is_absolute()) {
            gtk_file_chooser_set_filename(chooser, proposed.c_str());
        }
    }
    for (const PickerFilter& f : request.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const std::string& extension : f.extensions) {
            // Extensions come without a dot: "toml" becomes "*.toml", while "*" matches any name.
            const std::string pattern = extension == "*" ? "*" : "*." + extension;
            gtk_file_filter_add_pattern(filter, pattern.c_str());
        }
        // The chooser takes over the new filter's floating reference, so nothing is released here.
        gtk_file_chooser_add_filter(chooser, filter);
    }
    // The dialog is shown without waiting, so the main loop goes on and on_picker_response sends
    // the answer later.
    g_signal_connect(dialog, "response", G_CALLBACK(on_picker_response), pending);
    gtk_widget_show(dialog);
}

gboolean on_dialog_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* message_reply,
                           gpointer data) {
    auto* state = static_cast<PageState*>(data);
    JSCContext* context = jsc_value_get_context(value);
    if (!jsc_value_is_string(value)) {
        warn("malformed dialog message");
        reply(message_reply, context, false, "malformed dialog message");
        return TRUE;
    }
    gchar* raw = jsc_value_to_string(value);
    const std::string text = raw != nullptr ? raw : "";
    g_free(raw);
    // Checked before the request is interpreted, so a refused message can neither open a dialog
    // nor use up a prepared answer.
    if (auto refusal = check_page_message(state->view, text)) {
        reply(message_reply, context, false, *refusal);
        return TRUE;
    }
    auto message = parse_json_value(text);
    if (!message) {
        reply(message_reply, context, false, "malformed dialog message");
        return TRUE;
    }
    auto request = read_picker_request(*message);
    if (!request) {
        reply(message_reply, context, false, request.error());
        return TRUE;
    }
    if (state->picker_open) {
        reply(message_reply, context, false, "a file dialog is already open");
        return TRUE;
    }
    // With prepared answers no dialog appears: the next one is logged and sent at once, and
    // picker_open stays false.
    if (state->answers) {
        auto answer = state->answers->next();
        std::fprintf(stderr, "%s\n", picker_log_line(*request, answer).c_str());
        reply(message_reply, context, true, picker_answer_json(answer));
        return TRUE;
    }
    // The reply and the context are only borrowed during this call. Taking references keeps them
    // usable until the user answers.
    state->picker_open = true;
    auto* pending = new PendingPicker{state, webkit_script_message_reply_ref(message_reply),
                                      JSC_CONTEXT(g_object_ref(context)), std::move(*request)};
    show_picker(pending);
    return TRUE;
}

}  // namespace

WebKitWebContext* create_web_context(const PageOptions& options) {
    std::filesystem::path data = options.data_dir;
    if (data.empty()) data = std::filesystem::path(g_get_user_data_dir()) / "org.vantorelle.Vantorelle";
    // The cache folder takes the last part of the data path, so a data folder "/tmp/t1" caches
    // under "t1/webview" in the user's cache directory.
    const std::filesystem::path cache = std::filesystem::path(g_get_user_cache_dir()) / data.filename() / "webview";
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", (data / "webview").c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    // The context keeps its own reference to the manager.
    g_object_unref(manager);

    auto* state = new PageState{};
    state->options = options;
    // The state is deleted together with the context, so the handlers given this pointer rely on
    // the context staying alive.
    g_object_set_data_full(G_OBJECT(context), kStateKey, state,
                           [](gpointer p) { delete static_cast<PageState*>(p); });
    register_asset_scheme(context);
    // The page's own origin may notify (the one permission it is granted);
    // nothing else is asked.
    WebKitSecurityOrigin* own = webkit_security_origin_new_for_uri((std::string(kAppOrigin) + "/").c_str());
    GList* allowed = g_list_append(nullptr, own);
    webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
    g_list_free(allowed);
    webkit_security_origin_unref(own);
    if (options.automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), state);
        // Prepared answers count only under automation; otherwise the option is ignored and real
        // dialogs appear.
        if (options.dialog_answers) {
            auto [answers, problem] = PickerAnswers::load(*options.dialog_answers);
            if (problem) std::fprintf(stderr, "%s\n", problem->c_str());
            state->answers = std::move(answers);
        }
    }
    return context;
}

void configure_main_view(WebKitWebView* view, GtkWindow* window) {
    PageState* state = state_of(webkit_web_view_get_context(view));
    // A view from another context is left entirely unconfigured, without an icon too.
    if (state == nullptr) return;
    state->view = view;
    state->window = window;
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), state);
    g_signal_connect(view, "create", G_CALLBACK(on_create), state);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), state);

    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kDialogHandlerName, nullptr);
    // The part after "::" must equal kDialogHandlerName, or the messages would never reach the
    // handler.
    g_signal_connect(content, "script-message-with-reply-received::vantorelle-dialog",
                     G_CALLBACK(on_dialog_message), state);

    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    apply_window_icon(window);
}

// The icon is optional: when the image cannot be decoded, the window simply keeps the one it had.
void apply_window_icon(GtkWindow* window) {
    const auto png = window_icon_png();
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr) return;
    if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
        // The loader owns the pixbuf and the window takes its own reference, so releasing the
        // loader below leaves the icon in place.
        if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(window, icon);
    } else {
        // GdkPixbuf expects a loader to be closed before its last reference goes, even after a
        // failed write.
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
}

}  // namespace vantorelle
