#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "facility.hpp"
#include "updater/updater_bridge.hpp"

namespace brivex_studio_lib::updater {

// The page's "plugin:updater|..." calls. They block on the network and on the install, so they
// run on the shell's blocking pool and answer from there.
class UpdaterFacility : public shell::Facility {
 public:
  UpdaterFacility(UpdaterSettings settings, UpdaterOptions options);

  void invoke(std::string_view command, std::string args_json, shell::Reply reply) override;

 private:
  std::shared_ptr<UpdaterBridge> bridge_;
};

}  // namespace brivex_studio_lib::updater
