/*
 * Puts an update package in place, either by swapping the running AppImage file or by running a
 * configured installer on a package file. install_appimage copies the package into a hidden file
 * beside the AppImage, gives it the old file's mode, syncs it and renames it over the old name.
 * FileDescriptor and PendingFile close and remove whatever a failed step leaves behind.
 * install_debian starts the installer with the package path as its last argument and turns its
 * exit status or signal into an error text.
 */
#include "updater/package_install.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "updater/os_error.hpp"

extern char** environ;

namespace brivex_studio_lib::updater {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  int get() const { return fd_; }
  // Hands the descriptor over so the caller can check close's result; the destructor then does
  // nothing.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Removes the half-written replacement unless the rename took it.
class PendingFile {
 public:
  explicit PendingFile(std::string path) : path_(std::move(path)) {}
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile() {
    if (!path_.empty()) {
      ::unlink(path_.c_str());
    }
  }
  void keep() { path_.clear(); }

 private:
  std::string path_;
};

std::expected<void, std::string> copy_all(int from, int to) {
  off_t offset = 0;
  while (true) {
    // With &offset, sendfile reads from that offset and advances only the local variable, leaving
    // the package descriptor's offset untouched. Each call moves at most 1 GiB, and a return of 0
    // marks end of file.
    ssize_t sent = sendfile(to, from, &offset, 1 << 30);
    if (sent < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(os_error_text(errno));
    }
    if (sent == 0) {
      return {};
    }
  }
}

}  // namespace

std::expected<void, std::string> install_appimage(int package_fd, const std::filesystem::path& target) {
  std::error_code error;
  // Following symlinks means the rename replaces the real file, not a link to it.
  auto path = std::filesystem::canonical(target, error);
  if (error) {
    return std::unexpected("cannot find the running AppImage " + target.string() + ": " +
                           os_error_text(error.value()));
  }
  struct stat old_file {};
  if (::stat(path.c_str(), &old_file) != 0) {
    return std::unexpected("cannot read the running AppImage " + path.string() + ": " + os_error_text(errno));
  }
  if (!S_ISREG(old_file.st_mode)) {
    return std::unexpected("the running AppImage " + path.string() + " is not a regular file");
  }
  // Appended rather than `"." + name`: GCC 12 at -O3 reports a false overlap (-Wrestrict) there.
  std::string hidden_name = ".";
  hidden_name += path.filename().string();
  hidden_name += ".update-XXXXXX";
  // The same folder keeps the copy on the same file system, which rename needs.
  std::string pattern = (path.parent_path() / hidden_name).string();
  FileDescriptor replacement(::mkostemp(pattern.data(), O_CLOEXEC));
  if (replacement.get() < 0) {
    return std::unexpected("cannot write the new AppImage beside " + path.string() + ": " + os_error_text(errno));
  }
  PendingFile pending(pattern);
  auto fail = [&](const std::string& what) {
    return std::unexpected("cannot write the new AppImage " + pattern + ": " + what);
  };
  if (auto copied = copy_all(package_fd, replacement.get()); !copied) {
    return fail(copied.error());
  }
  // Permission bits, including setuid, setgid and sticky, come from the old file, so the new
  // AppImage runs as before.
  if (::fchmod(replacement.get(), old_file.st_mode & 07777) != 0) {
    return fail(os_error_text(errno));
  }
  // The data reaches disk before the rename points the name at it.
  if (::fsync(replacement.get()) != 0) {
    return fail(os_error_text(errno));
  }
  if (::close(replacement.release()) != 0) {
    return fail(os_error_text(errno));
  }
  if (::rename(pattern.c_str(), path.c_str()) != 0) {
    return std::unexpected("cannot replace the AppImage " + path.string() + ": " + os_error_text(errno));
  }
  pending.keep();
  // The rename is durable only once the folder is on disk; the new file is in place either way.
  FileDescriptor folder(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() >= 0) {
    ::fsync(folder.get());
  }
  return {};
}

std::expected<void, std::string> install_debian(const std::filesystem::path& package,
                                                const std::vector<std::string>& command) {
  if (command.empty()) {
    return std::unexpected("no package installer is configured");
  }
  // posix_spawn does not search PATH, so only an absolute path can be started.
  if (!command[0].starts_with('/')) {
    return std::unexpected("the package installer must be named by its absolute path, not " + command[0]);
  }
  std::vector<std::string> arguments = command;
  arguments.push_back(package.string());
  std::vector<char*> argv;
  for (auto& argument : arguments) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  pid_t child = 0;
  // posix_spawn returns its error number instead of setting errno, and the child inherits this
  // environment.
  int spawned = ::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ);
  if (spawned != 0) {
    return std::unexpected("cannot start " + command[0] + ": " + os_error_text(spawned));
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      return std::unexpected("lost track of " + command[0] + ": " + os_error_text(errno));
    }
  }
  std::string program;
  for (const auto& part : command) {
    program += (program.empty() ? "" : " ") + part;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    return {};
  }
  if (WIFEXITED(status)) {
    // pkexec answers 126 when the administrator prompt is dismissed and 127 when refused.
    return std::unexpected("installing the update package with " + program + " failed with exit status " +
                           std::to_string(WEXITSTATUS(status)));
  }
  return std::unexpected("installing the update package with " + program + " was ended by signal " +
                         std::to_string(WTERMSIG(status)));
}

}  // namespace brivex_studio_lib::updater
