#pragma once

#include <gtk/gtk.h>

#include "app_manifest.hpp"
#include "shell_facility.hpp"

namespace brivex_studio_lib::shell {

// "plugin:window|...": the page's view of its window (size, position, state, monitors), its
// size requests, dragging and maximising.
class WindowFacility : public ShellFacility {
 public:
  WindowFacility(GtkWindow* window, const WindowSettings& settings)
      : window_(window), settings_(settings) {}

 protected:
  void handle(std::string_view command, const nlohmann::json& args, Reply reply) override;

 private:
  GtkWindow* window_;
  const WindowSettings& settings_;
};

// Gives `window` the inner size `width` x `height` in logical pixels; a window that is not
// `resizable` keeps exactly that size.
void fix_window_size(GtkWindow* window, bool resizable, int width, int height);

}  // namespace brivex_studio_lib::shell
