// Writes one line per start to $BRIVEX_RESTART_REPORT ("probe <argv[0]>"); the first start asks
// for a restart, the second ends. A failed restart writes "failed <error>" and exits 3.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "process_control.hpp"

int main(int, char** argv) {
  brivex_studio_lib::shell::prepare_process();
  const char* report = std::getenv("BRIVEX_RESTART_REPORT");
  if (report == nullptr) return 2;
  std::string before;
  {
    std::ifstream in(report);
    before.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::ofstream(report, std::ios::app) << "probe " << argv[0] << "\n";
  if (!before.empty()) return 0;
  auto restarted = brivex_studio_lib::shell::restart_process();
  std::ofstream(report, std::ios::app) << "failed " << restarted.error() << "\n";
  return 3;
}
