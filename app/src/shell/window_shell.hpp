#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app_manifest.hpp"
#include "facility.hpp"
#include "native_commands.hpp"

typedef struct _GtkWindow GtkWindow;

namespace brivex_studio_lib::shell {

// What the application puts into the shell before the main loop starts.
struct ShellSetup {
  // The native command dispatcher; without one every native call is "Command {} not found".
  std::shared_ptr<NativeCommands> commands;
  // Facilities by name beyond the shell's own (e.g. "updater"), reached as "plugin:<name>|...".
  std::map<std::string, std::shared_ptr<Facility>> facilities;
  // Stops the outputs (stream, then recording, then capture) before the process ends: on window
  // close, SIGTERM, SIGINT, and a page's exit or restart. Runs on the GTK main thread.
  std::function<void()> stop_outputs;
  // Called once on the main thread after the window has been created.
  std::function<void()> setup_hook;
  // The page's console messages on standard output (test harnesses).
  bool console_to_stdout = false;
  // Exit status when the window closes.
  int close_status = 0;
  // Development builds only: the page's address on the development server (loopback), loaded
  // instead of the asset table; the bridge and the permission list then count that origin as
  // the application's own. Empty in a release build, which loads only from the asset table.
  std::string development_url;
  // Lets a WebDriver session (WebKitWebDriver) drive the window. Tests only: off unless the
  // process was started with `--automation`.
  bool automation = false;
};

// The shell's window once it is open, else null: the parent of the shell's dialogs. Main thread.
GtkWindow* shell_window();

// Initialises GTK, opens the manifest's window and runs the GTK main loop on the calling thread.
// Never returns: the process ends from inside the loop. Exits 101 with "Failed to initialize gtk
// backend!" on standard error when GTK cannot start (no display).
[[noreturn]] void run_window_shell(const AppManifest& manifest, ShellSetup setup);

}  // namespace brivex_studio_lib::shell
