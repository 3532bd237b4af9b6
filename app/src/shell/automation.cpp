#include "automation.hpp"

#include <string_view>

namespace brivex_studio_lib::shell {

bool automation_requested(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") return true;
  }
  return false;
}

void Automation::allow_on(WebKitWebContext* context) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(&Automation::on_started), this);
}

void Automation::drive(WebKitWebView* view) {
  view_ = view;
  // A WebDriver session that ends closes its browsing context: that is the window closing.
  g_signal_connect(view, "close", G_CALLBACK(&Automation::on_view_close), this);
}

// The driver identifies the browser by this name (its `browserName` capability); its sessions
// work on the one existing view instead of opening windows of their own.
void Automation::on_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  const AppManifest& manifest = static_cast<Automation*>(self)->manifest_;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(manifest.identity.product_name).c_str());
  const SemanticVersion& version = manifest.package.version;
  webkit_application_info_set_version(info, version.major, version.minor, version.patch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&Automation::on_create_view), self);
}

WebKitWebView* Automation::on_create_view(WebKitAutomationSession*, gpointer self) {
  return static_cast<Automation*>(self)->view_;
}

void Automation::on_view_close(WebKitWebView*, gpointer self) {
  static_cast<Automation*>(self)->on_close_();
}

}  // namespace brivex_studio_lib::shell
