#include "process_control.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "updater/installation.hpp"

namespace brivex_studio_lib::shell {

namespace {

// Read at start-up: once an update has replaced the executable, /proc/self/exe still names the
// old, deleted image, and a restart must start the new one at the same path.
std::string executable_path;
// Under an AppImage the executable is a file inside the old image's mount, which an update does
// not touch: the runtime's APPIMAGE names the image file itself, the one the update replaced.
// Empty unless this process runs from that image: children of any AppImage program inherit it.
std::string appimage_path;

}  // namespace

void prepare_process() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int opened = open("/dev/null", O_RDWR);
      if (opened >= 0 && opened != fd) {
        dup2(opened, fd);
        close(opened);
      }
    }
  }
  std::signal(SIGPIPE, SIG_IGN);

  // The updater's own rule, so a restart starts what the update replaced.
  const auto facts = updater::InstallationFacts::from_environment();
  executable_path = facts.executable.string();
  if (updater::detect_install_kind(facts) == updater::InstallKind::AppImage) {
    appimage_path = facts.appimage->string();
  }
}

void exit_now(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}

std::expected<void, std::string> restart_process() {
  const std::string path = !appimage_path.empty()     ? appimage_path
                           : !executable_path.empty() ? executable_path
                                                      : "/proc/self/exe";
  std::fflush(stdout);
  std::fflush(stderr);
  // The new image starts with the default SIGPIPE handling restored by its own start-up.
  char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
  execv(path.c_str(), argv);
  const int error = errno;
  return std::unexpected("Failed to restart " + path + ": " + std::strerror(error) + " (os error " +
                         std::to_string(error) + ")");
}

}  // namespace brivex_studio_lib::shell
