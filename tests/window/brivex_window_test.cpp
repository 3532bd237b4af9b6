// The real briVex executable under a real X server.
#include <gtest/gtest.h>

#include <string>

#include "window_test_process.hpp"
#include "window_test_x11.hpp"

namespace {

using namespace std::chrono_literals;

window_test::ChildOptions brivex(const window_test::PrivateHome& home) {
  window_test::ChildOptions options;
  options.argv = {BRIVEX_EXECUTABLE};
  options.set_env = home.env();
  options.capture_stderr = true;
  return options;
}

TEST(BrivexWindow, OpensOnePaintedWindowAndExitsZeroWhenClosed) {
  window_test::X11Display x11;
  ASSERT_TRUE(x11.ok()) << "no X display";
  window_test::PrivateHome home;
  window_test::ChildProcess app(brivex(home));

  const auto window = x11.wait_for_window("briVex", 30s);
  ASSERT_TRUE(window.has_value()) << app.drain();
  EXPECT_EQ(x11.visible_windows("briVex").size(), 1u);
  EXPECT_EQ(x11.size(*window).first, 420);

  // The mounted interface sizes the window to its content: the width stays 420 and the height
  // leaves the manifest's 525 once the page has measured itself.
  auto size = x11.size(*window);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (size.second == 525 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
    size = x11.size(*window);
  }
  EXPECT_EQ(size.first, 420);
  EXPECT_NE(size.second, 525) << "the interface never set the window's height";
  EXPECT_GT(size.second, 100);

  // The style sheet from the embedded table paints the page, and the title bar carries the
  // wordmark's text: more than a flat fill in the top rows.
  bool painted = false;
  while (!painted && std::chrono::steady_clock::now() < deadline + 10s) {
    painted = x11.colours_in(*window, 0, 0, 420, 40) > 2;
    if (!painted) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(painted) << "nothing drawn where the interface's title bar sits";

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
