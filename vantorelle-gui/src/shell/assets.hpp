#pragma once
// The front end built into the executable, and the URI scheme that serves
// it to the web view: the page's one origin.

#include <cstddef>
#include <span>
#include <string_view>

typedef struct _WebKitWebContext WebKitWebContext;

namespace vantorelle {

inline constexpr const char* kAppScheme = "vantorelle";
inline constexpr std::string_view kAppOrigin = "vantorelle://app";
inline constexpr const char* kStartUrl = "vantorelle://app/index.html";

// One embedded file, keyed by its path from the origin's root.
struct Asset {
    std::string_view path;                         // "/index.html"
    std::span<const unsigned char> bytes;          // stored uncompressed
    std::span<const std::string_view> script_hashes;  // an HTML page's inline scripts: "'sha256-…'"
};

std::span<const Asset> embedded_assets();
// The file at exactly this path, or nullptr.
const Asset* find_asset(std::string_view path);
// "text/html", "text/css", "text/javascript", …; by the path's extension.
std::string_view content_type(std::string_view path);
bool is_html(std::string_view path);
// The hash source of the entry script ("/app.js").
std::string_view entry_script_hash();
// The 256×256 RGBA window icon (PNG).
std::span<const unsigned char> window_icon_png();

// Whether a URI lies on the page's own origin.
bool on_app_origin(std::string_view uri);

// Registers the scheme on the context (secure and CORS-enabled, so module
// scripts load), before the view loads anything.
void register_asset_scheme(WebKitWebContext* context);

}  // namespace vantorelle
