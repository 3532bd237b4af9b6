/*
 * Answers the page's window commands for one GTK window. handle compares the command name with
 * each supported one in turn and answers with compact JSON text; any other name fails as not
 * available. Sizes, positions and monitor geometry are reported in physical pixels, GTK's logical
 * values times the scale factor. A missing or mistyped argument throws from args.at or get, and
 * ShellFacility turns that into a failed call.
 */
#include "window_facility.hpp"

namespace brivex_studio_lib::shell {

namespace {

using Json = nlohmann::json;

// A missing monitor or an unknown model becomes JSON null. Example: a 1920x1080 area at (1920, 0)
// with scale 2 reports size 3840x2160 at position (3840, 0).
Json monitor_json(GdkMonitor* monitor) {
  if (monitor == nullptr) return nullptr;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return Json{{"name", model ? Json(model) : Json()},
              {"size", {{"width", area.width * scale}, {"height", area.height * scale}}},
              {"position", {{"x", area.x * scale}, {"y", area.y * scale}}},
              {"scaleFactor", scale}};
}

}  // namespace

// A GTK window that is not resizable sizes itself to its content's natural size and will not
// shrink on request; equal minimum and maximum hints keep the operator from resizing it by its
// edges while the page's requests still move both.
void fix_window_size(GtkWindow* window, bool resizable, int width, int height) {
  if (resizable) {
    gtk_window_resize(window, width, height);
    return;
  }
  // Zero-initialised; the mask enables only the min and max sizes, so the other fields are
  // ignored.
  GdkGeometry hints{};
  hints.min_width = hints.max_width = width;
  hints.min_height = hints.max_height = height;
  gtk_window_set_geometry_hints(window, nullptr, &hints,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  gtk_window_resize(window, width, height);
}

void WindowFacility::handle(std::string_view command, const Json& args, Reply reply) {
  GtkWidget* widget = GTK_WIDGET(window_);
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  GdkDisplay* display = gtk_widget_get_display(widget);
  const int scale = gtk_widget_get_scale_factor(widget);
  // Without a realized GdkWindow the state is empty, so is_always_on_top, is_fullscreen and
  // is_minimized answer false.
  const GdkWindowState state = gdk_window ? gdk_window_get_state(gdk_window) : GdkWindowState{};
  auto boolean = [&](bool value) { reply.ok(value ? "true" : "false"); };

  if (command == "set_size") {
    const int width = args.at("width").get<int>();
    const int height = args.at("height").get<int>();
    // Runs after get<int>, so a missing or non-integer value has already failed as invalid
    // arguments; zero or negative fails here.
    if (width <= 0 || height <= 0) return reply.fail("Window size must be positive");
    fix_window_size(window_, settings_.resizable, width, height);
    return reply.ok("null");
  }
  if (command == "start_dragging") {
    GdkSeat* seat = gdk_display_get_default_seat(display);
    int x = 0, y = 0;
    gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
    // Starts the move with button 1 at the pointer's current screen position.
    gtk_window_begin_move_drag(window_, 1, x, y, GDK_CURRENT_TIME);
    return reply.ok("null");
  }
  if (command == "toggle_maximize" || command == "internal_toggle_maximize") {
    if (gtk_window_is_maximized(window_)) {
      gtk_window_unmaximize(window_);
    } else {
      gtk_window_maximize(window_);
    }
    return reply.ok("null");
  }
  if (command == "title") return reply.ok(json_quote(gtk_window_get_title(window_)));
  // Lists only this window's label.
  if (command == "get_all_windows") return reply.ok(Json::array({settings_.label}).dump());
  if (command == "scale_factor") return reply.ok(std::to_string(scale));
  if (command == "inner_size") {
    int width = 0, height = 0;
    gtk_window_get_size(window_, &width, &height);
    return reply.ok(Json{{"width", width * scale}, {"height", height * scale}}.dump());
  }
  // The outer values come from the frame extents, decorations included, and inner_position from
  // the client area's origin; with no GdkWindow all three report zeros.
  if (command == "outer_size" || command == "outer_position" || command == "inner_position") {
    GdkRectangle frame{};
    int x = 0, y = 0;
    if (gdk_window) {
      gdk_window_get_frame_extents(gdk_window, &frame);
      gdk_window_get_origin(gdk_window, &x, &y);
    }
    if (command == "outer_size") {
      return reply.ok(Json{{"width", frame.width * scale}, {"height", frame.height * scale}}.dump());
    }
    if (command == "outer_position") {
      return reply.ok(Json{{"x", frame.x * scale}, {"y", frame.y * scale}}.dump());
    }
    return reply.ok(Json{{"x", x * scale}, {"y", y * scale}}.dump());
  }
  if (command == "cursor_position") {
    int x = 0, y = 0;
    gdk_device_get_position(gdk_seat_get_pointer(gdk_display_get_default_seat(display)), nullptr,
                            &x, &y);
    return reply.ok(Json{{"x", x * scale}, {"y", y * scale}}.dump());
  }
  if (command == "current_monitor") {
    return reply.ok(
        monitor_json(gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window) : nullptr)
            .dump());
  }
  if (command == "primary_monitor") {
    return reply.ok(monitor_json(gdk_display_get_primary_monitor(display)).dump());
  }
  if (command == "monitor_from_point") {
    // Integer division back to logical pixels: with scale 2, the point (1921, 5) becomes (960, 2).
    const int x = args.at("x").get<int>() / scale;
    const int y = args.at("y").get<int>() / scale;
    return reply.ok(monitor_json(gdk_display_get_monitor_at_point(display, x, y)).dump());
  }
  if (command == "available_monitors") {
    Json all = Json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      all.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    }
    return reply.ok(all.dump());
  }
  if (command == "theme") {
    gboolean dark = FALSE;
    // Answers from the process's GTK prefer-dark setting alone.
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return reply.ok(dark ? "\"dark\"" : "\"light\"");
  }
  if (command == "is_always_on_top") return boolean(state & GDK_WINDOW_STATE_ABOVE);
  if (command == "is_closable") return boolean(gtk_window_get_deletable(window_));
  if (command == "is_decorated") return boolean(gtk_window_get_decorated(window_));
  if (command == "is_enabled") return boolean(gtk_widget_is_sensitive(widget));
  if (command == "is_focused") return boolean(gtk_window_is_active(window_));
  if (command == "is_fullscreen") return boolean(state & GDK_WINDOW_STATE_FULLSCREEN);
  // Answered true without asking the window.
  if (command == "is_maximizable" || command == "is_minimizable") return boolean(true);
  if (command == "is_maximized") return boolean(gtk_window_is_maximized(window_));
  if (command == "is_minimized") return boolean(state & GDK_WINDOW_STATE_ICONIFIED);
  if (command == "is_resizable") return boolean(settings_.resizable);
  if (command == "is_visible") return boolean(gtk_widget_is_visible(widget));
  reply.fail(reply.command() + " is not available in this window shell");
}

}  // namespace brivex_studio_lib::shell
