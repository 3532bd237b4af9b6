/*
 * Tests the application's permission list for shell commands: whether a named plugin command may
 * run for a given window label and origin, which addresses the opener scope admits, and the
 * glob_match helper that takes '*' as a wildcard. Every test walks a table of cases through the
 * shared PermissionList::application() instance and prints the case on failure, so a changed list
 * shows which entry moved.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "permission_list.hpp"

namespace brivex_studio_lib::shell {
namespace {

// A call is allowed only when its command is listed exactly, the window label fits a listed
// pattern ('main', or 'about' through the second pattern) as a whole, and the origin is local;
// 'plugin:app|Version', a trailing space, 'mainx' and the empty label all fail.
TEST(PermissionList, DecidesEachCallByNameWindowAndOrigin) {
  const auto& list = PermissionList::application();
  struct Case {
    const char* command;
    const char* window;
    bool local;
    bool allowed;
  };
  const Case cases[] = {
      {"plugin:app|version", "main", true, true},
      {"plugin:window|set_size", "main", true, true},
      {"plugin:window|start_dragging", "main", true, true},
      {"plugin:window|toggle_maximize", "main", true, true},
      {"plugin:event|listen", "main", true, true},
      {"plugin:opener|open_url", "main", true, true},
      {"plugin:process|restart", "main", true, true},
      {"plugin:updater|download_and_install", "main", true, true},
      {"plugin:window|inner_size", "about", true, true},  // the second window pattern
      {"plugin:window|set_title", "main", true, false},   // not listed
      {"plugin:window|set_position", "main", true, false},
      {"plugin:app|Version", "main", true, false},        // exact match only
      {"plugin:app|version ", "main", true, false},
      {"plugin:dialog|open", "main", true, false},        // no dialog command is granted
      {"plugin:dialog|save", "main", true, false},
      {"plugin:dialog|message", "main", true, false},
      {"plugin:fs|read_file", "main", true, false},
      {"plugin:app|version", "settings", true, false},    // wrong window label
      {"plugin:app|version", "mainx", true, false},
      {"plugin:app|version", "", true, false},
      {"plugin:app|version", "main", false, false},       // remote origin
      {"plugin:window|set_title", "main", false, false},
  };
  for (const auto& c : cases) {
    const auto result = list.check(c.command, c.window, c.local);
    EXPECT_EQ(result.has_value(), c.allowed)
        << c.command << " in " << c.window << (c.local ? " (local)" : " (remote)");
    // A refusal's error text must contain the command, so a denied call can be traced from its
    // message alone.
    if (!result) {
      EXPECT_NE(result.error().find(c.command), std::string::npos) << result.error();
    }
  }
}

// Every entry must be local only, callable from 'main', a 'plugin:' command and not one of the
// dialog plugin's, so each entry's flags agree with what check answers for it.
TEST(PermissionList, HoldsTheWholeListAndNothingElse) {
  const auto& list = PermissionList::application();
  std::set<std::string> names;
  for (const auto& entry : list.commands()) {
    names.insert(std::string(entry.identifier));
    EXPECT_TRUE(entry.local_only) << entry.identifier;
    EXPECT_TRUE(list.check(entry.identifier, "main", true).has_value()) << entry.identifier;
    EXPECT_TRUE(entry.identifier.starts_with("plugin:")) << entry.identifier;
    EXPECT_FALSE(entry.identifier.starts_with("plugin:dialog|")) << entry.identifier;
  }
  // Inserting into a set drops repeats, so equal sizes prove no identifier is listed twice; the
  // fixed count of 99 means adding or removing a command needs this test changed too.
  EXPECT_EQ(names.size(), list.commands().size()) << "no duplicates";
  EXPECT_EQ(names.size(), 99u);
}

// Only http, https, mailto and tel addresses pass, compared byte for byte: other schemes, a
// leading space, an upper-case scheme and the empty string are refused.
TEST(PermissionList, OpenerScopeAllowsWebMailAndPhoneAddressesOnly) {
  const auto& list = PermissionList::application();
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://brivex.example/help", true},
      {"http://127.0.0.1:8000/", true},
      {"mailto:studio@brivex.example", true},
      {"tel:+351210000000", true},
      {"https://", true},  // "*" matches an empty run
      {"file:///etc/passwd", false},
      {"ftp://files.example/x", false},
      {"javascript:alert(1)", false},
      {"data:text/html,hi", false},
      {"brivex://localhost/index.html", false},
      {" https://x", false},
      {"HTTPS://x", false},  // patterns match byte for byte
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(list.check_url(c.url).has_value(), c.allowed) << c.url;
  }
}

// The whole text must be consumed: '*.js' fails on 'x.js.map' because text is left after '.js',
// and 'a*b*c' fails on 'acb' because no 'c' follows the 'b'.
TEST(GlobMatch, StarMatchesAnyRun) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {"main", "main", true},  {"main", "mai", false},   {"*", "", true},
      {"a*c", "abbbc", true},  {"a*c", "abbb", false},   {"a*b*c", "axxbyyc", true},
      {"a*b*c", "acb", false}, {"*.js", "x.js.map", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
  }
}

}  // namespace
}  // namespace brivex_studio_lib::shell
