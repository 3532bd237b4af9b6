#include <memory>

#include "automation.hpp"
#include "brivex_core/state/app_state.hpp"
#include "commands/stop_outputs.hpp"
#include "commands/window_bridge.hpp"
#include "process_control.hpp"
#include "run.hpp"
#include "updater_facility.hpp"

namespace briVex {

using namespace brivex_studio_lib;

// The executable's own entry.
[[noreturn]] void main(bool automation) {
  // The one managed state; it lives as long as the process and is never released.
  auto* state = new brivex_core::state::AppState();
  shell::ShellSetup setup;
  setup.facilities["updater"] = std::make_shared<updater::UpdaterFacility>(
      updater::UpdaterSettings{}, updater::UpdaterOptions{});
  setup.commands = commands::make_native_commands(*state);
  // Without this, closing the window mid-recording would leave the WAV sizes unwritten.
  setup.stop_outputs = [state] { commands::stop_all_outputs(*state); };
  setup.automation = automation;
#ifdef BRIVEX_DEVELOPMENT_URL
  // A development build (CMake option BRIVEX_DEVELOPMENT_BUILD): the page comes from the
  // development server, with live reload. Release builds have no such address.
  setup.development_url = BRIVEX_DEVELOPMENT_URL;
#endif
  run(std::move(setup));
}

}  // namespace briVex

int main(int argc, char** argv) {
  brivex_studio_lib::shell::prepare_process();
  briVex::main(brivex_studio_lib::shell::automation_requested(argc, argv));
}
