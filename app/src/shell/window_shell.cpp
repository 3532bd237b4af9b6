#include "window_shell.hpp"

#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string_view>
#include <vector>

#include "asset_request.hpp"
#include "folder_chooser.hpp"
#include "ipc_bridge_script.hpp"
#include "main_thread.hpp"
#include "process_control.hpp"

namespace brivex_studio_lib::shell {

namespace {

constexpr std::string_view kScheme = "brivex";
constexpr std::string_view kPluginPrefix = "plugin:";
constexpr int kGtkFailureStatus = 101;

using Json = nlohmann::json;

template <typename T>
struct GObjectDeleter {
  void operator()(T* object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

struct EventListener {
  long id;
  std::string event;
  long handler;
};

class WindowShell {
 public:
  WindowShell(const AppManifest& manifest, ShellSetup setup)
      : manifest_(manifest), setup_(std::move(setup)), token_(random_token()) {}

  void open();
  GtkWindow* window() const { return window_; }
  void end_process(int status);

 private:
  static std::string random_token();
  static void serve_asset(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self);
  static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer self);
  static void on_view_close(WebKitWebView*, gpointer self);
  static gboolean on_signal(gpointer self);

  bool page_is_local() const;
  bool is_own_page(std::string_view uri) const;
  void fix_size(int width, int height);
  void handle_call(std::string command, std::string args_json, bool bytes_payload, bool local,
                   Reply reply);
  void handle_plugin(std::string_view group, std::string_view command, const std::string& args,
                     Reply reply);
  void handle_app(std::string_view command, Reply reply);
  void handle_event(std::string_view command, const Json& args, Reply reply);
  void handle_window(std::string_view command, const Json& args, Reply reply);
  void handle_opener(std::string_view command, const Json& args, Reply reply);
  void handle_process(std::string_view command, const Json& args, Reply reply);
  void deliver_event(const std::string& event, const Json& payload);
  bool link_goes_to_opener(WebKitNavigationAction* action, bool new_window);

  const AppManifest& manifest_;
  ShellSetup setup_;
  std::string token_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* web_view_ = nullptr;
  std::vector<EventListener> listeners_;
  long next_listener_ = 1;
  bool ending_ = false;
};

WindowShell* the_shell = nullptr;

std::string WindowShell::random_token() {
  std::random_device device;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 32; ++i) token += kHex[device() & 15];
  return token;
}

std::string json_string_property(JSCValue* object, const char* name) {
  GObjectPtr<JSCValue> value(jsc_value_object_get_property(object, name));
  if (!value || !jsc_value_is_string(value.get())) return {};
  char* text = jsc_value_to_string(value.get());
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

std::string_view uri_scheme_of(std::string_view uri) {
  const auto colon = uri.find(':');
  return colon == std::string_view::npos ? std::string_view{} : uri.substr(0, colon + 1);
}

bool in_private_scheme(std::string_view uri) {
  return uri.starts_with(kPrivateOrigin) &&
         (uri.size() == kPrivateOrigin.size() || uri[kPrivateOrigin.size()] == '/');
}

void WindowShell::open() {
  GObjectPtr<WebKitWebContext> context(webkit_web_context_new());
  webkit_web_context_register_uri_scheme(context.get(), std::string(kScheme).c_str(),
                                         &WindowShell::serve_asset, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              std::string(kScheme).c_str());

  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  const std::string script_text = ipc_bridge_script(token_);
  WebKitUserScript* script = webkit_user_script_new(
      script_text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content.get(), script);
  webkit_user_script_unref(script);
  const std::string channel(kIpcChannel);
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(),
                                                                         channel.c_str(), nullptr);
  const std::string signal = "script-message-with-reply-received::" + channel;
  g_signal_connect(content.get(), signal.c_str(), G_CALLBACK(&WindowShell::on_message), this);

  if (setup_.automation) {
    webkit_web_context_set_automation_allowed(context.get(), TRUE);
    g_signal_connect(context.get(), "automation-started",
                     G_CALLBACK(&WindowShell::on_automation_started), this);
  }
  web_view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                           "user-content-manager", content.get(),
                                           "is-controlled-by-automation", setup_.automation,
                                           nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(web_view_);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, setup_.console_to_stdout);
  g_signal_connect(web_view_, "decide-policy", G_CALLBACK(&WindowShell::on_decide_policy), this);
  g_signal_connect(web_view_, "create", G_CALLBACK(&WindowShell::on_create), this);
  g_signal_connect(web_view_, "load-changed", G_CALLBACK(&WindowShell::on_load_changed), this);
  // A WebDriver session that ends closes its browsing context: that is the window closing.
  if (setup_.automation) {
    g_signal_connect(web_view_, "close", G_CALLBACK(&WindowShell::on_view_close), this);
  }

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  const auto& settings_of_window = manifest_.window;
  gtk_window_set_title(window_, std::string(settings_of_window.title).c_str());
  gtk_window_set_decorated(window_, settings_of_window.decorations);
  fix_size(settings_of_window.width, settings_of_window.height);
  GObjectPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_data(
      manifest_.icon.rgba->data(), GDK_COLORSPACE_RGB, TRUE, 8, WindowIcon::kSide,
      WindowIcon::kSide, WindowIcon::kSide * 4, nullptr, nullptr));
  gtk_window_set_icon(window_, icon.get());
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(&WindowShell::on_delete), this);
  g_unix_signal_add(SIGTERM, &WindowShell::on_signal, this);
  g_unix_signal_add(SIGINT, &WindowShell::on_signal, this);

  const std::string url = setup_.development_url.empty()
                              ? std::string(kPrivateOrigin) + "/" + std::string(settings_of_window.url)
                              : setup_.development_url;
  webkit_web_view_load_uri(web_view_, url.c_str());
  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_window_present(window_);
}

