#pragma once

#include <nlohmann/json.hpp>

#include "facility.hpp"

namespace brivex_studio_lib::shell {

// A facility of the shell's own: its commands take the page's argument object as JSON (text that
// is no object counts as {}), and a missing or mistyped argument fails the call.
class ShellFacility : public Facility {
 public:
  void invoke(std::string_view command, std::string args_json, Reply reply) final {
    nlohmann::json args = nlohmann::json::parse(args_json, nullptr, false);
    if (args.is_discarded() || !args.is_object()) args = nlohmann::json::object();
    try {
      handle(command, args, std::move(reply));
    } catch (const nlohmann::json::exception& e) {
      reply.fail("Invalid arguments for " + reply.command() + ": " + e.what());
    }
  }

 protected:
  virtual void handle(std::string_view command, const nlohmann::json& args, Reply reply) = 0;
};

}  // namespace brivex_studio_lib::shell
