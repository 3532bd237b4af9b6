#include "process_control.hpp"
#include "run.hpp"

namespace briVex {

// The executable's own entry.
[[noreturn]] void main() { brivex_studio_lib::run(brivex_studio_lib::shell::ShellSetup{}); }

}  // namespace briVex

int main() {
  brivex_studio_lib::shell::prepare_process();
  briVex::main();
}
