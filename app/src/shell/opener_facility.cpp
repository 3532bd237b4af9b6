/*
 * Carries out the opener facility's two commands with GIO's default handler, answering each call
 * once with null or an error text.
 */
#include "opener_facility.hpp"

#include <gio/gio.h>

#include "gobject_ptr.hpp"

namespace brivex_studio_lib::shell {

void OpenerFacility::handle(std::string_view command, const nlohmann::json& args, Reply reply) {
  if (command == "open_url") {
    const std::string url = args.at("url").get<std::string>();
    // The address must match the permission list's URL scope before anything is launched.
    if (auto allowed = permissions_.check_url(url); !allowed) {
      return reply.fail(allowed.error());
    }
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
      std::string text = "Failed to open " + url + ": " + error->message;
      g_error_free(error);
      return reply.fail(std::move(text));
    }
    return reply.ok("null");
  }
  if (command == "reveal_item_in_dir") {
    const std::string path = args.at("path").get<std::string>();
    GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
    GObjectPtr<GFile> parent(g_file_get_parent(file.get()));
    // Opens the file's parent folder; a path with no parent, such as "/", opens itself.
    char* uri = g_file_get_uri(parent ? parent.get() : file.get());
    GError* error = nullptr;
    const bool launched = g_app_info_launch_default_for_uri(uri, nullptr, &error);
    g_free(uri);
    if (!launched) {
      std::string text = "Failed to reveal " + path + ": " + error->message;
      g_error_free(error);
      return reply.fail(std::move(text));
    }
    return reply.ok("null");
  }
  // Any other command name fails with the same text the bridge uses for an unknown facility.
  reply.fail(reply.command() + " is not available in this window shell");
}

}  // namespace brivex_studio_lib::shell
