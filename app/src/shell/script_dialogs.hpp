#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace brivex_studio_lib::shell {

// The page's alert and confirm boxes as the application's own dialogs: titled `title`, modal to
// the window, dark like the page, with the message's text and WebKit's buttons, and the
// operator's answer returned to the waiting page. Prompts and leave-page confirmations keep
// WebKit's own boxes (the page asks for none), and so does every box of a view controlled by
// automation: WebDriver reads and answers only those.
class ScriptDialogs {
 public:
  explicit ScriptDialogs(std::string title) : title_(std::move(title)) {}
  ScriptDialogs(const ScriptDialogs&) = delete;
  ScriptDialogs& operator=(const ScriptDialogs&) = delete;

  // Shows the boxes of `view`; this object must outlive it.
  void serve(WebKitWebView* view);

 private:
  static gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* request, gpointer self);

  std::string title_;
};

}  // namespace brivex_studio_lib::shell
