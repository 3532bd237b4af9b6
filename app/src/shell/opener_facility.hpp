#pragma once

#include "permission_list.hpp"
#include "shell_facility.hpp"

namespace brivex_studio_lib::shell {

// "plugin:opener|...": opens an address within the permission list's scope, or the folder that
// holds a file, with the desktop's default handler.
class OpenerFacility : public ShellFacility {
 public:
  explicit OpenerFacility(const PermissionList& permissions) : permissions_(permissions) {}

 protected:
  void handle(std::string_view command, const nlohmann::json& args, Reply reply) override;

 private:
  const PermissionList& permissions_;
};

}  // namespace brivex_studio_lib::shell
