// Runs inside a private D-Bus session with a keyring and a private Xvfb display
// (tests/support/with-keyring.sh --display): the bus starts gcr-prompter onto that display, so
// an unlock or new-keyring prompt really appears there. The test moves the keyring between its
// desktop states (no default collection, locked, unlocked) and checks that saving and loading
// never raise a prompt and that the secret lands where the state allows.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "session_test_env.hpp"
#include "state/session.hpp"
#include "test_keyring.hpp"

// After gtest, whose names Xlib's macros (None, Bool) would otherwise replace.
#include "window_test_x11.hpp"

namespace {

namespace session = brivex::state::session;
using brivex_test::ConfigHome;
using brivex_test::read_file;
using brivex_test::State;
using brivex_test::TestKeyring;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A prompt that nobody answers holds a call for the store's whole two-second wait.
constexpr auto kPrompt = milliseconds(1500);
constexpr auto kSettle = std::chrono::seconds(10);

long long ms(Clock::duration duration) {
  return std::chrono::duration_cast<milliseconds>(duration).count();
}

// gcr-prompter processes started by this test's bus: the bus hands its own address (with its
// guid appended) to the services it activates.
std::set<int> prompter_processes() {
  const std::string bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::set<int> found;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string comm;
    std::getline(std::ifstream(entry.path() / "comm"), comm);
    if (comm != "gcr-prompter") continue;
    std::ifstream environ(entry.path() / "environ", std::ios::binary);
    for (std::string variable; std::getline(environ, variable, '\0');) {
      const std::string key = "DBUS_SESSION_BUS_ADDRESS=" + bus;
      if (variable == key || variable.starts_with(key + ",")) found.insert(std::stoi(name));
    }
  }
  return found;
}

// Watches, from construction to `seen()`, for a prompter process of this bus and for mapped
// windows on the display.
class PromptWatch {
 public:
  PromptWatch() : thread_([this] { watch(); }) {}
  PromptWatch(const PromptWatch&) = delete;
  PromptWatch& operator=(const PromptWatch&) = delete;
  ~PromptWatch() { stop(); }

  // What was seen, as text; empty when nothing was.
  std::string seen() {
    stop();
    std::ostringstream text;
    for (int pid : prompters_) text << "gcr-prompter pid " << pid << "; ";
    for (const auto& title : windows_) text << "window \"" << title << "\"; ";
    return text.str();
  }

 private:
  // Nothing else draws on the test's display, so any window there is a prompt.
  void watch() {
    window_test::X11Display display;
    if (!display.ok()) windows_.insert("(the display cannot be opened)");
    const auto look = [&] {
      for (int pid : prompter_processes()) prompters_.insert(pid);
      if (!display.ok()) return;
      for (auto& title : display.visible_titles()) windows_.insert(title.empty() ? "(untitled)" : title);
    };
    do {
      look();
      std::this_thread::sleep_for(milliseconds(20));
    } while (!stopping_);
    // One last look: a prompt raised by the last call may have been started just now.
    look();
  }
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }

  std::atomic<bool> stopping_{false};
  std::set<int> prompters_;
  std::set<std::string> windows_;
  std::thread thread_;
};

std::string state_name(State state) {
  switch (state) {
    case State::no_default_collection:
      return "NoDefaultCollection";
    case State::locked:
      return "Locked";
    case State::unlocked:
      return "Unlocked";
  }
  return "?";
}

// Whether the display is clear of prompts within the settling time: no prompter of this bus runs
// and no window is mapped. A killed prompter's window outlives its process until the X server has
// seen the connection close.
bool no_prompt_left() {
  window_test::X11Display display;
  const auto deadline = Clock::now() + kSettle;
  while (!prompter_processes().empty() || (display.ok() && !display.visible_titles().empty())) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return display.ok();
}

class KeyringPrompts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "needs the keyring wrapper";
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs the wrapper's --display";
    // Each test starts on a clear display, so that what it sees is its own.
    ASSERT_TRUE(no_prompt_left()) << "a prompt of an earlier test is still on the display";
  }
  TestKeyring keyring_;
  ConfigHome home_;
};

session::SessionConfig config_with_password(const std::string& password) {
  session::SessionConfig config;
  config.icecast.password = password;
  return config;
}

bool file_holds_password(const ConfigHome& home) {
  return read_file(home.file("config.json")).find("\"password\"") != std::string::npos;
}

struct Placement {
  State state;
  bool in_file;  // else in the keyring only
};

void PrintTo(const Placement& placement, std::ostream* out) {
  *out << state_name(placement.state) << (placement.in_file ? ", in the file" : ", in the keyring");
}

class KeyringStates : public KeyringPrompts, public ::testing::WithParamInterface<Placement> {};

