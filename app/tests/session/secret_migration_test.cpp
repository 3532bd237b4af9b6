// Runs inside a private D-Bus session with an unlocked keyring (tests/support/with-keyring.sh).
// The process starts cut off from that session: once libsecret has reached a service it keeps
// the connection, so the "no service" half must come first and live in a binary of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "session_test_env.hpp"
#include "state/session.hpp"

namespace {

namespace session = brivex::state::session;
using brivex_test::ConfigHome;
using brivex_test::read_file;

// The session bus is cut off first, so both saves must fall back to the files. The bus is then
// restored, and the next load and save must move both secrets into the keyring and take them out
// of the files.
TEST(SecretMigration, ASecretSavedWithoutServiceMovesThereOnceItIsReachable) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(address, nullptr) << "needs the keyring wrapper";
  // The address is copied before disconnect_session_bus, because the bus is restored from this
  // copy later in the test.
  const std::string bus_address = address;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // An unset XDG_RUNTIME_DIR becomes an empty string, so it is restored as set but empty.
  const std::string runtime_folder = runtime ? runtime : "";
  ConfigHome home;
  const auto cut_off_runtime = home.root() / "runtime";
  std::filesystem::create_directory(cut_off_runtime);
  brivex_test::disconnect_session_bus(cut_off_runtime);

  const session::AuthData auth{"migrating-token", std::nullopt, "slug"};
  session::SessionConfig config;
  config.icecast.password = "source-pw";
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(session::save_auth(auth, std::nullopt).has_value());
  ASSERT_TRUE(session::save_session(config).has_value());
  // Both saves together must finish in under two seconds. Each must give up at once on the missing
  // bus rather than wait for a reply.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2))
      << "an absent bus must fail fast";
  EXPECT_NE(read_file(home.file("auth.json")).find("\"token\": \"migrating-token\""),
            std::string::npos);
  EXPECT_NE(read_file(home.file("config.json")).find("\"password\": \"source-pw\""),
            std::string::npos);
  // The file holds the token in plain here, so only its owner may read it.
  EXPECT_EQ(brivex_test::mode_of(home.file("auth.json")), 0600u);
  EXPECT_EQ(session::load_auth(std::nullopt).value().value(), auth);

  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_address.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", runtime_folder.c_str(), 1);
  // With the bus back but nothing saved yet, the token still comes from the file.
  EXPECT_EQ(session::load_auth(std::nullopt).value().value(), auth);
  ASSERT_TRUE(session::save_auth(auth, std::nullopt).has_value());
  ASSERT_TRUE(session::save_session(config).has_value());
  // Only the save after the restore moves the token and the password out of the files. Each key is
  // gone from its file, and the values now come back from the keyring.
  EXPECT_EQ(read_file(home.file("auth.json")).find("migrating-token"), std::string::npos);
  EXPECT_EQ(read_file(home.file("config.json")).find("source-pw"), std::string::npos);
  EXPECT_EQ(session::lookup_secret("auth.json", "token"), "migrating-token");
  EXPECT_EQ(session::load_auth(std::nullopt).value().value(), auth);
  EXPECT_EQ(session::load_session().value().icecast.password, "source-pw");
}

}  // namespace
