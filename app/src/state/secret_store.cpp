#include "state/secret_store.hpp"

#include <libsecret/secret.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace brivex::state::session {

namespace {

// Long enough for a healthy service on a busy machine, short enough that a command that
// meets a hung service still answers promptly. One public call shares it across all its round
// trips.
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
struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct ItemListFree {
  void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};

using AsyncResultPtr = std::unique_ptr<GAsyncResult, GObjectUnref>;
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using ServicePtr = std::unique_ptr<SecretService, GObjectUnref>;
using CollectionPtr = std::unique_ptr<SecretCollection, GObjectUnref>;
using ItemPtr = std::unique_ptr<SecretItem, GObjectUnref>;
using ItemListPtr = std::unique_ptr<GList, ItemListFree>;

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

gboolean keep_waking(gpointer) {
  return G_SOURCE_CONTINUE;
}

// The asynchronous libsecret calls of one public operation, run on a private main context
// under one bounded wait. The context lives as long as the process: libsecret's shared
// service object keeps its D-Bus signal subscriptions on the context that was current when it
// was first made.
class BoundedCalls {
 public:
  BoundedCalls() : lock_(mutex()), started_(std::chrono::steady_clock::now()) {
    g_main_context_push_thread_default(context());
    g_source_set_callback(waker_.get(), keep_waking, nullptr, nullptr);
    g_source_attach(waker_.get(), context());
  }
  BoundedCalls(const BoundedCalls&) = delete;
  BoundedCalls& operator=(const BoundedCalls&) = delete;
  ~BoundedCalls() {
    waker_.reset();
    g_main_context_pop_thread_default(context());
  }

  // Nothing when the wait is used up before the call reports back.
  template <class Start>
  AsyncResultPtr run(Start&& start) {
    if (cancelled_) return nullptr;
    auto completion = std::make_shared<Completion>();
    start(cancellable_.get(), on_complete, new std::shared_ptr<Completion>(completion));
    while (!completion->done) {
      g_main_context_iteration(context(), TRUE);
      const auto waited = std::chrono::steady_clock::now() - started_;
      if (!cancelled_ && waited >= kServiceWait) {
        g_cancellable_cancel(cancellable_.get());
        cancelled_ = true;
      }
      if (waited >= kServiceWait + kCancelGrace) break;
    }
    return std::move(completion->result);
  }

  // The shared service with its transfer session open; nothing when it cannot be reached.
  ServicePtr service() {
    AsyncResultPtr result =
        run([](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
          secret_service_get(SECRET_SERVICE_OPEN_SESSION, cancellable, callback, data);
        });
    if (!result) return nullptr;
    GError* raw_error = nullptr;
    ServicePtr service(secret_service_get_finish(result.get(), &raw_error));
    ErrorPtr error(raw_error);
    return service;
  }

  // The default collection when it exists and is unlocked. Asking this never prompts: the
  // collection is neither created nor unlocked here, which would show the desktop's keyring
  // dialog.
  CollectionPtr open_default_collection(SecretService* service) {
    AsyncResultPtr result =
        run([service](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
          secret_collection_for_alias(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                      cancellable, callback, data);
        });
    if (!result) return nullptr;
    GError* raw_error = nullptr;
    CollectionPtr collection(secret_collection_for_alias_finish(result.get(), &raw_error));
    ErrorPtr error(raw_error);
    if (collection && secret_collection_get_locked(collection.get())) return nullptr;
    return collection;
  }

  // The matching entries in every collection, with their secrets where that needs no unlock;
  // entries of a locked collection come back without one.
  ItemListPtr search(SecretService* service, GHashTable* attrs, SecretSearchFlags flags) {
    AsyncResultPtr result =
        run([service, attrs, flags](GCancellable* cancellable, GAsyncReadyCallback callback,
                                    gpointer data) {
          secret_service_search(service, schema(), attrs,
                                static_cast<SecretSearchFlags>(flags | SECRET_SEARCH_ALL),
                                cancellable, callback, data);
        });
    if (!result) return nullptr;
    GError* raw_error = nullptr;
    ItemListPtr items(secret_service_search_finish(service, result.get(), &raw_error));
    ErrorPtr error(raw_error);
    return items;
  }

 private:
  static std::mutex& mutex() {
    static std::mutex instance;
    return instance;
  }
  static GMainContext* context() {
    static GMainContext* const instance = g_main_context_new();
    return instance;
  }

  std::unique_lock<std::mutex> lock_;
  std::chrono::steady_clock::time_point started_;
  std::unique_ptr<GCancellable, GObjectUnref> cancellable_{g_cancellable_new()};
  std::unique_ptr<GSource, SourceDestroy> waker_{g_timeout_source_new(kWakeIntervalMs)};
  bool cancelled_ = false;
};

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
  auto attrs = attributes(file_text, field_text);
  BoundedCalls calls;
  ServicePtr service = calls.service();
  if (!service) return false;
  // A missing or locked default collection means the file keeps the value: storing anyway
  // would make the service ask for a new keyring password or for the unlock password.
  CollectionPtr collection = calls.open_default_collection(service.get());
  if (!collection) return false;
  std::unique_ptr<SecretValue, ValueUnref> secret(
      secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
  AsyncResultPtr result =
      calls.run([&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
        secret_item_create(collection.get(), schema(), attrs.get(), label.c_str(), secret.get(),
                           SECRET_ITEM_CREATE_REPLACE, cancellable, callback, data);
      });
  if (!result) return false;
  GError* raw_error = nullptr;
  ItemPtr item(secret_item_create_finish(result.get(), &raw_error));
  ErrorPtr error(raw_error);
  return item && !error;
}

std::optional<std::string> lookup_secret(std::string_view file, std::string_view field) {
  const std::string file_text(file);
  const std::string field_text(field);
  auto attrs = attributes(file_text, field_text);
  BoundedCalls calls;
  ServicePtr service = calls.service();
  if (!service) return std::nullopt;
  // No unlock: an entry that only an unlock prompt would reveal counts as absent.
  ItemListPtr items = calls.search(service.get(), attrs.get(), SECRET_SEARCH_LOAD_SECRETS);
  for (GList* node = items.get(); node != nullptr; node = node->next) {
    std::unique_ptr<SecretValue, ValueUnref> secret(
        secret_item_get_secret(static_cast<SecretItem*>(node->data)));
    if (!secret) continue;
    const gchar* text = secret_value_get_text(secret.get());
    if (text != nullptr) return std::string(text);
  }
  return std::nullopt;
}

void clear_secret(std::string_view file, std::string_view field) {
  const std::string file_text(file);
  const std::string field_text(field);
  auto attrs = attributes(file_text, field_text);
  BoundedCalls calls;
  ServicePtr service = calls.service();
  if (!service) return;
  ItemListPtr items = calls.search(service.get(), attrs.get(), SECRET_SEARCH_NONE);
  for (GList* node = items.get(); node != nullptr; node = node->next) {
    auto* item = static_cast<SecretItem*>(node->data);
    // An entry of a locked collection stays: removing it could ask for the unlock password,
    // and it is hidden from lookups until then anyway.
    if (secret_item_get_locked(item)) continue;
    AsyncResultPtr result =
        calls.run([item](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
          secret_item_delete(item, cancellable, callback, data);
        });
    if (!result) return;
    GError* raw_error = nullptr;
    secret_item_delete_finish(item, result.get(), &raw_error);
    ErrorPtr error(raw_error);
  }
}

}  // namespace brivex::state::session
