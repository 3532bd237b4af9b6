/*
 * Posts tasks to the GLib default main loop as idle sources and records which thread counts as the
 * GTK main thread.
 */
#include "main_thread.hpp"

#include <glib.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <thread>

namespace brivex_studio_lib::shell {

namespace {

// Holds a default id until mark_main_thread runs, so on_main_thread is false on every thread
// before then.
std::atomic<std::thread::id> main_thread_id{};

using Task = std::move_only_function<void()>;

gboolean run_task(gpointer data) {
  auto* task = static_cast<Task*>(data);
  try {
    (*task)();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "main-thread task failed: %s\n", e.what());
  } catch (...) {
    std::fputs("main-thread task failed\n", stderr);
  }
  return G_SOURCE_REMOVE;
}

void destroy_task(gpointer data) { delete static_cast<Task*>(data); }

}  // namespace

void dispatch(std::move_only_function<void()> fn) {
  // The boxed task is freed by destroy_task once run_task returns G_SOURCE_REMOVE, so each task
  // runs once.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new Task(std::move(fn)), destroy_task);
}

bool on_main_thread() { return main_thread_id.load() == std::this_thread::get_id(); }

void mark_main_thread() { main_thread_id.store(std::this_thread::get_id()); }

}  // namespace brivex_studio_lib::shell
