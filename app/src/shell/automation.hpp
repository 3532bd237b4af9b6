#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "app_manifest.hpp"

namespace brivex_studio_lib::shell {

// True when `--automation` is among the command-line arguments. It is the only argument the
// program looks at, and only to let tests drive the window.
bool automation_requested(int argc, const char* const* argv);

// Lets a WebDriver session (WebKitWebDriver) drive the one existing web view. Tests only.
class Automation {
 public:
  // `on_close`: the session ended and closed its browsing context.
  Automation(const AppManifest& manifest, std::function<void()> on_close)
      : manifest_(manifest), on_close_(std::move(on_close)) {}
  Automation(const Automation&) = delete;
  Automation& operator=(const Automation&) = delete;

  // Before the view is created: the context accepts sessions. This object must outlive both.
  void allow_on(WebKitWebContext* context);
  // The view every session works on; it must be created controlled by automation.
  void drive(WebKitWebView* view);

 private:
  static void on_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_create_view(WebKitAutomationSession*, gpointer self);
  static void on_view_close(WebKitWebView*, gpointer self);

  const AppManifest& manifest_;
  std::function<void()> on_close_;
  WebKitWebView* view_ = nullptr;
};

}  // namespace brivex_studio_lib::shell
