// Starts briVex several times and reports the time from process start to the first frame that
// shows the mounted page (body colour painted and text drawn), under the current X display.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "window_test_process.hpp"
#include "window_test_x11.hpp"

int main() {
  using clock = std::chrono::steady_clock;
  constexpr int kRuns = 5;
  window_test::X11Display x11;
  if (!x11.ok()) {
    std::fputs("needs an X display (run under xvfb-run -a)\n", stderr);
    return 1;
  }
  std::vector<double> window_ms;
  std::vector<double> paint_ms;
  // Each run gets a fresh PrivateHome whose environment the child receives, and the clock starts
  // before the child is spawned, so both times include process start-up.
  for (int run = 0; run < kRuns; ++run) {
    window_test::PrivateHome home;
    window_test::ChildOptions options;
    options.argv = {BRIVEX_EXECUTABLE};
    options.set_env = home.env();
    const auto start = clock::now();
    window_test::ChildProcess app(options);
    const auto window = x11.wait_for_window("briVex", std::chrono::seconds(30));
    // If no window titled briVex appears within 30 s, the whole benchmark ends with status 1.
    if (!window) return 1;
    window_ms.push_back(std::chrono::duration<double, std::milli>(clock::now() - start).count());
    // The loop polls with no pause; if the painted frame is not seen within 30 s of start, it ends
    // anyway and about 30000 ms is recorded as the paint time.
    while (clock::now() - start < std::chrono::seconds(30)) {
      if (x11.pixel(*window, 210, 500) == 0x121212u && x11.colours_in(*window, 0, 0, 60, 20) > 1) {
        break;
      }
    }
    paint_ms.push_back(std::chrono::duration<double, std::milli>(clock::now() - start).count());
    x11.request_close(*window);
    app.wait(std::chrono::seconds(10));
  }
  std::sort(window_ms.begin(), window_ms.end());
  std::sort(paint_ms.begin(), paint_ms.end());
  // With kRuns at 5, index 2 of the sorted times is the third of five, which is the median.
  std::printf("window mapped: median %.0f ms (min %.0f, max %.0f)\n", window_ms[kRuns / 2],
              window_ms.front(), window_ms.back());
  std::printf("first paint:   median %.0f ms (min %.0f, max %.0f)\n", paint_ms[kRuns / 2],
              paint_ms.front(), paint_ms.back());
  return 0;
}
