#include <memory>
#include <string>

#include "brivex_core/state/app_state.hpp"
#include "commands/stop_outputs.hpp"
#include "commands/window_bridge.hpp"
#include "facility.hpp"
#include "process_control.hpp"
#include "run.hpp"
#include "task_pool.hpp"
#include "updater/updater_bridge.hpp"

namespace {

using namespace brivex_studio_lib;

// The updater's page commands block on the network and on the install, so they run on the
// blocking pool and answer from there.
class UpdaterFacility : public shell::Facility {
 public:
  UpdaterFacility()
      : bridge_(std::make_shared<updater::UpdaterBridge>(updater::UpdaterSettings{},
                                                        updater::UpdaterOptions{})) {}

  void invoke(std::string_view command, std::string args_json, shell::Reply reply) override {
    shell::blocking_pool().spawn([bridge = bridge_, name = "plugin:updater|" + std::string(command),
                                  args = std::move(args_json), reply = std::move(reply)]() mutable {
      auto answer = bridge->invoke(name, args);
      if (answer) {
        reply.ok(std::move(*answer));
      } else {
        reply.fail(std::move(answer.error()));
      }
    });
  }

 private:
  std::shared_ptr<updater::UpdaterBridge> bridge_;
};

}  // namespace

namespace briVex {

// The executable's own entry.
[[noreturn]] void main() {
  // The one managed state; it lives as long as the process and is never released.
  auto* state = new brivex_core::state::AppState();
  shell::ShellSetup setup;
  setup.facilities["updater"] = std::make_shared<UpdaterFacility>();
  setup.commands = commands::make_native_commands(*state);
  // Without this, closing the window mid-recording would leave the WAV sizes unwritten.
  setup.stop_outputs = [state] { commands::stop_all_outputs(*state); };
  run(std::move(setup));
}

}  // namespace briVex

int main() {
  brivex_studio_lib::shell::prepare_process();
  briVex::main();
}
