/*
 * Keeps the page's event subscriptions and delivers emitted events to them by running the bridge
 * script's deliver in the served view. Subscriptions are dropped whenever a new document commits.
 */
#include "page_events.hpp"

namespace brivex_studio_lib::shell {

using Json = nlohmann::json;

void PageEvents::serve(WebKitWebView* view) {
  view_ = view;
  g_signal_connect(view, "load-changed", G_CALLBACK(&PageEvents::on_load_changed), this);
}

// A new document has new callbacks: the old page's subscriptions must not reach it.
void PageEvents::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<PageEvents*>(self)->listeners_.clear();
}

void PageEvents::handle(std::string_view command, const Json& args, Reply reply) {
  if (command == "listen") {
    // Ids start at 1 and only grow, so no id repeats within this object, even across page loads.
    const long id = next_listener_++;
    listeners_.push_back({id, args.at("event").get<std::string>(), args.at("handler").get<long>()});
    return reply.ok(std::to_string(id));
  }
  if (command == "unlisten") {
    const long id = args.at("listener").get<long>();
    // An unknown id removes nothing and still answers null.
    std::erase_if(listeners_, [&](const Listener& l) { return l.id == id; });
    return reply.ok("null");
  }
  if (command == "emit" || command == "emit_to") {
    if (command == "emit_to") {
      // The only window and web view are labelled "main"; events for others reach nobody.
      const Json& target = args.at("target");
      // The target may be a label string or an object with a label; an object without one falls
      // back to this window's label.
      const std::string label = target.is_string() ? target.get<std::string>()
                                : target.contains("label") ? target["label"].get<std::string>()
                                                           : window_label_;
      if (label != window_label_) return reply.ok("null");
    }
    deliver(args.at("event").get<std::string>(), args.value("payload", Json()));
    return reply.ok("null");
  }
  reply.fail(reply.command() + " is not available in this window shell");
}

void PageEvents::deliver(const std::string& event, const Json& payload) {
  if (view_ == nullptr) return;
  for (const auto& listener : listeners_) {
    if (listener.event != event) continue;
    // Each matching listener gets its own script run, carrying the event name, its listener id and
    // the payload, which is null when the caller sent none.
    const Json message{{"event", event}, {"id", listener.id}, {"payload", payload}};
    const std::string code = "window.__BRIVEX_IPC__ && window.__BRIVEX_IPC__.deliver(" +
                             std::to_string(listener.handler) + ", " + message.dump() + ");";
    webkit_web_view_evaluate_javascript(view_, code.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }
}

}  // namespace brivex_studio_lib::shell
