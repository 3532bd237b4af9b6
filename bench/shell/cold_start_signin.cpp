// Cold start to the first painted sign-in screen, against the floor of a minimal GTK + WebKitGTK
// window with an inline page, measured in the same run and interleaved so both meet the same
// machine load. Run it with cold-start-signin.sh (an X display and a session bus).
//
// "Painted" means: the window has its final size and its pixels are those of the settled screen,
// recorded once per program after a warm-up start. For briVex that is the sign-in screen with its
// web fonts in use, so a frame drawn in a fallback font, the loading screen or a window still at
// the manifest's height does not count. A few pixels may differ (a blinking text caret).
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "window_test_process.hpp"
#include "window_test_x11.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRuns = 9;
constexpr std::size_t kPixelTolerance = 120;
constexpr auto kSettle = 2s;
constexpr auto kGiveUp = 30s;

struct Subject {
  const char* label;
  std::string executable;
  std::string title;
};

struct Frame {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
};

class WindowGrabber {
 public:
  WindowGrabber() : display_(XOpenDisplay(nullptr)) {}
  ~WindowGrabber() {
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }

  std::optional<Frame> grab(Window window) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, window, &attributes)) return std::nullopt;
    XImage* image = XGetImage(display_, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    Frame frame{attributes.width, attributes.height, {}};
    frame.pixels.resize(static_cast<std::size_t>(frame.width) * frame.height);
    // Read the 32-bit rows directly: XGetPixel per pixel would cost the machine more than the
    // programs being measured.
    const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
    for (int y = 0; y < frame.height; ++y) {
      std::uint32_t* row = frame.pixels.data() + static_cast<std::size_t>(y) * frame.width;
      if (direct) {
        std::memcpy(row, image->data + static_cast<std::size_t>(y) * image->bytes_per_line,
                    static_cast<std::size_t>(frame.width) * 4);
        for (int x = 0; x < frame.width; ++x) row[x] &= 0xFFFFFF;
      } else {
        for (int x = 0; x < frame.width; ++x) row[x] = XGetPixel(image, x, y) & 0xFFFFFF;
      }
    }
    XDestroyImage(image);
    return frame;
  }

 private:
  Display* display_;
};

bool matches(const Frame& frame, const Frame& reference) {
  if (frame.width != reference.width || frame.height != reference.height) return false;
  std::size_t differing = 0;
  for (std::size_t i = 0; i < frame.pixels.size(); ++i) {
    if (frame.pixels[i] != reference.pixels[i] && ++differing > kPixelTolerance) return false;
  }
  return true;
}

struct Timing {
  double window_ms;
  double paint_ms;
};

window_test::ChildOptions options_for(const Subject& subject, const window_test::PrivateHome& home) {
  window_test::ChildOptions options;
  options.argv = {subject.executable};
  options.set_env = home.env();
  return options;
}

std::optional<Window> wait_for_window(window_test::X11Display& x11, const std::string& title, Clock::time_point start) {
  while (Clock::now() - start < kGiveUp) {
    if (const auto windows = x11.visible_windows(title); !windows.empty()) return windows.front();
    std::this_thread::sleep_for(2ms);
  }
  return std::nullopt;
}

void close_and_wait(window_test::X11Display& x11, Window window, window_test::ChildProcess& child) {
  x11.request_close(window);
  if (!child.wait(10s)) kill(child.pid(), SIGKILL);
}

// A warm-up start whose settled frame, unchanged for kSettle, is the reference for the timed
// starts.
std::optional<Frame> settled_frame(window_test::X11Display& x11, WindowGrabber& grabber, const Subject& subject,
                                   const window_test::PrivateHome& home) {
  window_test::ChildProcess child(options_for(subject, home));
  const auto start = Clock::now();
  const auto window = wait_for_window(x11, subject.title, start);
  if (!window) return std::nullopt;
  std::optional<Frame> settled;
  auto unchanged_since = Clock::now();
  while (Clock::now() - start < kGiveUp) {
    std::this_thread::sleep_for(250ms);
    auto frame = grabber.grab(*window);
    if (!frame) continue;
    if (!settled || !matches(*frame, *settled)) {
      settled = std::move(frame);
      unchanged_since = Clock::now();
    } else if (Clock::now() - unchanged_since >= kSettle) {
      break;
    }
  }
  close_and_wait(x11, *window, child);
  if (Clock::now() - unchanged_since < kSettle) return std::nullopt;
  return settled;
}

