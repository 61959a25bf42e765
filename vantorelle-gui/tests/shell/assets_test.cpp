// The embedded front end, the policy served with its pages and the lock on
// page messages, checked against the files on disk and GLib's own digest.

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "shell/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/policy.hpp"

namespace vantorelle {
namespace {

namespace fs = std::filesystem;

const fs::path kFrontend = VT_FRONTEND_DIR;

// Binary mode keeps the bytes as stored, which the comparisons and hashes depend on. A file that
// cannot be opened yields an empty string, not an error.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Builds a policy source of the form 'sha256-BASE64', quotes included, independently of the code
// under test. Only a CR directly before an LF is removed, so "a\r\nb" is hashed as "a\nb" while a
// lone CR stays.
std::string hash_source(std::string text) {
    // The policy hashes scripts with LF line ends.
    for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
    GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(sum, reinterpret_cast<const guchar*>(text.data()), static_cast<gssize>(text.size()));
    guint8 digest[32];
    // Goes in as the buffer size and comes back as the number of digest bytes written, which is 32
    // for SHA-256.
    gsize length = sizeof digest;
    g_checksum_get_digest(sum, digest, &length);
    g_checksum_free(sum);
    // GLib allocates this text, so it is copied into the string before being released with g_free.
    gchar* b64 = g_base64_encode(digest, length);
    std::string source = std::string("'sha256-") + b64 + "'";
    g_free(b64);
    return source;
}

// Compares in both directions: each file on disk must be found with equal bytes, and the final set
// comparison catches embedded entries that have no file on disk.
TEST(EmbeddedAssets, EveryFrontEndFileIsServedByItsExactPathWithItsBytes) {
    std::set<std::string> on_disk;
    for (const auto& entry : fs::recursive_directory_iterator(kFrontend)) {
        // Only the file's own name is tested for a leading dot; a plain file inside a dotted
        // folder still counts.
        if (!entry.is_regular_file() || entry.path().filename().string().starts_with(".")) continue;
        // A file js/board.js below the front-end folder gets the key "/js/board.js", with forward
        // slashes on any platform.
        const std::string key = "/" + fs::relative(entry.path(), kFrontend).generic_string();
        on_disk.insert(key);
        const Asset* asset = find_asset(key);
        // Has to be an ASSERT, because the next check dereferences the pointer.
        ASSERT_NE(asset, nullptr) << key;
        EXPECT_EQ(std::string(asset->bytes.begin(), asset->bytes.end()), read_file(entry.path())) << key;
    }
    std::set<std::string> embedded;
    for (const Asset& asset : embedded_assets()) embedded.insert(std::string(asset.path));
    EXPECT_EQ(embedded, on_disk);
    for (const char* key : {"/index.html", "/styles.css", "/app.js", "/broadcast.html"}) {
        // Skips the leading slash: joining a path with an absolute one discards the left side, so
        // the check would look in the file system root.
        if (fs::exists(kFrontend / (key + 1))) {
            EXPECT_NE(find_asset(key), nullptr) << key;
        }
    }
}

TEST(EmbeddedAssets, LookupIsExact) {
    // Near misses of a real key: lookup must not fold case, resolve dots, strip a query, decode
    // escapes or supply an index page.
    for (const char* path : {"", "/", "app.js", "/app.js/", "/APP.JS", "/./app.js", "/js/../app.js", "/app.js?x=1",
                             "//app.js", "/app.js%00", "/missing.html"}) {
        EXPECT_EQ(find_asset(path), nullptr) << path;
    }
}

// The type follows from the path alone, so these files need not be embedded. Only the last
// extension counts: "/archive.js.gz" is not a script.
TEST(EmbeddedAssets, ContentTypes) {
    struct Case {
        const char* path;
        const char* type;
    } cases[] = {
        {"/index.html", "text/html"},           {"/styles.css", "text/css"},
        {"/app.js", "text/javascript"},         {"/js/board.js", "text/javascript"},
        {"/x.mjs", "text/javascript"},          {"/icon.svg", "image/svg+xml"},
        {"/data.json", "application/json"},     {"/noext", "application/octet-stream"},
        {"/archive.js.gz", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(content_type(c.path), c.type) << c.path;
}

TEST(EmbeddedAssets, OriginTest) {
    EXPECT_TRUE(on_app_origin("vantorelle://app/index.html"));
    EXPECT_TRUE(on_app_origin("vantorelle://app"));
    // "app.evil" and "apps" start with the right host name, so a bare prefix comparison would
    // wrongly accept them.
    for (const char* uri : {"vantorelle://app.evil/index.html", "vantorelle://apps/", "http://app/index.html",
                            "file:///index.html", "about:blank", "", "vantorelle://other/app/"}) {
        EXPECT_FALSE(on_app_origin(uri)) << uri;
    }
}

TEST(EmbeddedAssets, TheWindowIconIsA256SquareRgbaPng) {
    const auto png = window_icon_png();
    // The PNG signature takes 8 bytes and the IHDR chunk 25, together 33, so the fixed offsets
    // read below are in range.
    ASSERT_GT(png.size(), 33U);
    // PNG stores integers with the high byte first: 00 00 01 00 reads as 256. Each byte is widened
    // before the shift so the top one cannot overflow a signed int.
    const auto be32 = [&](std::size_t at) {
        return (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) | (std::uint32_t{png[at + 2]} << 8) |
               std::uint32_t{png[at + 3]};
    };
    EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
    EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
    EXPECT_EQ(be32(16), 256U);  // width
    EXPECT_EQ(be32(20), 256U);  // height
    EXPECT_EQ(png[24], 8);      // bits per channel
    EXPECT_EQ(png[25], 6);      // RGBA
}

TEST(ContentSecurityPolicy, PagesGetTheEntryScriptAndTheirInlineScriptHashes) {
    const std::string entry = hash_source(read_file(kFrontend / "app.js"));
    EXPECT_EQ(entry_script_hash(), entry);
    std::size_t pages = 0;
    for (const Asset& asset : embedded_assets()) {
        if (!is_html(asset.path)) continue;
        ++pages;
        // Inline scripts of the page as the browser hashes them.
        const std::string page = read_file(kFrontend / std::string(asset.path.substr(1)));
        std::string expected_hashes;
        // Walks the script elements in page order. For "<script>x</script>" at 0, open_end is 7
        // and close is 9, so the attributes are empty and the hashed body is the one character
        // "x".
        for (std::size_t at = 0; (at = page.find("<script", at)) != std::string::npos;) {
            const std::size_t open_end = page.find('>', at);
            const std::size_t close = page.find("</script", open_end);
            ASSERT_NE(close, std::string::npos) << asset.path;
            const std::string attributes = page.substr(at + 7, open_end - at - 7);
            // Scripts with a src have no inline body to hash and add nothing to the expected list.
            if (attributes.find("src=") == std::string::npos) {
                expected_hashes += " " + hash_source(page.substr(open_end + 1, close - open_end - 1));
            }
            // Continuing at the closing tag is enough, since "</script" does not itself match
            // "<script".
            at = close;
        }
        // Compares the whole policy text, so order matters too: the entry script's hash comes
        // first, then the inline hashes as they appear in the page.
        EXPECT_EQ(content_security_policy(asset),
                  "default-src 'self'; connect-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' " +
                      entry + expected_hashes + "; object-src 'none'; base-uri 'none'; form-action 'none'")
            << asset.path;
    }
    // Without this the test would pass when the loop met no HTML page at all.
    EXPECT_GT(pages, 0U);
}

TEST(ContentSecurityPolicy, ConnectSourcesNameNoTransportAddress) {
    const Asset page{"/page.html", {}, {}};
    const std::string policy = content_security_policy(page);
    EXPECT_EQ(policy.find("ipc"), std::string::npos);
    EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos);
    // Equal positions mean that the first script-src directive goes straight from 'self' to a
    // hash, with no other source between them.
    EXPECT_EQ(policy.find("script-src 'self' 'sha256-"), policy.find("script-src"));
}

// An empty optional means the message is accepted; a value means it is refused. The first three
// cases carry the valid message, so only the page address can cause their refusal.
TEST(PageLock, AnswersOnlyTheOwnPageWithTheKey) {
    const std::string key = "0123456789abcdef0123456789abcdef";
    const std::string own = "vantorelle://app/index.html";
    const std::string good = R"({"key":")" + key + R"(","id":1,"name":"app_info","argument":{}})";
    EXPECT_EQ(page_message_refusal(own, good, key), std::nullopt);
    struct Case {
        const char* name;
        std::string uri;
        std::string message;
    } cases[] = {
        {"outside page", "http://127.0.0.1:8000/", good},
        {"file page", "file:///tmp/x.html", good},
        {"look-alike origin", "vantorelle://app.example/index.html", good},
        {"no key", own, R"({"id":1,"name":"app_info","argument":{}})"},
        {"wrong key", own, R"({"key":"0123456789abcdef0123456789abcdee","id":1,"name":"x"})"},
        {"key not text", own, R"({"key":1,"id":1})"},
        {"not JSON", own, "key=" + key},
        {"not an object", own, "\"" + key + "\""},
    };
    for (const auto& c : cases) EXPECT_NE(page_message_refusal(c.uri, c.message, key), std::nullopt) << c.name;
}

TEST(PageLock, EachProcessHasItsOwnKeyInTheScript) {
    const std::string& key = page_bridge_key();
    // regex_match must cover the whole string, so the key is exactly 32 lowercase hex digits.
    EXPECT_TRUE(std::regex_match(key, std::regex("[0-9a-f]{32}")));
    const std::string script = page_bridge_script(key);
    EXPECT_NE(script.find('"' + key + '"'), std::string::npos);
    // The placeholder has to be gone from the finished script, not merely joined by the key.
    EXPECT_EQ(script.find("@BRIDGE_KEY@"), std::string::npos);
}

}  // namespace
}  // namespace vantorelle
