/*
 * Builds the page-side bridge script by splicing the token into fixed JavaScript text, between the
 * quotes of its token constant.
 */
#include "ipc_bridge_script.hpp"

namespace brivex_studio_lib::shell {

namespace {

// Stops if the bridge is already defined or the script message channel is absent, so a second
// injection, or a page without the handler, defines nothing.
constexpr std::string_view kBefore = R"JS((() => {
  if (window.__BRIVEX_IPC__) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.brivex;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const token = ")JS";

// Invoke posts the token, command, JSON argument text and a bytes flag. It then resolves with the
// reply's ok field or rejects with its err field. Once-callbacks remove themselves before running.
constexpr std::string_view kAfter = R"JS(";
  const callbacks = new Map();
  let nextCallback = 1;
  const invoke = (cmd, args) => {
    let text = "{}";
    const bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    if (!bytes && args !== undefined && args !== null) {
      try {
        text = JSON.stringify(args);
      } catch (error) {
        return Promise.reject(String(error));
      }
    }
    return post({ token, cmd: String(cmd), args: text, bytes }).then((answer) => {
      const parsed = JSON.parse(answer);
      if (Object.prototype.hasOwnProperty.call(parsed, "err")) throw parsed.err;
      return parsed.ok;
    });
  };
  const addCallback = (fn, once) => {
    const id = nextCallback++;
    callbacks.set(id, (payload) => {
      if (once) callbacks.delete(id);
      fn(payload);
    });
    return id;
  };
  const removeCallback = (id) => callbacks.delete(id);
  const deliver = (id, payload) => {
    const callback = callbacks.get(id);
    if (callback) callback(payload);
  };
  Object.defineProperty(window, "__BRIVEX_IPC__", {
    value: Object.freeze({ invoke, addCallback, removeCallback, deliver }),
  });
})();
)JS";

}  // namespace

// The token goes in verbatim, so it must hold no quote, backslash or line break; the bridge's hex
// tokens hold none.
std::string ipc_bridge_script(std::string_view token) {
  std::string script;
  script.reserve(kBefore.size() + token.size() + kAfter.size());
  script += kBefore;
  script += token;
  script += kAfter;
  return script;
}

}  // namespace brivex_studio_lib::shell
