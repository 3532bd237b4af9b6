// The real window shell with a probe page and a small dispatcher, for the window tests.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "asset_record.hpp"
#include "brivex_core/state/app_state.hpp"
#include "commands/stop_outputs.hpp"
#include "commands/window_bridge.hpp"
#include "folder_chooser.hpp"
#include "process_control.hpp"
#include "task_pool.hpp"
#include "updater_facility.hpp"
#include "window_facility.hpp"
#include "window_shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

namespace brivex_studio_lib::shell {
std::span<const AssetRecord> probe_page_records();
}

namespace {

using namespace brivex_studio_lib::shell;
using namespace std::chrono_literals;

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

class ProbeCommands : public NativeCommands {
 public:
  explicit ProbeCommands(std::string port) : port_(std::move(port)) {}

  bool invoke(NativeCall& call, Reply& reply) override {
    if (call.name == "echo") {
      reply.ok("{\"args\":" + call.args_json + ",\"bytes\":" +
               (call.bytes_payload ? "true" : "false") + "}");
    } else if (call.name == "test_config") {
      const bool restart = port_ == "restart";
      const bool pick = port_ == "pick";
      const bool updater = port_ == "updater";
      const bool commands = port_ == "commands";
      const bool other = restart || pick || updater || commands || port_ == "dialogs" ||
                         port_ == "paint";
      reply.ok("{\"port\":" + (other ? "0" : port_) + ",\"mode\":" + json_quote(port_) +
               ",\"restart\":" + (restart ? "true" : "false") + ",\"pick\":" +
               (pick ? "true" : "false") + ",\"updater\":" + (updater ? "true" : "false") +
               ",\"commands\":" + (commands ? "true" : "false") + "}");
    } else if (call.name == "pick_probe") {
      // As pick_folder does it: a pool task waits for the chooser run from the main loop.
      async_pool().spawn([reply = std::move(reply)]() mutable {
        std::promise<std::optional<std::string>> chosen;
        auto answer = chosen.get_future();
        choose_folder("Probe folder", [&chosen](std::optional<std::string> path) {
          chosen.set_value(std::move(path));
        });
        const auto path = answer.get();
        reply.ok(path ? json_quote(*path) : "null");
      });
    } else if (call.name == "report") {
      say("REPORT " + call.args_json);
      reply.ok("null");
    } else if (call.name == "heartbeat") {
      say("HEARTBEAT");
      reply.ok("null");
    } else if (call.name == "record_effect") {
      say("EFFECT");
      reply.ok("\"done\"");
    } else if (call.name == "async_wait_release") {
      // Waits on the async pool for the sync command below, which holds the main thread.
      async_pool().spawn([this, reply = std::move(reply)]() mutable {
        std::unique_lock lock(mutex_);
        const bool released = changed_.wait_for(lock, 15s, [this] { return released_; });
        finished_ = true;
        changed_.notify_all();
        lock.unlock();
        reply.ok(released ? "\"released\"" : "\"timeout\"");
      });
    } else if (call.name == "sync_release") {
      std::unique_lock lock(mutex_);
      released_ = true;
      changed_.notify_all();
      const bool finished = changed_.wait_for(lock, 15s, [this] { return finished_; });
      reply.ok(finished ? "\"async finished meanwhile\"" : "\"async still waiting\"");
    } else {
      return false;
    }
    return true;
  }

 private:
  std::string port_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
  bool finished_ = false;
};

// The application's dispatcher asked first, as the only one briVex has; the probe's own commands
// (the page's mode and its report) only get the names it does not know.
class RealThenProbe : public NativeCommands {
 public:
  RealThenProbe(std::shared_ptr<NativeCommands> real, std::shared_ptr<NativeCommands> probe)
      : real_(std::move(real)), probe_(std::move(probe)) {}

  bool invoke(NativeCall& call, Reply& reply) override {
    return real_->invoke(call, reply) || probe_->invoke(call, reply);
  }

