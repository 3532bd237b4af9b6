#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace brivex_studio_lib::shell {

// Where the page's navigations may go. The main frame never leaves the application's own pages
// (see development_address.hpp); no window opens; a primary-button click on a web, mail or
// phone link aimed at a new window, or held with Ctrl or Shift, goes to the desktop's default
// handler instead.
class LinkPolicy {
 public:
  explicit LinkPolicy(std::string development_url) : development_url_(std::move(development_url)) {}
  LinkPolicy(const LinkPolicy&) = delete;
  LinkPolicy& operator=(const LinkPolicy&) = delete;

  // Holds `view` to the policy; this object must outlive the view.
  void apply_to(WebKitWebView* view);

 private:
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  std::string development_url_;
};

}  // namespace brivex_studio_lib::shell
