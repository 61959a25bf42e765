/*
 * Checks the stored preference, reduces title and body to bounded plain text, and passes them to
 * the notifier, here libnotify. Escaping comes last, inside the notifier, because only the
 * server's capabilities tell whether the body is markup. The length cap therefore counts the
 * characters the reader sees and can never cut an entity in half.
 */
#include "commands/notify.hpp"

#include <libnotify/notify.h>

#include <mutex>

#include "preferences/store.hpp"
#include "util/text.hpp"

namespace vantorelle {
namespace {

// The code point of the valid UTF-8 sequence of `len` bytes at s[i].
char32_t decode_at(std::string_view s, std::size_t i, std::size_t len) {
    // Plain char may be signed; without the unsigned step a byte such as 0xE2 would widen to
    // 0xFFFFFFE2.
    const auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
    switch (len) {
        case 1: return b(0);
        case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
        // For example E2 80 A6 gives 0x2000 | 0 | 0x26, which is U+2026.
        case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    }
}

bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// Bidirectional overrides and isolates would reorder the rest of the popup.
bool is_bidi_control(char32_t cp) {
    return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

std::once_flag g_notify_init;

}  // namespace

std::string notification_plain_text(std::string_view text, std::size_t cap, bool keep_line_breaks) {
    // Repairing the whole text first means decode_at below meets only complete, valid sequences.
    const std::string valid = lossy_utf8(text);
    std::string out;
    std::size_t count = 0;
    std::size_t i = 0;
    while (i < valid.size()) {
        std::size_t bad = 0;
        const std::size_t len = utf8_sequence(valid, i, bad);
        const char32_t cp = decode_at(valid, i, len);
        // Only the line feed can be kept; carriage returns and tabs are dropped as controls in
        // either mode.
        const bool line_break = cp == '\n' && keep_line_breaks;
        if ((!is_control(cp) || line_break) && !is_bidi_control(cp)) {
            // Tested before appending, so a text of exactly `cap` kept characters is not cut, and
            // dropped characters do not count. With cap 3, "abcd" becomes "ab…".
            if (count == cap) {
                // Room for the ellipsis: drop the last kept character.
                std::size_t back = out.size();
                while (back > 0 && (static_cast<unsigned char>(out[back - 1]) & 0xC0) == 0x80) --back;
                if (back > 0) out.resize(back - 1);
                // With a cap of zero even the ellipsis would be too long, so the result is empty.
                if (cap > 0) out += "\u2026";
                return out;
            }
            out.append(valid, i, len);
            ++count;
        }
        i += len;
    }
    return out;
}

std::string escape_markup(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // One pass over the input, so the & of an added entity is not escaped again.
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

std::expected<void, std::string> LibnotifyNotifier::show(const std::string& title, const std::string& body) {
    std::call_once(g_notify_init, [] { notify_init("Vantorelle"); });
    // The summary is plain text by the protocol; the body is markup only on
    // servers that say so, and there every markup character must be escaped.
    bool body_markup = false;
    // A null list, from a failed query or a server without capabilities, leaves the body as plain
    // text.
    if (GList* caps = notify_get_server_caps()) {
        for (GList* l = caps; l != nullptr; l = l->next) {
            if (std::string_view(static_cast<const char*>(l->data)) == "body-markup") body_markup = true;
        }
        // The caller owns both the list and its strings.
        g_list_free_full(caps, g_free);
    }
    const std::string shown_body = body_markup ? escape_markup(body) : body;
    NotifyNotification* n = notify_notification_new(title.c_str(), shown_body.c_str(), nullptr);
    GError* error = nullptr;
    const bool shown = notify_notification_show(n, &error);
    g_object_unref(G_OBJECT(n));
    if (!shown) {
        // The message is copied before the error that owns it is freed.
        std::string text = error != nullptr && error->message != nullptr ? error->message : "notification failed";
        if (error != nullptr) g_error_free(error);
        return std::unexpected(std::move(text));
    }
    return {};
}

JsonAnswer notify_completion(DesktopNotifier& notifier, LifecycleStore& store, const std::string& title,
                             const std::string& body) {
    auto enabled = store.notifications_enabled();
    // A preference that cannot be read is an error answer, not treated as off.
    if (!enabled) return std::unexpected(enabled.error());
    if (!*enabled) return null_answer();
    auto shown = notifier.show(notification_plain_text(title, kNotificationTitleCap, false),
                               notification_plain_text(body, kNotificationBodyCap, true));
    if (!shown) return std::unexpected(shown.error());
    return null_answer();
}

}  // namespace vantorelle
