#pragma once
// The page's own origin: a custom URI scheme serving the front end.

#include <webkit2/webkit2.h>

namespace vantorelle {

inline constexpr const char* kAppScheme = "vantorelle";
inline constexpr const char* kStartUrl = "vantorelle://app/index.html";

// Registers the scheme on the context, before the view loads anything.
void register_asset_scheme(WebKitWebContext* context);

}  // namespace vantorelle
