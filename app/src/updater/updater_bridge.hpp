#pragma once

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "updater/updater.hpp"

namespace brivex_studio_lib::updater {

// The page's side of the updater, free of any GUI toolkit: the shell hands over a command name
// and the JSON text of its argument object and sends back the JSON text or the error text.
//
//   "plugin:updater|check"                 -> null, or {"version", "currentVersion", "date", "body"}
//                                             (date and body are null when the manifest has none)
//   "plugin:updater|download_and_install"  -> null once installed; installs the update the last
//                                             check offered, or checks first when none was offered
//
// Any other command is an error. Both commands block: call them from a worker thread. One bridge
// serves every window; calls are serialised so two installs never overlap.
class UpdaterBridge {
 public:
  UpdaterBridge(UpdaterSettings settings, UpdaterOptions options);

  static bool handles(std::string_view command);

  std::expected<std::string, std::string> invoke(std::string_view command, std::string_view arguments_json);

 private:
  std::expected<std::string, std::string> run_check();
  std::expected<std::string, std::string> run_download_and_install();

  const UpdaterSettings settings_;
  const UpdaterOptions options_;
  std::mutex mutex_;
  std::optional<UpdateInfo> offered_;
};

}  // namespace brivex_studio_lib::updater
