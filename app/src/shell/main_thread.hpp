#pragma once

#include <functional>

namespace brivex_studio_lib::shell {

// The one way to the GTK main thread: `fn` runs there, from the default main loop, in the order
// of the calls. Callable from any thread. An exception leaving `fn` is caught and reported on
// standard error; it never unwinds into GLib.
void dispatch(std::move_only_function<void()> fn);

// Whether the caller is the GTK main thread (the thread that first ran the shell).
bool on_main_thread();

// Marks the calling thread as the GTK main thread; the shell calls it once at start.
void mark_main_thread();

}  // namespace brivex_studio_lib::shell
