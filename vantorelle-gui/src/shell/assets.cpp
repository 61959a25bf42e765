/*
 * Looks up files built into the executable and answers the web view's requests for them.
 * register_asset_scheme makes serve the handler of the application's scheme; serve checks the
 * origin, finds the asset by its path and sends the bytes with a content type taken from the
 * extension. HTML pages also get a content security policy built from the asset. The origin test
 * and the type lookup are open to other files too.
 */
#include "shell/assets.hpp"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "shell/policy.hpp"

namespace vantorelle {

namespace generated {
// The definitions live in another translation unit. The array is declared without a bound, so its
// length comes as a separate constant.
extern const Asset kAssets[];
extern const std::size_t kAssetCount;
extern const std::string_view kEntryScriptHash;
extern const std::span<const unsigned char> kWindowIcon;
}  // namespace generated

std::span<const Asset> embedded_assets() { return {generated::kAssets, generated::kAssetCount}; }

const Asset* find_asset(std::string_view path) {
    // The table is sorted by path (the generator writes it so).
    auto assets = embedded_assets();
    // lower_bound gives the first entry not below the path, which may be a neighbour, hence the
    // equality test. With only "/app.js" and "/index.html" in the table, "/b" lands on
    // "/index.html" and yields nullptr.
    auto it = std::lower_bound(assets.begin(), assets.end(), path,
                               [](const Asset& a, std::string_view p) { return a.path < p; });
    return it != assets.end() && it->path == path ? &*it : nullptr;
}

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes{{
    {".html", "text/html"},
    {".htm", "text/html"},
    {".css", "text/css"},
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".json", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},
    {".txt", "text/plain"},
    {".map", "application/json"},
}};

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

std::string_view content_type(std::string_view path) {
    // The comparison is case-sensitive: "/app.js.map" gives application/json, but "/A.PNG" falls
    // through to the default.
    for (const auto& [extension, type] : kTypes) {
        if (ends_with(path, extension)) return type;
    }
    return "application/octet-stream";
}

bool is_html(std::string_view path) { return content_type(path) == "text/html"; }

std::string_view entry_script_hash() { return generated::kEntryScriptHash; }

std::span<const unsigned char> window_icon_png() { return generated::kWindowIcon; }

bool on_app_origin(std::string_view uri) {
    if (!uri.starts_with(kAppOrigin)) return false;
    const std::string_view rest = uri.substr(kAppOrigin.size());
    return rest.empty() || rest.front() == '/';
}

namespace {

void finish_not_found(WebKitURISchemeRequest* request) {
    // Finishing the request does not take the error over, so it is freed here.
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    // A null URI or path, a foreign origin and an unknown path all end in the same "not found"
    // error.
    const Asset* asset = uri != nullptr && path != nullptr && on_app_origin(uri) ? find_asset(path) : nullptr;
    if (asset == nullptr) {
        finish_not_found(request);
        return;
    }
    // The bytes are static: the stream needs no copy and no free.
    GInputStream* stream = g_memory_input_stream_new_from_data(asset->bytes.data(),
                                                               static_cast<gssize>(asset->bytes.size()), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
    const std::string type(content_type(asset->path));
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    // Only pages carry the policy; scripts, styles and images are sent without one.
    if (is_html(asset->path)) {
        soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy(*asset).c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The response holds its own reference to the stream, and the request to the response, so both
    // local references can go.
    g_object_unref(response);
    g_object_unref(stream);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context) {
    webkit_web_context_register_uri_scheme(context, kAppScheme, serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
}

}  // namespace vantorelle
