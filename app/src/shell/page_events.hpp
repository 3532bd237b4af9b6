#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "shell_facility.hpp"

namespace brivex_studio_lib::shell {

// "plugin:event|...": the page's subscriptions to window events and the events it emits, all
// delivered to the one page of the window labelled `window_label`.
class PageEvents : public ShellFacility {
 public:
  explicit PageEvents(std::string window_label) : window_label_(std::move(window_label)) {}

  // The view whose page subscribes; this object must outlive it.
  void serve(WebKitWebView* view);

 protected:
  void handle(std::string_view command, const nlohmann::json& args, Reply reply) override;

 private:
  struct Listener {
    long id;
    std::string event;
    long handler;
  };

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  void deliver(const std::string& event, const nlohmann::json& payload);

  std::string window_label_;
  WebKitWebView* view_ = nullptr;
  std::vector<Listener> listeners_;
  long next_listener_ = 1;
};

}  // namespace brivex_studio_lib::shell
