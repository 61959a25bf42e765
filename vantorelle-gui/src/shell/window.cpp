/*
 * Builds the window from the inside out: web context, content manager with its transport, view,
 * then the GTK window that holds the view. WindowHost passes events on to the same transport, and
 * the destructor takes the parts down from the transport outwards. Nothing is visible or loaded
 * until show is called.
 */
#include "shell/window.hpp"

#include "shell/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/page.hpp"

namespace vantorelle {

// True means the event was queued, not that the page has handled it.
bool WindowHost::emit(std::string_view event, std::string_view payload) {
    transport_.post_event(event, payload);
    return true;
}

std::optional<std::filesystem::path> WindowHost::documents_dir() const {
    const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    if (dir == nullptr || *dir == '\0') return std::nullopt;
    return std::filesystem::path(dir);
}

std::expected<std::filesystem::path, std::string> WindowHost::app_data_dir() const {
    const char* base = g_get_user_data_dir();
    // A relative base is refused, so the result is an absolute path.
    if (base == nullptr || *base != '/') return std::unexpected(std::string("no per-user data folder"));
    return std::filesystem::path(base) / kAppIdentifier;
}

MainWindow::MainWindow(const ShellFlags& flags, std::shared_ptr<CommandDispatcher> dispatcher) {
    PageOptions page;
    page.automation = flags.automation;
    page.dialog_answers = flags.dialog_answers;
    if (const char* base = g_get_user_data_dir(); base != nullptr && *base == '/') {
        page.data_dir = std::filesystem::path(base) / kAppIdentifier;
    }
    context_ = create_web_context(page);
    content_ = webkit_user_content_manager_new();
    install_page_bridge(content_);
    transport_ = std::make_unique<Transport>(content_, std::move(dispatcher));

    // These properties can only be set while the view is being constructed, hence g_object_new
    // with all of them at once.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                         content_, "is-controlled-by-automation", flags.automation ? TRUE : FALSE,
                                         nullptr));
    // Sinking turns the floating reference into one this class owns, so the view outlives its
    // container until the destructor drops it.
    g_object_ref_sink(view_);
    transport_->attach(view_);
    // The origin lock: only the application's own page is answered.
    transport_->set_gate([view = view_](std::string_view message) { return check_page_message(view, message); });

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    g_object_ref_sink(window_);
    gtk_window_set_title(window_, kWindowTitle);
    gtk_window_set_default_size(window_, 1440, 900);
    GdkGeometry geometry{};
    geometry.min_width = 1024;
    geometry.min_height = 640;
    gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    configure_main_view(view_, window_);
}

MainWindow::~MainWindow() {
    // The transport goes first: its gate holds the bare view pointer, which must not be used once
    // the view is released.
    transport_.reset();
    gtk_widget_destroy(GTK_WIDGET(window_));
    g_object_unref(window_);
    g_object_unref(view_);
    g_object_unref(content_);
    g_object_unref(context_);
}

void MainWindow::show() {
    gtk_widget_show_all(GTK_WIDGET(window_));
    webkit_web_view_load_uri(view_, kStartUrl);
}

gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<MainWindow*>(self);
    // Without a handler the close goes ahead. TRUE stops GTK from destroying the window; FALSE
    // lets it, and the owned reference keeps the object valid for the destructor.
    const bool keep_open = w->close_handler_ ? w->close_handler_() : false;
    if (!keep_open) gtk_main_quit();
    return keep_open ? TRUE : FALSE;
}

}  // namespace vantorelle
