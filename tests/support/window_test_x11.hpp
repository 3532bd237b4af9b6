#pragma once

// Looks at the X display the way an operator would: the visible top-level windows, their size,
// their pixels, and the window manager's close request.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace window_test {

class X11Display {
 public:
  X11Display() : display_(XOpenDisplay(nullptr)) {
    // Windows of a closing process vanish between listing and looking; such a request fails
    // harmlessly instead of ending the test through Xlib's default handler.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~X11Display() {
    if (display_) XCloseDisplay(display_);
  }
  X11Display(const X11Display&) = delete;
  X11Display& operator=(const X11Display&) = delete;

  bool ok() const { return display_ != nullptr; }

  // Mapped top-level windows whose title is exactly `title`.
  std::vector<Window> visible_windows(const std::string& title) {
    std::vector<Window> found;
    for (const auto& [window, attributes] : viewable_top_levels()) {
      if (window_title(window) == title) found.push_back(window);
    }
    return found;
  }

  // The titles of all mapped top-level windows, popups included.
  std::vector<std::string> visible_titles() {
    std::vector<std::string> titles;
    for (const auto& [window, attributes] : viewable_top_levels()) titles.push_back(window_title(window));
    return titles;
  }

  std::optional<Window> wait_for_window(const std::string& title, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto windows = visible_windows(title);
      if (!windows.empty()) return windows.front();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  }

  std::string window_title(Window window) {
    Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    Atom net_name = XInternAtom(display_, "_NET_WM_NAME", False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display_, window, net_name, 0, 1024, False, utf8, &type, &format,
                           &items, &after, &data) == Success &&
        data) {
      title.assign(reinterpret_cast<char*>(data), items);
      XFree(data);
      return title;
    }
    char* name = nullptr;
    if (XFetchName(display_, window, &name) && name) {
      title = name;
      XFree(name);
    }
    return title;
  }

  std::pair<int, int> size(Window window) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display_, window, &attributes);
    return {attributes.width, attributes.height};
  }

  // The colour at (x, y) of the window as 0xRRGGBB.
  std::optional<std::uint32_t> pixel(Window window, int x, int y) {
    XImage* image = XGetImage(display_, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    const unsigned long value = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return static_cast<std::uint32_t>(value & 0xFFFFFF);
  }

  // Distinct colours in a rectangle of the window.
  std::size_t colours_in(Window window, int x, int y, int width, int height) {
    XImage* image = XGetImage(display_, window, x, y, width, height, AllPlanes, ZPixmap);
    if (!image) return 0;
    std::vector<unsigned long> seen;
    for (int j = 0; j < height; ++j) {
      for (int i = 0; i < width; ++i) {
        const unsigned long value = XGetPixel(image, i, j) & 0xFFFFFF;
        bool known = false;
        for (auto s : seen) known = known || s == value;
        if (!known) seen.push_back(value);
      }
    }
    XDestroyImage(image);
    return seen.size();
  }

  // The window `window` belongs to as a dialog (its WM_TRANSIENT_FOR), or 0.
  Window transient_for(Window window) {
    Window owner = 0;
    return XGetTransientForHint(display_, window, &owner) ? owner : 0;
  }

  bool viewable(Window window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display_, window, &attributes) &&
           attributes.map_state == IsViewable;
  }

  // A rectangle in root-window coordinates.
  struct Area {
    int x = 0, y = 0, width = 0, height = 0;
  };

  // Where `window` lies on the screen.
  Area area_of(Window window) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display_, window, &attributes);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return {x, y, attributes.width, attributes.height};
  }

  // Mapped override-redirect windows: tooltips, menus and other popups.
  std::vector<Window> popups() {
    std::vector<Window> found;
    for (const auto& [window, attributes] : viewable_top_levels()) {
      if (attributes.override_redirect) found.push_back(window);
    }
    return found;
  }

  // What the screen shows in `area` (root coordinates), as 0xRRGGBB row by row: the pixels an
  // operator sees, whoever painted them.
  std::vector<std::uint32_t> screen_pixels(const Area& area) {
    std::vector<std::uint32_t> pixels;
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), area.x, area.y, area.width,
                              area.height, AllPlanes, ZPixmap);
    if (!image) return pixels;
    pixels.reserve(static_cast<std::size_t>(area.width) * area.height);
    for (int j = 0; j < area.height; ++j) {
      for (int i = 0; i < area.width; ++i) {
        pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, i, j) & 0xFFFFFF));
      }
    }
    XDestroyImage(image);
    return pixels;
  }

  // What a window manager sends when the operator clicks the close button.
  void request_close(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XFlush(display_);
  }

 private:
  // The root's mapped children with their attributes, in stacking order.
  std::vector<std::pair<Window, XWindowAttributes>> viewable_top_levels() {
    std::vector<std::pair<Window, XWindowAttributes>> found;
    Window root_return = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent, &children,
                    &count)) {
      return found;
    }
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes attributes{};
      if (!XGetWindowAttributes(display_, children[i], &attributes)) continue;
      XSync(display_, False);
      if (attributes.map_state == IsViewable) found.emplace_back(children[i], attributes);
    }
    if (children) XFree(children);
    return found;
  }

  Display* display_;
};

}  // namespace window_test
