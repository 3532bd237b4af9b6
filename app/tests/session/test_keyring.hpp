// Moves the wrapper's keyring (tests/support/with-keyring.sh) between the states a desktop leaves
// it in, without any prompt: through gnome-keyring's own master-password calls on a connection
// of the test's own.
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace brivex_test {

// The states set drives the default collection between; only locked and unlocked are waited for.
enum class State { no_default_collection, locked, unlocked };

class TestKeyring {
 public:
  // Opens a connection of its own to the bus in DBUS_SESSION_BUS_ADDRESS, authenticating as a
  // client and registering with the bus so it can call the secrets service. On failure, fail
  // records a test failure and connection_ stays empty.
  TestKeyring() {
    GError* error = nullptr;
    connection_.reset(g_dbus_connection_new_for_address_sync(
        std::getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error));
    if (!connection_) fail(error);
  }

  // Returns once the service itself reports the state, so a test never races the change.
  void set(State state) {
    // "/" means there is no default alias; default_collection also returns it when the call fails.
    // After a Delete there is no Locked property to poll, so set returns without waiting.
    std::string path = default_collection();
    if (state == State::no_default_collection) {
      if (path != "/") call(path, "org.freedesktop.Secret.Collection", "Delete", nullptr);
      return;
    }
    // Locking or unlocking needs a collection, so one is created, which also points the default
    // alias at it.
    if (path == "/") path = create_default_collection();
    if (state == State::locked) {
      const char* paths[] = {path.c_str(), nullptr};
      call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
           g_variant_new("(^ao)", paths));
    } else {
      // The internal interface takes the master password directly, so the unlock needs no prompt.
      call("/org/freedesktop/secrets", kInternal, "UnlockWithMasterPassword",
           g_variant_new("(o@(oayays))", path.c_str(), master_password()));
    }
    const bool locked = state == State::locked;
    // Polls Locked every 20 ms until kSettle runs out, so about 500 reads at most; on timeout it
    // records a failure and returns rather than aborting the test.
    const auto deadline = std::chrono::steady_clock::now() + kSettle;
    while (is_locked(path) != locked) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ADD_FAILURE() << path << " still reports Locked=" << !locked << " after the "
                      << (locked ? "Lock" : "unlock");
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  std::string default_collection() {
    VariantPtr reply = call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                            "ReadAlias", g_variant_new("(s)", "default"));
    // A failed ReadAlias has already been recorded by call; "/" lets set treat it as no
    // collection.
    if (!reply) return "/";
    const gchar* path = nullptr;
    // &o borrows the string from reply, so it is copied into the returned std::string before reply
    // is released.
    g_variant_get(reply.get(), "(&o)", &path);
    return path;
  }

  bool is_locked(const std::string& path) {
    VariantPtr reply = call(path, "org.freedesktop.DBus.Properties", "Get",
                            g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"));
    // A failed Get, already recorded by call, reads as unlocked.
    if (!reply) return false;
    GVariant* value = nullptr;
    g_variant_get(reply.get(), "(v)", &value);
    // Taking the v out of the tuple yields a new reference, which owned releases after the boolean
    // is read.
    VariantPtr owned(value);
    return g_variant_get_boolean(value);
  }

  // Asks the service itself to unlock the default collection and shows its prompt on the
  // display; nothing answers it. The prompt's path.
  std::string show_unlock_prompt() {
    // Unlock answers with the objects it unlocked at once and a prompt path; the "@ao" slot with
    // nullptr discards that list.
    const std::string path = default_collection();
    const char* paths[] = {path.c_str(), nullptr};
    VariantPtr reply = call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Unlock",
                            g_variant_new("(^ao)", paths));
    if (!reply) return "/";
    const gchar* prompt = nullptr;
    g_variant_get(reply.get(), "(@ao&o)", nullptr, &prompt);
    const std::string prompt_path = prompt;
    // The empty string is the window id; the prompt stays shown because nothing completes or
    // dismisses it.
    call(prompt_path, "org.freedesktop.Secret.Prompt", "Prompt", g_variant_new("(s)", ""));
    return prompt_path;
  }

 private:
  // Deleters that let unique_ptr drop GLib references when a connection or reply leaves scope.
  struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
  };
  struct VariantUnref {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
  };
  using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

  // gnome-keyring's interface for creating and unlocking collections with a master password given
  // in the call.
  static constexpr const char* kInternal =
      "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface";
  static constexpr std::string_view kMasterPassword = "brivex-test";  // what the wrapper unlocks with
  // A busy machine answers slowly; the service changes state at once otherwise.
  static constexpr auto kSettle = std::chrono::seconds(10);

  // error must not be null here; the failure is recorded without stopping the test, then freed.
  static void fail(GError* error) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
  }

  // Sends to the org.freedesktop.secrets name with a 10000 ms timeout; the floating parameters are
  // consumed by the call. A null reply means the failure is already recorded, so callers only test
  // for null.
  VariantPtr call(const std::string& path, const char* interface, const char* method,
                  GVariant* parameters) {
    GError* error = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(
        connection_.get(), "org.freedesktop.secrets", path.c_str(), interface, method, parameters,
        nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error));
    if (!reply) fail(error);
    return reply;
  }

  // A plain transfer session suits a test: the password is the wrapper's own.
  GVariant* master_password() {
    // The session is opened once and its path cached; "/" is cached when OpenSession fails, so it
    // is not retried.
    if (session_.empty()) {
      VariantPtr reply =
          call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
               g_variant_new("(sv)", "plain", g_variant_new_string("")));
      const gchar* path = nullptr;
      if (reply) g_variant_get(reply.get(), "(v&o)", nullptr, &path);
      session_ = path ? path : "/";
    }
    // Builds the secret tuple: session path, empty parameters (a plain session takes none), the
    // password bytes as they are, and their content type.
    return g_variant_new("(o@ay@ays)", session_.c_str(),
                         g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, nullptr, 0, 1),
                         g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, kMasterPassword.data(),
                                                   kMasterPassword.size(), 1),
                         "text/plain");
  }

  // Creates a collection labelled Login under the master password, then sets the default alias to
  // it so default_collection finds it. If creation fails it returns "/" and sets no alias.
  std::string create_default_collection() {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Collection.Label",
                          g_variant_new_string("Login"));
    VariantPtr reply = call("/org/freedesktop/secrets", kInternal, "CreateWithMasterPassword",
                            g_variant_new("(a{sv}@(oayays))", &properties, master_password()));
    if (!reply) return "/";
    const gchar* path = nullptr;
    g_variant_get(reply.get(), "(&o)", &path);
    const std::string collection = path;
    call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "SetAlias",
         g_variant_new("(so)", "default", collection.c_str()));
    return collection;
  }

  std::unique_ptr<GDBusConnection, ObjectUnref> connection_;
  std::string session_;
};

}  // namespace brivex_test
