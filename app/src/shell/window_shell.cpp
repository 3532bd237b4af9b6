/*
 * Builds the application's single GTK window around a WebKit web view, then runs the GTK main loop
 * until the process ends. run_window_shell initialises GTK, creates the process-wide WindowShell,
 * opens it, calls the setup hook and enters gtk_main. open sets up a private web context (asset
 * scheme, optional automation) and a content manager for the bridge. It then attaches the link
 * policy, events, bridge and dialogs to the view and registers the facilities the page reaches
 * through the bridge. Window close, SIGTERM, SIGINT, the automation session and the process
 * facility all lead to end_process, which stops the outputs once and exits.
 */
#include "window_shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <optional>

#include "app_info_facility.hpp"
#include "automation.hpp"
#include "development_address.hpp"
#include "gobject_ptr.hpp"
#include "link_policy.hpp"
#include "main_thread.hpp"
#include "opener_facility.hpp"
#include "page_background.hpp"
#include "page_bridge.hpp"
#include "page_events.hpp"
#include "popup_repaint.hpp"
#include "private_scheme.hpp"
#include "process_control.hpp"
#include "process_facility.hpp"
#include "script_dialogs.hpp"
#include "window_facility.hpp"

namespace brivex_studio_lib::shell {

namespace {

// Exit status when GTK cannot be initialised.
constexpr int kGtkFailureStatus = 101;

// The one window with its web view, and the pieces the page reaches through it.
class WindowShell {
 public:
  // Members start in declaration order, so setup_ is filled before bridge_ and links_ read it;
  // they must use setup_, because the parameter has already been moved from.
  WindowShell(const AppManifest& manifest, ShellSetup setup)
      : manifest_(manifest),
        setup_(std::move(setup)),
        bridge_(manifest, setup_.commands, setup_.development_url),
        links_(setup_.development_url),
        events_(std::make_shared<PageEvents>(std::string(manifest.window.label))),
        dialogs_(std::string(manifest.window.title)) {}

  void open();
  GtkWindow* window() const { return window_; }
  void end_process(int status);

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_signal(gpointer self);

  const AppManifest& manifest_;
  ShellSetup setup_;
  PageBridge bridge_;
  LinkPolicy links_;
  std::shared_ptr<PageEvents> events_;
  ScriptDialogs dialogs_;
  std::optional<Automation> automation_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* web_view_ = nullptr;
  bool ending_ = false;
};

// Set once by run_window_shell and never deleted; shell_window reads it.
WindowShell* the_shell = nullptr;

void WindowShell::open() {
  // The context and content manager are construction properties of the view, so the scheme, bridge
  // and automation are prepared on them before the view is made.
  GObjectPtr<WebKitWebContext> context(webkit_web_context_new());
  register_private_scheme(context.get(), *manifest_.assets);

  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  bridge_.attach(content.get());

  // An automation session that ends the window exits with the same status as a user closing it.
  if (setup_.automation) {
    automation_.emplace(manifest_, [this] { end_process(setup_.close_status); });
    automation_->allow_on(context.get());
  }
  web_view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                           "user-content-manager", content.get(),
                                           "is-controlled-by-automation", setup_.automation,
                                           nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(web_view_);
  // The page may not open windows on its own, and has no inspector.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, setup_.console_to_stdout);
  links_.apply_to(web_view_);
  events_->serve(web_view_);
  bridge_.serve(web_view_);
  dialogs_.serve(web_view_);
  if (automation_) automation_->drive(web_view_);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  const auto& settings_of_window = manifest_.window;
  gtk_window_set_title(window_, std::string(settings_of_window.title).c_str());
  gtk_window_set_decorated(window_, settings_of_window.decorations);
  fix_window_size(window_, settings_of_window.resizable, settings_of_window.width,
                  settings_of_window.height);
  // The pixbuf borrows the manifest's RGBA bytes (no destroy function): 8 bits per sample with
  // alpha, so a row is kSide * 4 bytes, and the manifest must outlive it.
  GObjectPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_data(
      manifest_.icon.rgba->data(), GDK_COLORSPACE_RGB, TRUE, 8, WindowIcon::kSide,
      WindowIcon::kSide, WindowIcon::kSide * 4, nullptr, nullptr));
  gtk_window_set_icon(window_, icon.get());
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_view_));
  use_page_background(window_, web_view_);
  repaint_after_popups(web_view_);
  g_signal_connect(window_, "delete-event", G_CALLBACK(&WindowShell::on_delete), this);
  // GLib delivers these signals through the main loop, so end_process runs on the main thread
  // rather than in a signal handler.
  g_unix_signal_add(SIGTERM, &WindowShell::on_signal, this);
  g_unix_signal_add(SIGINT, &WindowShell::on_signal, this);

  // The application's facilities first: a name of the shell's own cannot displace them.
  for (const auto& [name, facility] : setup_.facilities) bridge_.add_facility(name, facility);
  bridge_.add_facility("app", std::make_shared<AppInfoFacility>(manifest_));
  bridge_.add_facility("event", events_);
  bridge_.add_facility("window", std::make_shared<WindowFacility>(window_, manifest_.window));
  bridge_.add_facility("opener", std::make_shared<OpenerFacility>(*manifest_.permissions));
  bridge_.add_facility("process", std::make_shared<ProcessFacility>(
                                      [this](int status) { end_process(status); },
                                      setup_.stop_outputs));

  // The development address when one is set, else the manifest's page address.
  const std::string url = page_address(setup_.development_url, settings_of_window.url);
  webkit_web_view_load_uri(web_view_, url.c_str());
  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_window_present(window_);
}

// ending_ makes a second trigger while the outputs are stopping return at once, so stop_outputs
// runs at most once.
void WindowShell::end_process(int status) {
  if (ending_) return;
  ending_ = true;
  if (setup_.stop_outputs) setup_.stop_outputs();
  exit_now(status);
}

gboolean WindowShell::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* shell = static_cast<WindowShell*>(self);
  shell->end_process(shell->setup_.close_status);
  // TRUE keeps GTK from destroying the window itself; the process exits instead.
  return TRUE;
}

gboolean WindowShell::on_signal(gpointer self) {
  auto* shell = static_cast<WindowShell*>(self);
  shell->end_process(0);
  // The source is dropped after its first delivery; the process is ending anyway.
  return G_SOURCE_REMOVE;
}

}  // namespace

// Null until run_window_shell has created the shell.
GtkWindow* shell_window() { return the_shell ? the_shell->window() : nullptr; }

void run_window_shell(const AppManifest& manifest, ShellSetup setup) {
  mark_main_thread();
  GError* error = nullptr;
  // No argc/argv are passed, so GTK parses no command-line options; a null error means no display
  // was reached.
  if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &error)) {
    std::fprintf(stderr, "Failed to initialize gtk backend!: %s\n",
                 error ? error->message : "no display is reachable");
    if (error) g_error_free(error);
    exit_now(kGtkFailureStatus);
  }
  // Copied out before setup is moved into the shell.
  auto hook = setup.setup_hook;
  // Lives for the whole process; the process ends from inside the main loop.
  the_shell = new WindowShell(manifest, std::move(setup));
  the_shell->open();
  if (hook) hook();
  gtk_main();
  // Reached only if gtk_main returns; keeps the function from returning.
  exit_now(0);
}

}  // namespace brivex_studio_lib::shell
