#pragma once
// The content-security policy each HTML page of the front end is served
// with.

#include <string>

#include "shell/assets.hpp"

namespace vantorelle {

// Everything from the page's own origin; inline styles allowed, inline
// scripts only by hash (the entry script's and the page's own); no plugins,
// base changes or form posts. The command bridge is no network address, so
// connect-src names none.
std::string content_security_policy(const Asset& page);

}  // namespace vantorelle