void WindowShell::serve_asset(WebKitURISchemeRequest* request, gpointer self) {
  auto* shell = static_cast<WindowShell*>(self);
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  // The raw path: after "scheme://host", before any query or fragment.
  std::string_view path;
  if (const auto start = uri.find("://"); start != std::string_view::npos) {
    const auto slash = uri.find('/', start + 3);
    if (slash != std::string_view::npos) path = uri.substr(slash);
  }
  path = path.substr(0, path.find_first_of("?#"));
  auto served = resolve_asset(*shell->manifest_.assets, path);
  if (!served) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  if (percent_decode_utf8(path) != served->key && !(served->key == "/index.html" &&
                                                     (path.empty() || path == "/"))) {
    g_debug("asset %.*s answered with %s", static_cast<int>(path.size()), path.data(),
            served->key.c_str());
  }
  // The bytes live as long as the table: the stream needs no copy and no free.
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_data(
      served->bytes.data(), static_cast<gssize>(served->bytes.size()), nullptr));
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(served->bytes.size()));
  const std::string type(served->content_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// A GTK window that is not resizable sizes itself to its content's natural size and will not
// shrink on request; equal minimum and maximum hints keep the operator from resizing it by its
// edges while the page's requests still move both.
void WindowShell::fix_size(int width, int height) {
  if (manifest_.window.resizable) {
    gtk_window_resize(window_, width, height);
    return;
  }
  GdkGeometry hints{};
  hints.min_width = hints.max_width = width;
  hints.min_height = hints.max_height = height;
  gtk_window_set_geometry_hints(window_, nullptr, &hints,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  gtk_window_resize(window_, width, height);
}

bool WindowShell::page_is_local() const {
  const char* uri = webkit_web_view_get_uri(web_view_);
  return uri != nullptr && is_own_page(uri);
}

// The private scheme, and in a development build the development server's origin as well.
bool WindowShell::is_own_page(std::string_view uri) const {
  if (in_private_scheme(uri)) return true;
  const std::string_view development = setup_.development_url;
  if (development.empty()) return false;
  const auto host = development.find("://");
  const auto path = development.find('/', host == std::string_view::npos ? 0 : host + 3);
  const std::string_view origin = development.substr(0, path);
  return uri.starts_with(origin) &&
         (uri.size() == origin.size() || std::string_view("/?#").find(uri[origin.size()]) !=
                                             std::string_view::npos);
}

gboolean WindowShell::on_message(WebKitUserContentManager*, JSCValue* message,
                                 WebKitScriptMessageReply* reply, gpointer self) {
  auto* shell = static_cast<WindowShell*>(self);
  JSCContext* context = jsc_value_get_context(message);
  g_object_ref(context);
  webkit_script_message_reply_ref(reply);
  auto deliver = [context, reply](bool succeeded, std::string text) {
    const std::string envelope =
        succeeded ? "{\"ok\":" + text + "}" : "{\"err\":" + json_quote(text) + "}";
    GObjectPtr<JSCValue> value(jsc_value_new_string(context, envelope.c_str()));
    webkit_script_message_reply_return_value(reply, value.get());
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  };

  std::string command;
  std::string args = "{}";
  bool bytes = false;
  bool signed_by_page = false;
  if (jsc_value_is_object(message)) {
    command = json_string_property(message, "cmd");
    args = json_string_property(message, "args");
    GObjectPtr<JSCValue> bytes_value(jsc_value_object_get_property(message, "bytes"));
    bytes = bytes_value && jsc_value_to_boolean(bytes_value.get());
    // Only the injected script of the main frame knows the token.
    signed_by_page = json_string_property(message, "token") == shell->token_;
  }
  if (args.empty()) args = "{}";
  Reply answer(command, std::move(deliver));
  try {
    shell->handle_call(std::move(command), std::move(args), bytes,
                       signed_by_page && shell->page_is_local(), std::move(answer));
  } catch (const std::exception& e) {
    // A handler that threw: the moved-from Reply already answered "ended without an answer".
    std::fprintf(stderr, "page call failed: %s\n", e.what());
  } catch (...) {
    std::fputs("page call failed\n", stderr);
  }
  return TRUE;
}

void WindowShell::handle_call(std::string command, std::string args_json, bool bytes_payload,
                              bool local, Reply reply) {
  if (!command.starts_with(kPluginPrefix)) {
    // Native commands are open to any local page; a remote caller gets a refusal and no effect.
    if (!local) {
      reply.fail("Command " + command + " refused: the calling page is not served by briVex");
      return;
    }
    NativeCall call{command, std::move(args_json), bytes_payload};
    bool known = false;
    try {
      known = setup_.commands && setup_.commands->invoke(call, reply);
    } catch (const std::exception& e) {
      reply.fail(std::string("Command ") + command + " failed: " + e.what());
      return;
    } catch (...) {
      reply.fail("Command " + command + " failed");
      return;
    }
    if (!known && !reply.answered()) reply.fail("Command " + command + " not found");
    return;
  }
  if (auto allowed = manifest_.permissions->check(command, manifest_.window.label, local);
      !allowed) {
    reply.fail(allowed.error());
    return;
  }
  const std::string_view rest = std::string_view(command).substr(kPluginPrefix.size());
  const auto bar = rest.find('|');
  handle_plugin(rest.substr(0, bar), rest.substr(bar + 1), args_json, std::move(reply));
}

void WindowShell::handle_plugin(std::string_view group, std::string_view command,
                                const std::string& args, Reply reply) {
  if (const auto it = setup_.facilities.find(std::string(group)); it != setup_.facilities.end()) {
    it->second->invoke(command, args, std::move(reply));
    return;
  }
  Json parsed = Json::parse(args, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) parsed = Json::object();
  try {
    if (group == "app") return handle_app(command, std::move(reply));
    if (group == "event") return handle_event(command, parsed, std::move(reply));
    if (group == "window") return handle_window(command, parsed, std::move(reply));
    if (group == "opener") return handle_opener(command, parsed, std::move(reply));
    if (group == "process") return handle_process(command, parsed, std::move(reply));
  } catch (const Json::exception& e) {
    reply.fail("Invalid arguments for " + reply.command() + ": " + e.what());
    return;
  }
  reply.fail(reply.command() + " is not available in this window shell");
}

void WindowShell::handle_app(std::string_view command, Reply reply) {
  const auto& package = manifest_.package;
  if (command == "version" || command == "shell_version") {
    return reply.ok(json_quote(package.version_text));
  }
  if (command == "name") return reply.ok(json_quote(package.name));
  if (command == "identifier") return reply.ok(json_quote(manifest_.identity.identifier));
  if (command == "bundle_type") return reply.ok("null");
  reply.fail(reply.command() + " is not available in this window shell");
}

void WindowShell::handle_event(std::string_view command, const Json& args, Reply reply) {
  if (command == "listen") {
    const long id = next_listener_++;
    listeners_.push_back({id, args.at("event").get<std::string>(), args.at("handler").get<long>()});
    return reply.ok(std::to_string(id));
  }
  if (command == "unlisten") {
    const long id = args.at("listener").get<long>();
    std::erase_if(listeners_, [&](const EventListener& l) { return l.id == id; });
    return reply.ok("null");
  }
  if (command == "emit" || command == "emit_to") {
    if (command == "emit_to") {
      // The only window and web view are labelled "main"; events for others reach nobody.
      const Json& target = args.at("target");
      const std::string label = target.is_string() ? target.get<std::string>()
                                : target.contains("label") ? target["label"].get<std::string>()
                                                           : std::string(manifest_.window.label);
      if (label != manifest_.window.label) return reply.ok("null");
    }
    deliver_event(args.at("event").get<std::string>(), args.value("payload", Json()));
    return reply.ok("null");
  }
  reply.fail(reply.command() + " is not available in this window shell");
}

void WindowShell::deliver_event(const std::string& event, const Json& payload) {
  for (const auto& listener : listeners_) {
    if (listener.event != event) continue;
    const Json message{{"event", event}, {"id", listener.id}, {"payload", payload}};
    const std::string code = "window.__BRIVEX_IPC__ && window.__BRIVEX_IPC__.deliver(" +
                             std::to_string(listener.handler) + ", " + message.dump() + ");";
    webkit_web_view_evaluate_javascript(web_view_, code.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }
}

Json monitor_json(GdkMonitor* monitor) {
  if (monitor == nullptr) return nullptr;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return Json{{"name", model ? Json(model) : Json()},
              {"size", {{"width", area.width * scale}, {"height", area.height * scale}}},
              {"position", {{"x", area.x * scale}, {"y", area.y * scale}}},
              {"scaleFactor", scale}};
}

void WindowShell::handle_window(std::string_view command, const Json& args, Reply reply) {
  GtkWidget* widget = GTK_WIDGET(window_);
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  GdkDisplay* display = gtk_widget_get_display(widget);
  const int scale = gtk_widget_get_scale_factor(widget);
  const GdkWindowState state = gdk_window ? gdk_window_get_state(gdk_window) : GdkWindowState{};
  auto boolean = [&](bool value) { reply.ok(value ? "true" : "false"); };

  if (command == "set_size") {
    const int width = args.at("width").get<int>();
    const int height = args.at("height").get<int>();
    if (width <= 0 || height <= 0) return reply.fail("Window size must be positive");
    fix_size(width, height);
    return reply.ok("null");
  }
  if (command == "start_dragging") {
    GdkSeat* seat = gdk_display_get_default_seat(display);
    int x = 0, y = 0;
    gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
    gtk_window_begin_move_drag(window_, 1, x, y, GDK_CURRENT_TIME);
    return reply.ok("null");
  }
  if (command == "toggle_maximize" || command == "internal_toggle_maximize") {
    if (gtk_window_is_maximized(window_)) {
      gtk_window_unmaximize(window_);
    } else {
      gtk_window_maximize(window_);
    }
    return reply.ok("null");
  }
  if (command == "title") return reply.ok(json_quote(gtk_window_get_title(window_)));
  if (command == "get_all_windows") return reply.ok(Json::array({manifest_.window.label}).dump());
  if (command == "scale_factor") return reply.ok(std::to_string(scale));
  if (command == "inner_size") {
    int width = 0, height = 0;
    gtk_window_get_size(window_, &width, &height);
    return reply.ok(Json{{"width", width * scale}, {"height", height * scale}}.dump());
  }
  if (command == "outer_size" || command == "outer_position" || command == "inner_position") {
    GdkRectangle frame{};
    int x = 0, y = 0;
    if (gdk_window) {
      gdk_window_get_frame_extents(gdk_window, &frame);
      gdk_window_get_origin(gdk_window, &x, &y);
    }
    if (command == "outer_size") {
      return reply.ok(Json{{"width", frame.width * scale}, {"height", frame.height * scale}}.dump());
    }
    if (command == "outer_position") {
      return reply.ok(Json{{"x", frame.x * scale}, {"y", frame.y * scale}}.dump());
    }
    return reply.ok(Json{{"x", x * scale}, {"y", y * scale}}.dump());
  }
  if (command == "cursor_position") {
    int x = 0, y = 0;
    gdk_device_get_position(gdk_seat_get_pointer(gdk_display_get_default_seat(display)), nullptr,
                            &x, &y);
    return reply.ok(Json{{"x", x * scale}, {"y", y * scale}}.dump());
  }
  if (command == "current_monitor") {
    return reply.ok(
        monitor_json(gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window) : nullptr)
            .dump());
  }
  if (command == "primary_monitor") {
    return reply.ok(monitor_json(gdk_display_get_primary_monitor(display)).dump());
  }
  if (command == "monitor_from_point") {
    const int x = args.at("x").get<int>() / scale;
    const int y = args.at("y").get<int>() / scale;
    return reply.ok(monitor_json(gdk_display_get_monitor_at_point(display, x, y)).dump());
  }
  if (command == "available_monitors") {
    Json all = Json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      all.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    }
    return reply.ok(all.dump());
  }
  if (command == "theme") {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return reply.ok(dark ? "\"dark\"" : "\"light\"");
  }
  if (command == "is_always_on_top") return boolean(state & GDK_WINDOW_STATE_ABOVE);
  if (command == "is_closable") return boolean(gtk_window_get_deletable(window_));
  if (command == "is_decorated") return boolean(gtk_window_get_decorated(window_));
  if (command == "is_enabled") return boolean(gtk_widget_is_sensitive(widget));
  if (command == "is_focused") return boolean(gtk_window_is_active(window_));
  if (command == "is_fullscreen") return boolean(state & GDK_WINDOW_STATE_FULLSCREEN);
  if (command == "is_maximizable" || command == "is_minimizable") return boolean(true);
  if (command == "is_maximized") return boolean(gtk_window_is_maximized(window_));
  if (command == "is_minimized") return boolean(state & GDK_WINDOW_STATE_ICONIFIED);
  if (command == "is_resizable") return boolean(manifest_.window.resizable);
  if (command == "is_visible") return boolean(gtk_widget_is_visible(widget));
  reply.fail(reply.command() + " is not available in this window shell");
}

void WindowShell::handle_opener(std::string_view command, const Json& args, Reply reply) {
  if (command == "open_url") {
    const std::string url = args.at("url").get<std::string>();
    if (auto allowed = manifest_.permissions->check_url(url); !allowed) {
      return reply.fail(allowed.error());
    }
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
      std::string text = "Failed to open " + url + ": " + error->message;
      g_error_free(error);
      return reply.fail(std::move(text));
    }
    return reply.ok("null");
  }
  if (command == "reveal_item_in_dir") {
    const std::string path = args.at("path").get<std::string>();
    GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
    GObjectPtr<GFile> parent(g_file_get_parent(file.get()));
    char* uri = g_file_get_uri(parent ? parent.get() : file.get());
    GError* error = nullptr;
    const bool launched = g_app_info_launch_default_for_uri(uri, nullptr, &error);
    g_free(uri);
    if (!launched) {
      std::string text = "Failed to reveal " + path + ": " + error->message;
      g_error_free(error);
      return reply.fail(std::move(text));
    }
    return reply.ok("null");
  }
  reply.fail(reply.command() + " is not available in this window shell");
}

