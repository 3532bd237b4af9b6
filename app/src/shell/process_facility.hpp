#pragma once

#include <functional>

#include "shell_facility.hpp"

namespace brivex_studio_lib::shell {

// "plugin:process|...": the page ends the process with a status, or restarts the executable.
class ProcessFacility : public ShellFacility {
 public:
  // `end_process` stops the outputs and ends the process; `stop_outputs` (may be empty) runs
  // before a restart.
  ProcessFacility(std::function<void(int status)> end_process, std::function<void()> stop_outputs)
      : end_process_(std::move(end_process)), stop_outputs_(std::move(stop_outputs)) {}

 protected:
  void handle(std::string_view command, const nlohmann::json& args, Reply reply) override;

 private:
  std::function<void(int status)> end_process_;
  std::function<void()> stop_outputs_;
};

}  // namespace brivex_studio_lib::shell