std::optional<Timing> timed_start(window_test::X11Display& x11, WindowGrabber& grabber, const Subject& subject,
                                  const Frame& reference, const window_test::PrivateHome& home) {
  const auto options = options_for(subject, home);
  const auto start = Clock::now();
  window_test::ChildProcess child(options);
  const auto window = wait_for_window(x11, subject.title, start);
  if (!window) return std::nullopt;
  const double window_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::optional<double> paint_ms;
  while (!paint_ms && Clock::now() - start < kGiveUp) {
    if (const auto frame = grabber.grab(*window); frame && matches(*frame, reference)) {
      paint_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    } else {
      std::this_thread::sleep_for(4ms);
    }
  }
  close_and_wait(x11, *window, child);
  if (!paint_ms) return std::nullopt;
  return Timing{window_ms, *paint_ms};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void report(const char* label, const std::vector<Timing>& timings) {
  std::vector<double> window, paint;
  for (const auto& t : timings) {
    window.push_back(t.window_ms);
    paint.push_back(t.paint_ms);
  }
  std::printf("%-8s window mapped median %4.0f ms | first paint median %4.0f ms (min %.0f, max %.0f)\n", label,
              median(window), median(paint), *std::min_element(paint.begin(), paint.end()),
              *std::max_element(paint.begin(), paint.end()));
}

}  // namespace

int main() {
  window_test::X11Display x11;
  WindowGrabber grabber;
  if (!x11.ok() || !grabber.ok()) {
    std::fputs("needs an X display: run bench/shell/cold-start-signin.sh\n", stderr);
    return 1;
  }
  const Subject subjects[] = {{"floor", BRIVEX_FLOOR_WINDOW, "briVex floor"}, {"briVex", BRIVEX_EXECUTABLE, "briVex"}};
  // One home per program for all its starts, as on an operator's desktop: a start is cold for the
  // process, while the caches that outlive it (Mesa's shader cache, fontconfig's) are warm after
  // the first. With a new home each time, compiling the web view's shaders anew dominates both.
  window_test::PrivateHome homes[2];
  std::vector<Frame> references;
  for (int which = 0; which < 2; ++which) {
    const auto& subject = subjects[which];
    auto frame = settled_frame(x11, grabber, subject, homes[which]);
    if (!frame) {
      std::fprintf(stderr, "%s did not show a settled frame within 30 s\n", subject.label);
      return 1;
    }
    std::printf("%-8s settled frame %dx%d\n", subject.label, frame->width, frame->height);
    references.push_back(std::move(*frame));
  }
  std::vector<Timing> timings[2];
  for (int run = 0; run < kRuns; ++run) {
    for (int which = 0; which < 2; ++which) {
      const auto timing = timed_start(x11, grabber, subjects[which], references[which], homes[which]);
      if (!timing) {
        std::fprintf(stderr, "%s did not reach its settled frame within 30 s\n", subjects[which].label);
        return 1;
      }
      timings[which].push_back(*timing);
    }
  }
  report("floor", timings[0]);
  report("briVex", timings[1]);
  std::vector<double> ratios;
  for (int run = 0; run < kRuns; ++run) ratios.push_back(timings[1][run].paint_ms / timings[0][run].paint_ms);
  std::vector<double> floor_paint, app_paint;
  for (int run = 0; run < kRuns; ++run) {
    floor_paint.push_back(timings[0][run].paint_ms);
    app_paint.push_back(timings[1][run].paint_ms);
  }
  std::printf("ratio of medians %.2fx, median of paired ratios %.2fx (goal <= 1.15x)\n",
              median(app_paint) / median(floor_paint), median(ratios));
  return 0;
}