 private:
  std::shared_ptr<NativeCommands> real_;
  std::shared_ptr<NativeCommands> probe_;
};

// Every button label inside `widget`, in order.
void button_labels(GtkWidget* widget, nlohmann::json& labels) {
  if (GTK_IS_BUTTON(widget)) {
    const char* label = gtk_button_get_label(GTK_BUTTON(widget));
    labels.push_back(label ? label : "");
    return;
  }
  if (!GTK_IS_CONTAINER(widget)) return;
  gtk_container_forall(
      GTK_CONTAINER(widget),
      [](GtkWidget* child, gpointer data) { button_labels(child, *static_cast<nlohmann::json*>(data)); },
      &labels);
}

// Reports each message box the shell shows, as the operator sees it: title, text, buttons,
// whether it is modal and whose window it belongs to.
gboolean report_message_boxes(gpointer) {
  static std::vector<GtkWidget*> reported;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item; item = item->next) {
    auto* widget = GTK_WIDGET(item->data);
    if (!GTK_IS_MESSAGE_DIALOG(widget) || !gtk_widget_get_mapped(widget)) continue;
    if (std::find(reported.begin(), reported.end(), widget) != reported.end()) continue;
    reported.push_back(widget);
    auto* window = GTK_WINDOW(widget);
    char* text = nullptr;
    g_object_get(widget, "text", &text, nullptr);
    nlohmann::json box{{"title", gtk_window_get_title(window) ? gtk_window_get_title(window) : ""},
                       {"text", text ? text : ""},
                       {"modal", static_cast<bool>(gtk_window_get_modal(window))},
                       {"transient_for_shell", gtk_window_get_transient_for(window) == shell_window()},
                       {"buttons", nlohmann::json::array()}};
    g_free(text);
    button_labels(widget, box["buttons"]);
    say("DIALOG " + box.dump());
  }
  g_list_free(toplevels);
  return G_SOURCE_CONTINUE;
}

// The window grows by 175 pixels, as it does when the page asks for more height.
gboolean grow_window(gpointer) {
  int width = 0, height = 0;
  gtk_window_get_size(shell_window(), &width, &height);
  fix_window_size(shell_window(), false, width, height + 175);
  say("GROWN");
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  prepare_process();
  static const EmbeddedAssetTable table(probe_page_records());
  static const AppManifest manifest = build_app_manifest(table);
  ShellSetup setup;
  const std::string mode = argc > 1 ? argv[1] : "0";
  setup.commands = std::make_shared<ProbeCommands>(mode);
  // "updater <manifest URL> <public key> <CA bundle, or empty for the system's store>": the
  // real facility, asking the test's own server instead of the built-in host.
  if (mode == "updater" && argc == 5) {
    namespace updater = brivex_studio_lib::updater;
    updater::UpdaterSettings settings;
    settings.endpoints = {argv[2]};
    settings.pubkey = argv[3];
    updater::UpdaterOptions options;
    if (*argv[4] != '\0') options.ca_bundle = argv[4];
    setup.facilities["updater"] =
        std::make_shared<updater::UpdaterFacility>(std::move(settings), std::move(options));
  }
  setup.stop_outputs = [] { say("STOPPED"); };
  // "commands": the application's command dispatcher on a real state, wired as briVex does it.
  if (mode == "commands") {
    namespace commands = brivex_studio_lib::commands;
    // Lives as long as the process, as briVex's own does.
    auto* state = new brivex_core::state::AppState();
    setup.commands = std::make_shared<RealThenProbe>(commands::make_native_commands(*state),
                                                     std::move(setup.commands));
    setup.stop_outputs = [state] {
      commands::stop_all_outputs(*state);
      say("STOPPED");
    };
  }
  setup.setup_hook = [mode] {
    if (mode == "dialogs") g_timeout_add(50, &report_message_boxes, nullptr);
    if (mode == "paint") g_unix_signal_add(SIGUSR1, &grow_window, nullptr);
    say("WINDOW");
  };
  run_window_shell(manifest, std::move(setup));
}
