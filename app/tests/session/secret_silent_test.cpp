// Runs on a private D-Bus session bus without a keyring (tests/support/with-keyring.sh
// --bus-only). The test itself owns the Secret Service's name and never answers a call, the
// way a hung or prompting service behaves: every command must still return, within the
// bounded wait, with the secret falling back to the file.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "session_test_env.hpp"
#include "state/session.hpp"

namespace {

namespace session = brivex::state::session;
using brivex_test::ConfigHome;
using brivex_test::read_file;
using Clock = std::chrono::steady_clock;

constexpr auto kOneCall = std::chrono::milliseconds(2600);  // the wait, its grace, some slack

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// Drops every method call that reaches this connection, so none is ever answered.
GDBusMessage* swallow_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
    g_object_unref(message);
    return nullptr;
  }
  return message;
}

std::unique_ptr<GDBusConnection, ObjectUnref> own_silent_secret_service() {
  GError* error = nullptr;
  std::unique_ptr<GDBusConnection, ObjectUnref> connection(g_dbus_connection_new_for_address_sync(
      std::getenv("DBUS_SESSION_BUS_ADDRESS"),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error));
  if (!connection) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return connection;
  }
  g_dbus_connection_add_filter(connection.get(), swallow_calls, nullptr, nullptr);
  constexpr guint32 kDoNotQueue = 4;
  GVariant* reply = g_dbus_connection_call_sync(
      connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", kDoNotQueue),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (reply == nullptr) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return connection;
  }
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  g_variant_unref(reply);
  EXPECT_EQ(result, 1u) << "the name should be ours (primary owner)";
  return connection;
}

TEST(SilentSecretService, EveryOperationReturnsWithinTheBoundedWait) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "needs the bus wrapper";
  auto service = own_silent_secret_service();
  ASSERT_TRUE(service);
  ConfigHome home;

  // Saving calls the service twice: the store, which times out, then the clear of any
  // older entry.
  auto started = Clock::now();
  const session::AuthData auth{"token-x", "2027", "s"};
  ASSERT_TRUE(session::save_auth(auth, std::nullopt).has_value());
  const auto save_time = Clock::now() - started;
  EXPECT_GE(save_time, std::chrono::seconds(2)) << "the service should have been waited for";
  EXPECT_LT(save_time, 2 * kOneCall);
  EXPECT_NE(read_file(home.file("auth.json")).find("\"token\": \"token-x\""), std::string::npos);

  brivex_test::write_file(home.file("auth.json"), "{\"station_slug\": \"s\"}");
  started = Clock::now();
  auto loaded = session::load_auth(std::nullopt);
  EXPECT_LT(Clock::now() - started, kOneCall);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_FALSE(loaded->has_value());
}

}  // namespace
