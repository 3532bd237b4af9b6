#include "commands/open_folder.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "commands/os_error.hpp"

extern char** environ;

namespace brivex_studio_lib::commands {

namespace {
constexpr const char* kProgram = "xdg-open";
constexpr const char* kFailed = "Failed to open folder: ";
// An argument cannot carry a NUL byte; cutting the path there would open a different folder.
constexpr const char* kNulByte = "nul byte found in provided data";
}  // namespace

std::expected<void, std::string> open_folder(const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::unexpected(std::string(kFailed) + kNulByte);
  // argv must be writable char* for the C interface; copies keep the caller's text untouched.
  std::string program(kProgram);
  std::string argument(path);
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  const int status = posix_spawnp(&pid, kProgram, nullptr, nullptr, argv, environ);
  if (status != 0) return std::unexpected(kFailed + os_error_text(status));
  // The command does not wait for the program; a detached waiter collects its exit status.
  std::thread([pid] {
    int ignored = 0;
    while (waitpid(pid, &ignored, 0) == -1 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace brivex_studio_lib::commands
