#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brivex_studio_lib::shell {

// One shell command the page may call, in the page's form ("plugin:window|set_size").
struct AllowedCommand {
  std::string_view identifier;
  std::span<const std::string_view> window_patterns;
  bool local_only = true;
};

// The page's permissions for the shell's own operations. Native commands (names without the
// "plugin:" prefix) never pass through it.
class PermissionList {
 public:
  PermissionList(std::vector<AllowedCommand> commands, std::vector<std::string_view> url_scope);

  // The application's list: every allowed command for the windows `main` and `about`, local
  // pages only, and the opener's scope.
  static const PermissionList& application();

  // Whether a page in the window `window_label`, local or not, may call `command`. The error is
  // the refusal the page gets.
  std::expected<void, std::string> check(std::string_view command, std::string_view window_label,
                                         bool local) const;

  // Whether the opener may open `url`; the error is the refusal.
  std::expected<void, std::string> check_url(std::string_view url) const;

  std::span<const AllowedCommand> commands() const { return commands_; }

 private:
  std::vector<AllowedCommand> commands_;  // sorted by identifier
  std::vector<std::string_view> url_scope_;
};

// `*` matches any run of characters (none included); every other character matches itself.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace brivex_studio_lib::shell
