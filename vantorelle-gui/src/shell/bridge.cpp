#include "shell/bridge.hpp"

namespace vantorelle {

namespace {

constexpr const char* kPageBridge = R"js((() => {
  let next = 1;
  const calls = new Map();
  const listeners = new Map();
  const ipc = {
    invoke(name, argument) {
      const id = next++;
      return new Promise((resolve, reject) => {
        calls.set(id, { resolve, reject });
        window.webkit.messageHandlers.vantorelle.postMessage(
          JSON.stringify({ id, name, argument: argument ?? {} }));
      });
    },
    listen(name, handler) {
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(handler);
      return () => listeners.get(name).delete(handler);
    },
    answer(id, ok, text) {
      const call = calls.get(id);
      if (!call) return;
      calls.delete(id);
      if (ok) call.resolve(JSON.parse(text)); else call.reject(text);
    },
    event(name, payload) {
      const handlers = listeners.get(name);
      if (!handlers) return;
      const record = { event: name, payload: JSON.parse(payload) };
      for (const handler of handlers) handler(record);
    },
  };
  Object.defineProperty(window, "__vantorelleIpc", { value: Object.freeze(ipc) });
})();)js";

}  // namespace

void install_page_bridge(WebKitUserContentManager* manager) {
    WebKitUserScript* script = webkit_user_script_new(kPageBridge, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

}  // namespace vantorelle
