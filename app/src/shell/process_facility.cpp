#include "process_facility.hpp"

#include "process_control.hpp"

namespace brivex_studio_lib::shell {

void ProcessFacility::handle(std::string_view command, const nlohmann::json& args, Reply reply) {
  if (command == "exit") {
    const int code = args.value("code", 0);
    reply.ok("null");
    return end_process_(code);
  }
  if (command == "restart") {
    if (stop_outputs_) stop_outputs_();
    auto restarted = restart_process();
    // Only reached when the new image could not be started.
    return reply.fail(restarted.error());
  }
  reply.fail(reply.command() + " is not available in this window shell");
}

}  // namespace brivex_studio_lib::shell
