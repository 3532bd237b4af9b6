// Runs inside a private D-Bus session with a keyring (tests/support/with-keyring.sh) whose
// default collection this test locks: a locked collection counts as unreachable, so the file must
// take the secret and an entry only an unlock would reveal counts as absent.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "session_test_env.hpp"
#include "state/session.hpp"
#include "test_keyring.hpp"

namespace {

namespace session = brivex::state::session;
using brivex_test::ConfigHome;
using brivex_test::read_file;
using Clock = std::chrono::steady_clock;

// The store's bounded wait plus its grace: even a stuck service answers by then.
constexpr auto kBound = std::chrono::seconds(3);

TEST(LockedSecretService, FallsBackToTheFileWithinTheBoundedWait) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "needs the keyring wrapper";
  ASSERT_TRUE(session::store_secret("auth.json", "token", "stored-while-unlocked"));
  brivex_test::TestKeyring keyring;
  keyring.set(brivex_test::State::locked);
  const std::string collection = keyring.default_collection();
  ASSERT_TRUE(keyring.is_locked(collection)) << collection;
  ConfigHome home;

  auto started = Clock::now();
  const session::AuthData auth{"fresh-token", std::nullopt, "s"};
  ASSERT_TRUE(session::save_auth(auth, std::nullopt).has_value());
  EXPECT_LT(Clock::now() - started, 2 * kBound) << "store and clear are bounded each";
  EXPECT_NE(read_file(home.file("auth.json")).find("\"token\": \"fresh-token\""),
            std::string::npos)
      << "stored while " << collection << " reports Locked=" << keyring.is_locked(collection)
      << " and the default collection is " << keyring.default_collection();

  started = Clock::now();
  EXPECT_EQ(session::load_auth(std::nullopt).value().value(), auth);
  EXPECT_LT(Clock::now() - started, kBound);

  // A file without the token asks the locked service, whose entry stays hidden.
  brivex_test::write_file(home.file("auth.json"), "{\"station_slug\": \"s\"}");
  started = Clock::now();
  EXPECT_FALSE(session::load_auth(std::nullopt).value().has_value());
  EXPECT_LT(Clock::now() - started, kBound);
}

}  // namespace
