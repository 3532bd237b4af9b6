#pragma once

#include "app_manifest.hpp"
#include "shell_facility.hpp"

namespace brivex_studio_lib::shell {

// "plugin:app|...": the application's name, version and identifier from the manifest.
class AppInfoFacility : public ShellFacility {
 public:
  explicit AppInfoFacility(const AppManifest& manifest) : manifest_(manifest) {}

 protected:
  void handle(std::string_view command, const nlohmann::json& args, Reply reply) override;

 private:
  const AppManifest& manifest_;
};

}  // namespace brivex_studio_lib::shell