void WindowShell::handle_process(std::string_view command, const Json& args, Reply reply) {
  if (command == "exit") {
    const int code = args.value("code", 0);
    reply.ok("null");
    return end_process(code);
  }
  if (command == "restart") {
    if (setup_.stop_outputs) setup_.stop_outputs();
    auto restarted = restart_process();
    // Only reached when the new image could not be started.
    return reply.fail(restarted.error());
  }
  reply.fail(reply.command() + " is not available in this window shell");
}

void WindowShell::end_process(int status) {
  if (ending_) return;
  ending_ = true;
  if (setup_.stop_outputs) setup_.stop_outputs();
  exit_now(status);
}

gboolean WindowShell::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* shell = static_cast<WindowShell*>(self);
  shell->end_process(shell->setup_.close_status);
  return TRUE;
}

// A new document has new callbacks: the old page's subscriptions must not reach it.
void WindowShell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<WindowShell*>(self)->listeners_.clear();
}

// The driver identifies the browser by this name (its `browserName` capability); its sessions
// work on the one existing view instead of opening windows of their own.
void WindowShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                        gpointer self) {
  auto* shell = static_cast<WindowShell*>(self);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(shell->manifest_.identity.product_name).c_str());
  const SemanticVersion& version = shell->manifest_.package.version;
  webkit_application_info_set_version(info, version.major, version.minor, version.patch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&WindowShell::on_automation_view), self);
}

