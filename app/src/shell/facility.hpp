#pragma once

#include <string>
#include <string_view>

#include "reply.hpp"

namespace brivex_studio_lib::shell {

// A shell facility reached by the page as "plugin:<name>|<command>" (the updater, for example).
// The shell has already checked the call against the permission list when `invoke` runs, on the
// GTK main thread; the facility answers through `reply` exactly once, at once or later from a
// task of the shell's pools. `args_json` is the page's argument object as compact JSON text.
class Facility {
 public:
  virtual ~Facility() = default;
  virtual void invoke(std::string_view command, std::string args_json, Reply reply) = 0;
};

}  // namespace brivex_studio_lib::shell
