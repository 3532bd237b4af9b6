#include "state/secret_store.hpp"

#include <libsecret/secret.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>

namespace brivex::state::session {

namespace {

// Long enough for a healthy service on a busy machine, short enough that a command that
// hits a locked collection (waiting on an unlock prompt) still answers promptly.
constexpr std::chrono::milliseconds kServiceWait{2000};
// After cancelling, how long to wait for the call to report back before leaving it behind.
constexpr std::chrono::milliseconds kCancelGrace{500};
constexpr guint kWakeIntervalMs = 50;

const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      .name = "com.brivex.studio",
      .flags = SECRET_SCHEMA_NONE,
      .attributes = {{"file", SECRET_SCHEMA_ATTRIBUTE_STRING},
                     {"field", SECRET_SCHEMA_ATTRIBUTE_STRING},
                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      .reserved = 0,
      .reserved1 = nullptr,
      .reserved2 = nullptr,
      .reserved3 = nullptr,
      .reserved4 = nullptr,
      .reserved5 = nullptr,
      .reserved6 = nullptr,
      .reserved7 = nullptr,
  };
  return &kSchema;
}

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct SourceDestroy {
  void operator()(GSource* source) const {
    g_source_destroy(source);
    g_source_unref(source);
  }
};

using AsyncResultPtr = std::unique_ptr<GAsyncResult, GObjectUnref>;
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// What a finished call left behind. Shared with the callback, which may run after the caller
// has given up waiting (then the next call's loop delivers it and it is simply dropped).
struct Completion {
  bool done = false;
  AsyncResultPtr result;
};

void on_complete(GObject*, GAsyncResult* result, gpointer data) {
  auto* completion = static_cast<std::shared_ptr<Completion>*>(data);
  (*completion)->result.reset(G_ASYNC_RESULT(g_object_ref(result)));
  (*completion)->done = true;
  delete completion;
}

gboolean keep_waking(gpointer) { return G_SOURCE_CONTINUE; }

// Runs one asynchronous libsecret call on a private main context and waits for it, bounded.
// The context lives as long as the process: libsecret's shared service object keeps its
// D-Bus signal subscriptions on the context that was current when it was first made.
template <class Start>
AsyncResultPtr run_bounded(Start&& start) {
  static std::mutex mutex;
  static GMainContext* const context = g_main_context_new();
  const std::scoped_lock lock(mutex);
  g_main_context_push_thread_default(context);

  std::unique_ptr<GCancellable, GObjectUnref> cancellable(g_cancellable_new());
  auto completion = std::make_shared<Completion>();
  start(cancellable.get(), on_complete, new std::shared_ptr<Completion>(completion));

  std::unique_ptr<GSource, SourceDestroy> waker(g_timeout_source_new(kWakeIntervalMs));
  g_source_set_callback(waker.get(), keep_waking, nullptr, nullptr);
  g_source_attach(waker.get(), context);

  const auto started = std::chrono::steady_clock::now();
  bool cancelled = false;
  while (!completion->done) {
    g_main_context_iteration(context, TRUE);
    const auto waited = std::chrono::steady_clock::now() - started;
    if (!cancelled && waited >= kServiceWait) {
      g_cancellable_cancel(cancellable.get());
      cancelled = true;
    }
    if (waited >= kServiceWait + kCancelGrace) break;
  }
  waker.reset();
  g_main_context_pop_thread_default(context);
  return std::move(completion->result);
}

std::unique_ptr<GHashTable, HashTableUnref> attributes(const std::string& file,
                                                       const std::string& field) {
  std::unique_ptr<GHashTable, HashTableUnref> table(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(table.get(), const_cast<char*>("file"), const_cast<char*>(file.c_str()));
  g_hash_table_insert(table.get(), const_cast<char*>("field"), const_cast<char*>(field.c_str()));
  return table;
}

}  // namespace

bool store_secret(std::string_view file, std::string_view field, std::string_view value) {
  const std::string file_text(file);
  const std::string field_text(field);
  const std::string label = "briVex Studio " + file_text + " " + field_text;
  // libsecret takes the secret as a C string; the copy is wiped by libsecret's own value.
  std::string secret(value);
  auto attrs = attributes(file_text, field_text);
  AsyncResultPtr result = run_bounded([&](GCancellable* cancellable, GAsyncReadyCallback callback,
                                          gpointer data) {
    secret_password_storev(schema(), attrs.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                           secret.c_str(), cancellable, callback, data);
  });
  std::fill(secret.begin(), secret.end(), '\0');
  if (!result) return false;
  GError* raw_error = nullptr;
  const gboolean stored = secret_password_store_finish(result.get(), &raw_error);
  ErrorPtr error(raw_error);
  return stored && !error;
}

std::optional<std::string> lookup_secret(std::string_view file, std::string_view field) {
  const std::string file_text(file);
  const std::string field_text(field);
  auto attrs = attributes(file_text, field_text);
  AsyncResultPtr result = run_bounded([&](GCancellable* cancellable, GAsyncReadyCallback callback,
                                          gpointer data) {
    secret_password_lookupv(schema(), attrs.get(), cancellable, callback, data);
  });
  if (!result) return std::nullopt;
  GError* raw_error = nullptr;
  gchar* password = secret_password_lookup_finish(result.get(), &raw_error);
  ErrorPtr error(raw_error);
  if (password == nullptr) return std::nullopt;
  std::string value(password);
  secret_password_free(password);
  return value;
}

void clear_secret(std::string_view file, std::string_view field) {
  const std::string file_text(file);
  const std::string field_text(field);
  auto attrs = attributes(file_text, field_text);
  AsyncResultPtr result = run_bounded([&](GCancellable* cancellable, GAsyncReadyCallback callback,
                                          gpointer data) {
    secret_password_clearv(schema(), attrs.get(), cancellable, callback, data);
  });
  if (!result) return;
  GError* raw_error = nullptr;
  secret_password_clear_finish(result.get(), &raw_error);
  ErrorPtr error(raw_error);
}

}  // namespace brivex::state::session
