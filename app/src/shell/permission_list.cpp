/*
 * Holds the application's permission list: a sorted table of allowed "plugin:" identifiers with
 * window-label patterns, plus the URL scope the opener may launch. application builds the one
 * static list from the command groups below. check looks an identifier up by binary search and
 * tests the window label with glob_match, and check_url matches an address against the scope.
 */
#include "permission_list.hpp"

#include <algorithm>
#include <array>

namespace brivex_studio_lib::shell {

namespace {

// Every listed command is allowed only in windows whose label matches one of these patterns.
constexpr std::array<std::string_view, 2> kWindowPatterns{"about", "main"};

constexpr std::array<std::string_view, 4> kUrlScope{"mailto:*", "tel:*", "http://*", "https://*"};

// Pairs a group name with a view of its static command array; the arrays live for the whole
// program.
struct Group {
  std::string_view name;
  std::span<const std::string_view> commands;
};

constexpr std::array<std::string_view, 7> kApp{
    "bundle_type", "identifier", "name", "register_listener", "remove_listener", "version",
    "shell_version"};
constexpr std::array<std::string_view, 4> kEvent{"emit", "emit_to", "listen", "unlisten"};
constexpr std::array<std::string_view, 5> kImage{"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::array<std::string_view, 22> kMenu{
    "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
    "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
    "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
    "set_checked", "set_enabled", "set_icon", "set_text", "text"};
constexpr std::array<std::string_view, 8> kPath{
    "basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
    "resolve_directory"};
constexpr std::array<std::string_view, 1> kResources{"close"};
constexpr std::array<std::string_view, 11> kTray{
    "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
    "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
    "set_visible"};
constexpr std::array<std::string_view, 4> kWebview{
    "get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"};
constexpr std::array<std::string_view, 29> kWindow{
    "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
    "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top",
    "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
    "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable",
    "is_visible", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
    "scale_factor", "theme", "title",
    // granted one by one, beyond the read-only queries
    "set_size", "start_dragging", "toggle_maximize"};
constexpr std::array<std::string_view, 2> kOpener{"open_url", "reveal_item_in_dir"};
constexpr std::array<std::string_view, 2> kProcess{"exit", "restart"};
constexpr std::array<std::string_view, 4> kUpdater{"check", "download", "download_and_install",
                                                   "install"};

// Each group yields identifiers such as "plugin:window|set_size". Adding a command here grants it
// to every window matching the patterns above.
constexpr std::array kGroups{
    Group{"app", kApp},         Group{"event", kEvent},         Group{"image", kImage},
    Group{"menu", kMenu},       Group{"path", kPath},           Group{"resources", kResources},
    Group{"tray", kTray},       Group{"webview", kWebview},     Group{"window", kWindow},
    Group{"opener", kOpener},   Group{"process", kProcess},     Group{"updater", kUpdater},
};

// The identifiers in the page's form, built once: "plugin:" + group + "|" + command.
const std::vector<std::string>& application_identifiers() {
  // Built on first call and kept for the program's life; a function-local static is initialised
  // once, even under concurrent first calls.
  static const std::vector<std::string> identifiers = [] {
    std::vector<std::string> out;
    for (const auto& group : kGroups) {
      for (const auto command : group.commands) {
        out.push_back("plugin:" + std::string(group.name) + "|" + std::string(command));
      }
    }
    return out;
  }();
  return identifiers;
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
  // Greedy matching with backtracking to the last star: linear for the scope's patterns.
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Stars left at the pattern's end were skipped above, matching the empty rest; any other
  // leftover pattern character fails here.
  return p == pattern.size();
}

PermissionList::PermissionList(std::vector<AllowedCommand> commands,
                               std::vector<std::string_view> url_scope)
    : commands_(std::move(commands)), url_scope_(std::move(url_scope)) {
  // Sorting by identifier is what lets check use lower_bound. Duplicates stay, and lookup finds
  // the first of them.
  std::sort(commands_.begin(), commands_.end(),
            [](const AllowedCommand& a, const AllowedCommand& b) { return a.identifier < b.identifier; });
}

const PermissionList& PermissionList::application() {
  static const PermissionList list = [] {
    std::vector<AllowedCommand> commands;
    for (const auto& identifier : application_identifiers()) {
      // Every identifier gets the same window patterns and the same true flag.
      commands.push_back(AllowedCommand{identifier, kWindowPatterns, true});
    }
    return PermissionList(std::move(commands), {kUrlScope.begin(), kUrlScope.end()});
  }();
  return list;
}

std::expected<void, std::string> PermissionList::check(std::string_view command,
                                                       std::string_view window_label,
                                                       bool local) const {
  const auto it = std::lower_bound(
      commands_.begin(), commands_.end(), command,
      [](const AllowedCommand& entry, std::string_view name) { return entry.identifier < name; });
  const bool listed = it != commands_.end() && it->identifier == command;
  // Every entry is local-only, so a remote page is refused whether or not the name is listed.
  if (!local) {
    return std::unexpected(std::string(command) + " not allowed: the calling page is not local");
  }
  if (!listed) {
    return std::unexpected(std::string(command) + " not allowed by the permission list");
  }
  // Window label "main" passes by the pattern "main"; a label "settings" matches neither pattern
  // and is refused.
  const bool window_matches = std::any_of(
      it->window_patterns.begin(), it->window_patterns.end(),
      [&](std::string_view pattern) { return glob_match(pattern, window_label); });
  if (!window_matches) {
    return std::unexpected(std::string(command) + " not allowed in window " +
                           std::string(window_label));
  }
  return {};
}

std::expected<void, std::string> PermissionList::check_url(std::string_view url) const {
  const bool allowed = std::any_of(url_scope_.begin(), url_scope_.end(),
                                   [&](std::string_view pattern) { return glob_match(pattern, url); });
  if (!allowed) {
    return std::unexpected("Not allowed to open " + std::string(url) +
                           ": outside the opener's URL scope");
  }
  return {};
}

}  // namespace brivex_studio_lib::shell
