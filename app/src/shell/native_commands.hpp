#pragma once

#include <string>
#include <string_view>

#include "reply.hpp"

namespace brivex_studio_lib::shell {

// One page call of a native command (a name without the "plugin:" prefix), as the shell hands it
// to the dispatcher.
struct NativeCall {
  std::string name;
  // The page's argument object as compact JSON text ("{}" when the page passed none).
  std::string args_json;
  // True when the page passed raw bytes (an ArrayBuffer or typed array) instead of an object;
  // `args_json` is then "{}".
  bool bytes_payload = false;
};

// The native command dispatcher. The shell calls `invoke` on the GTK main thread, one call at a
// time, in the order the page's calls arrive, and only for calls from a page of the private
// scheme.
//
// Return false, without touching `reply`, for a name the dispatcher does not know: the shell then
// fails the call with "Command {} not found". Return true for every known name; the call is then
// answered through `reply`, exactly once: at once for a sync command (still on the main thread),
// or later from a task of the shell's pools for an async one (Reply posts the answer back to the
// main thread itself).
class NativeCommands {
 public:
  virtual ~NativeCommands() = default;
  virtual bool invoke(NativeCall& call, Reply& reply) = 0;
};

}  // namespace brivex_studio_lib::shell
