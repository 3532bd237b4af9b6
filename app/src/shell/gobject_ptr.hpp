#pragma once

#include <glib-object.h>

#include <memory>

namespace brivex_studio_lib::shell {

// A GObject reference owned by its holder: released once, on every path.
template <typename T>
struct GObjectDeleter {
  void operator()(T* object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

}  // namespace brivex_studio_lib::shell
