#pragma once
// The main window: one GTK window holding the web view, and the window
// host the session and the commands see (events to the page, the user's
// folders).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "session/app_host.hpp"
#include "shell/launch.hpp"
#include "shell/transport.hpp"

namespace vantorelle {

inline constexpr const char* kAppIdentifier = "org.vantorelle.Vantorelle";
inline constexpr const char* kWindowTitle = "Vantorelle — Chess Engine Tournament Manager";

// Events go through the transport's ordered queue, from any thread; the
// folders come from the XDG settings.
class WindowHost final : public AppHost {
public:
    explicit WindowHost(Transport& transport) : transport_(transport) {}

    bool emit(std::string_view event, std::string_view payload) override;
    std::optional<std::filesystem::path> documents_dir() const override;
    std::expected<std::filesystem::path, std::string> app_data_dir() const override;

private:
    Transport& transport_;
};

class MainWindow {
public:
    // Builds the web context, the view and the (hidden) window; the
    // transport answers the page through the view. Needs GTK initialised.
    MainWindow(const ShellFlags& flags, std::shared_ptr<CommandDispatcher> dispatcher);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Asked on every close request; true keeps the window open.
    void on_close_request(std::function<bool()> handler) { close_handler_ = std::move(handler); }

    // Shows the window and loads the start page.
    void show();

    Transport& transport() { return *transport_; }
    WebKitWebView* view() const { return view_; }
    GtkWindow* window() const { return window_; }

private:
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);

    WebKitWebContext* context_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GtkWindow* window_ = nullptr;
    std::unique_ptr<Transport> transport_;
    std::function<bool()> close_handler_;
};

}  // namespace vantorelle
