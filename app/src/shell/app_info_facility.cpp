/*
 * Answers the app-information commands from the manifest. version and shell_version both give
 * package.version_text as a JSON string, name and identifier give their manifest strings,
 * bundle_type gives JSON null, and every other command fails.
 */
#include "app_info_facility.hpp"

namespace brivex_studio_lib::shell {

void AppInfoFacility::handle(std::string_view command, const nlohmann::json&, Reply reply) {
  const auto& package = manifest_.package;
  if (command == "version" || command == "shell_version") {
    return reply.ok(json_quote(package.version_text));
  }
  if (command == "name") return reply.ok(json_quote(package.name));
  if (command == "identifier") return reply.ok(json_quote(manifest_.identity.identifier));
  if (command == "bundle_type") return reply.ok("null");
  reply.fail(reply.command() + " is not available in this window shell");
}

}  // namespace brivex_studio_lib::shell
