#pragma once
// The page side of the command channel: a user script run before the page's
// own, giving the page its `invoke` and `listen` over the transport.

#include <webkit2/webkit2.h>

namespace vantorelle {

void install_page_bridge(WebKitUserContentManager* manager);

}  // namespace vantorelle
