#include "shell/bridge.hpp"

namespace vantorelle {

namespace {

// The page's `invoke` and `listen`; events arrive through `__vantorelleIpc`.
constexpr const char* kPageBridge = R"js((() => {
  const listeners = new Map();
  let next = 1;
  const invoke = async (name, argument) => {
    const reply = await window.webkit.messageHandlers.vantorelle.postMessage(
      JSON.stringify({ id: next++, name, argument: argument ?? {} }));
    if (reply[0] === "1") return JSON.parse(reply.slice(1));
    throw reply.slice(1);
  };
  const listen = (name, handler) => {
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(handler);
    return () => listeners.get(name).delete(handler);
  };
  const event = (name, payload) => {
    const handlers = listeners.get(name);
    if (!handlers) return;
    const record = { event: name, payload: JSON.parse(payload) };
    for (const handler of handlers) handler(record);
  };
  Object.defineProperty(window, "__vantorelleIpc", { value: Object.freeze({ event }) });
  Object.defineProperty(globalThis, "__vantorelleBridge", { value: Object.freeze({ invoke, listen }) });
})();)js";

}  // namespace

void install_page_bridge(WebKitUserContentManager* manager) {
    WebKitUserScript* script = webkit_user_script_new(kPageBridge, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

}  // namespace vantorelle
