#pragma once

#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>

#include "app_manifest.hpp"
#include "facility.hpp"
#include "native_commands.hpp"

namespace brivex_studio_lib::shell {

// The page's one way to the native side (`window.__BRIVEX_IPC__`, see ipc_bridge_script.hpp):
// takes each signed call from the script channel, sends "plugin:" names through the permission
// list to their facility and every other name to the native commands, and answers the page's
// promise. A call that is not signed by the injected script, or comes while the view shows a
// page that is not the application's own, counts as remote.
class PageBridge {
 public:
  PageBridge(const AppManifest& manifest, std::shared_ptr<NativeCommands> commands,
             std::string development_url);
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // A facility reached as "plugin:<name>|..."; the first one added under a name is kept.
  void add_facility(std::string name, std::shared_ptr<Facility> facility);
  // Injects the script into `content` and listens on its channel; before the view is created.
  // This object must outlive `content`.
  void attach(WebKitUserContentManager* content);
  // The view whose page makes the calls.
  void serve(WebKitWebView* view) { view_ = view; }

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer self);
  bool page_is_local() const;
  void handle_call(std::string command, std::string args_json, bool bytes_payload, bool local,
                   Reply reply);

  const AppManifest& manifest_;
  std::shared_ptr<NativeCommands> commands_;
  std::string development_url_;
  std::string token_;
  std::map<std::string, std::shared_ptr<Facility>, std::less<>> facilities_;
  WebKitWebView* view_ = nullptr;
};

}  // namespace brivex_studio_lib::shell
