// The real briVex executable under a real X server.
#include <gtest/gtest.h>

#include <string>

#include "window_test_process.hpp"
#include "window_test_x11.hpp"

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kPageBackground = 0x121212;

window_test::ChildOptions brivex(const window_test::PrivateHome& home) {
  window_test::ChildOptions options;
  options.argv = {BRIVEX_EXECUTABLE};
  options.set_env = home.env();
  options.capture_stderr = true;
  return options;
}

// Waits until the pixel at (x, y) of the window has `colour`.
bool wait_for_pixel(window_test::X11Display& x11, Window window, int x, int y,
                    std::uint32_t colour) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (x11.pixel(window, x, y) == colour) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

TEST(BrivexWindow, OpensOnePaintedWindowAndExitsZeroWhenClosed) {
  window_test::X11Display x11;
  ASSERT_TRUE(x11.ok()) << "no X display";
  window_test::PrivateHome home;
  window_test::ChildProcess app(brivex(home));

  const auto window = x11.wait_for_window("briVex", 30s);
  ASSERT_TRUE(window.has_value()) << app.drain();
  EXPECT_EQ(x11.visible_windows("briVex").size(), 1u);
  EXPECT_EQ(x11.size(*window), std::make_pair(420, 525));

  // The style sheet from the embedded table paints the body; the mounted interface draws text
  // into the top-left corner.
  EXPECT_TRUE(wait_for_pixel(x11, *window, 210, 500, kPageBackground));
  bool mounted = false;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!mounted && std::chrono::steady_clock::now() < deadline) {
    mounted = x11.colours_in(*window, 0, 0, 60, 20) > 1;
    if (!mounted) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(mounted) << "nothing drawn where the interface mounts";

  x11.request_close(*window);
  EXPECT_EQ(app.wait(15s), 0);
}

// No application id: a second start is its own process with its own window.
TEST(BrivexWindow, TwoStartsAreTwoProcessesWithTwoWindows) {
  window_test::X11Display x11;
  ASSERT_TRUE(x11.ok());
  window_test::PrivateHome home;
  window_test::ChildProcess first(brivex(home));
  ASSERT_TRUE(x11.wait_for_window("briVex", 30s).has_value());
  window_test::ChildProcess second(brivex(home));
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (x11.visible_windows("briVex").size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  const auto windows = x11.visible_windows("briVex");
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_FALSE(second.wait(1s).has_value()) << "the second start handed over and ended";
  for (const auto window : windows) x11.request_close(window);
  EXPECT_EQ(first.wait(15s), 0);
  EXPECT_EQ(second.wait(15s), 0);
}

TEST(BrivexWindow, ExitsWith101WithoutADisplay) {
  window_test::PrivateHome home;
  auto options = brivex(home);
  options.unset_env = {"DISPLAY", "WAYLAND_DISPLAY"};
  window_test::ChildProcess app(options);
  EXPECT_EQ(app.wait(15s), 101);
  EXPECT_NE(app.drain().find("Failed to initialize gtk backend!"), std::string::npos);
}

TEST(BrivexWindow, StartsWithStandardOutputAndErrorClosed) {
  window_test::X11Display x11;
  ASSERT_TRUE(x11.ok());
  window_test::PrivateHome home;
  auto options = brivex(home);
  options.close_stdout_and_stderr = true;
  window_test::ChildProcess app(options);
  const auto window = x11.wait_for_window("briVex", 30s);
  ASSERT_TRUE(window.has_value());
  x11.request_close(*window);
  EXPECT_EQ(app.wait(15s), 0);
}

}  // namespace