WebKitWebView* WindowShell::on_automation_view(WebKitAutomationSession*, gpointer self) {
  return static_cast<WindowShell*>(self)->web_view_;
}

void WindowShell::on_view_close(WebKitWebView*, gpointer self) {
  auto* shell = static_cast<WindowShell*>(self);
  shell->end_process(shell->setup_.close_status);
}

gboolean WindowShell::on_signal(gpointer self) {
  auto* shell = static_cast<WindowShell*>(self);
  shell->end_process(0);
  return G_SOURCE_REMOVE;
}

bool WindowShell::link_goes_to_opener(WebKitNavigationAction* action, bool new_window) {
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
    return false;
  }
  const guint modifiers = webkit_navigation_action_get_modifiers(action);
  if (webkit_navigation_action_get_mouse_button(action) != 1) return false;
  if (modifiers & (GDK_META_MASK | GDK_MOD1_MASK)) return false;
  if (!new_window && !(modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK))) return false;
  const std::string_view uri =
      webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view scheme = uri_scheme_of(uri);
  return scheme == "http:" || scheme == "https:" || scheme == "mailto:" || scheme == "tel:";
}

gboolean WindowShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer self) {
  auto* shell = static_cast<WindowShell*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // The main frame never leaves the application's own pages, whatever led there.
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) {
      const char* uri =
          webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response_decision));
      if (uri == nullptr || !shell->is_own_page(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  const char* request_uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A copy: ignoring the decision releases the request that owns the text.
  const std::string uri = request_uri ? request_uri : "";
  if (shell->link_goes_to_opener(action, new_window)) {
    webkit_policy_decision_ignore(decision);
    g_app_info_launch_default_for_uri(uri.c_str(), nullptr, nullptr);
    return TRUE;
  }
  if (new_window) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Frames of the page may load other origins; the main frame is held at the response stage,
  // and a link click in it away from the private scheme is dropped here.
  if (!uri.empty() && !shell->is_own_page(uri) &&
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
      webkit_navigation_action_get_frame_name(action) == nullptr) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

}  // namespace

void choose_folder(std::string title, FolderAnswer answer) {
  dispatch([title = std::move(title), answer = std::move(answer)]() mutable {
    GtkWindow* parent = the_shell ? the_shell->window() : nullptr;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    auto* pending = new FolderAnswer(std::move(answer));
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response,
                                                         gpointer data) {
                       std::unique_ptr<FolderAnswer> done(static_cast<FolderAnswer*>(data));
                       std::optional<std::string> path;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
                         if (name) path = name;
                         g_free(name);
                       }
                       (*done)(std::move(path));
                       g_object_unref(dialog);
                     }),
                     pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
}

bool automation_requested(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") return true;
  }
  return false;
}

void run_window_shell(const AppManifest& manifest, ShellSetup setup) {
  mark_main_thread();
  GError* error = nullptr;
  if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &error)) {
    std::fprintf(stderr, "Failed to initialize gtk backend!: %s\n",
                 error ? error->message : "no display is reachable");
    if (error) g_error_free(error);
    exit_now(kGtkFailureStatus);
  }
  auto hook = setup.setup_hook;
  // Lives for the whole process; the process ends from inside the main loop.
  the_shell = new WindowShell(manifest, std::move(setup));
  the_shell->open();
  if (hook) hook();
  gtk_main();
  exit_now(0);
}

}  // namespace brivex_studio_lib::shell