TEST_P(KeyringStates, SaveAndLoadNeverPromptAndPlaceThePasswordWhereTheStateAllows) {
  const Placement expected = GetParam();
  keyring_.set(expected.state);
  const std::string password = "source-" + state_name(expected.state);

  PromptWatch watch;
  auto started = Clock::now();
  ASSERT_TRUE(session::save_session(config_with_password(password)).has_value());
  const auto save_time = Clock::now() - started;
  started = Clock::now();
  auto loaded = session::load_session();
  const auto load_time = Clock::now() - started;
  EXPECT_EQ(watch.seen(), "");
  std::cout << state_name(expected.state) << ": save " << ms(save_time) << " ms, load "
            << ms(load_time) << " ms\n";
  EXPECT_LT(save_time, kPrompt);
  EXPECT_LT(load_time, kPrompt);

  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(loaded->icecast.password, password);
  EXPECT_EQ(file_holds_password(home_), expected.in_file);
  EXPECT_EQ(brivex_test::mode_of(home_.file("config.json")), 0600u);
  if (expected.state == State::no_default_collection) {
    EXPECT_EQ(keyring_.default_collection(), "/") << "no keyring was made for the password";
  }
  if (!expected.in_file) {
    EXPECT_EQ(session::lookup_secret("config.json", "icecast.password"), password);
    session::clear_secret("config.json", "icecast.password");
  }
}

INSTANTIATE_TEST_SUITE_P(DesktopStates, KeyringStates,
                         ::testing::Values(Placement{State::no_default_collection, true},
                                           Placement{State::locked, true},
                                           Placement{State::unlocked, false}),
                         [](const ::testing::TestParamInfo<Placement>& info) {
                           return state_name(info.param.state);
                         });

TEST_F(KeyringPrompts, AnEntryOfALockedKeyringCountsAsAbsentWithoutAPrompt) {
  keyring_.set(State::unlocked);
  const session::AuthData auth{"token-stored-while-unlocked", std::nullopt, "radio"};
  ASSERT_TRUE(session::save_auth(auth, std::nullopt).has_value());
  ASSERT_EQ(read_file(home_.file("auth.json")).find("token"), std::string::npos);
  keyring_.set(State::locked);

  PromptWatch watch;
  auto started = Clock::now();
  auto loaded = session::load_auth(std::nullopt);
  const auto load_time = Clock::now() - started;
  // Clearing must not ask for the unlock password either.
  started = Clock::now();
  ASSERT_TRUE(session::clear_auth(std::nullopt).has_value());
  const auto clear_time = Clock::now() - started;
  EXPECT_EQ(watch.seen(), "");
  std::cout << "locked, earlier entry: load " << ms(load_time) << " ms, clear " << ms(clear_time)
            << " ms\n";
  EXPECT_LT(load_time, kPrompt);
  EXPECT_LT(clear_time, kPrompt);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_FALSE(loaded->has_value()) << "without its token the file alone means signed out";
  EXPECT_TRUE(keyring_.is_locked(keyring_.default_collection())) << "nothing unlocked it";
}

TEST_F(KeyringPrompts, AfterTheUserUnlocksTheNextSaveMovesThePasswordIntoTheKeyring) {
  keyring_.set(State::locked);
  const auto config = config_with_password("moved-after-unlock");
  {
    PromptWatch watch;
    ASSERT_TRUE(session::save_session(config).has_value());
    EXPECT_EQ(watch.seen(), "");
  }
  ASSERT_TRUE(file_holds_password(home_));

  keyring_.set(State::unlocked);
  EXPECT_EQ(session::lookup_secret("config.json", "icecast.password"), std::nullopt)
      << "the locked keyring took nothing";
  ASSERT_TRUE(session::save_session(config).has_value());
  EXPECT_FALSE(file_holds_password(home_));
  EXPECT_EQ(session::lookup_secret("config.json", "icecast.password"), "moved-after-unlock");
  EXPECT_EQ(session::load_session().value().icecast.password, "moved-after-unlock");
  session::clear_secret("config.json", "icecast.password");
}

// Without this the tests above could pass on a display where no prompt can ever appear.
TEST_F(KeyringPrompts, TheWatchSeesAPromptOnThisDisplay) {
  keyring_.set(State::locked);
  std::string seen;
  {
    PromptWatch watch;
    const std::string prompt = keyring_.show_unlock_prompt();
    ASSERT_NE(prompt, "/");
    window_test::X11Display display;
    ASSERT_TRUE(display.ok());
    const auto deadline = Clock::now() + kSettle;
    while (Clock::now() < deadline && display.visible_titles().empty()) {
      std::this_thread::sleep_for(milliseconds(20));
    }
    seen = watch.seen();
  }
  EXPECT_NE(seen.find("gcr-prompter"), std::string::npos) << seen;
  EXPECT_NE(seen.find("window"), std::string::npos) << seen;
  // The prompter outlives its prompt for a while; later tests must not take it for theirs.
  for (int pid : prompter_processes()) ::kill(pid, SIGTERM);
  EXPECT_TRUE(no_prompt_left());
}

}  // namespace
