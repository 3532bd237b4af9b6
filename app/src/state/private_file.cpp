#include "state/private_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "json/utf8.hpp"
#include "state/os_error.hpp"

namespace brivex::state::session {

namespace {

constexpr mode_t kOwnerOnly = 0600;

struct FileDescriptor {
  int fd = -1;
  explicit FileDescriptor(int descriptor) : fd(descriptor) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
  // Close reports late write errors of some file systems, so it is checked on success paths.
  int close_checked() {
    const int result = ::close(fd);
    fd = -1;
    return result;
  }
};

std::unexpected<std::string> write_failure(const std::filesystem::path& target, int error) {
  return std::unexpected("Failed to write " + path_text(target) + ": " + os_error_text(error));
}

}  // namespace

std::filesystem::path temporary_path(const std::filesystem::path& target) {
  std::filesystem::path temporary = target;
  temporary.replace_extension("json.tmp");
  return temporary;
}

Result<void> write_private(const std::filesystem::path& target, std::string_view bytes) {
  const std::filesystem::path temporary = temporary_path(target);
  // O_NOFOLLOW: a link planted at the temporary name must not redirect the secret elsewhere.
  FileDescriptor file(::open(temporary.c_str(),
                             O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kOwnerOnly));
  if (file.fd < 0) return write_failure(target, errno);
  // A temporary file left by an older failed write keeps its old mode unless it is reset.
  if (::fchmod(file.fd, kOwnerOnly) != 0) return write_failure(target, errno);
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(file.fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return write_failure(target, errno);
    }
    written += static_cast<std::size_t>(n);
  }
  // Without the flush a crash right after the rename could leave an empty file in its place.
  if (::fsync(file.fd) != 0) return write_failure(target, errno);
  if (file.close_checked() != 0) return write_failure(target, errno);
  if (::rename(temporary.c_str(), target.c_str()) != 0) return write_failure(target, errno);
  // Makes the rename itself durable; the new content is in place either way, so a folder
  // that cannot be flushed is no failure of the write.
  FileDescriptor folder(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.fd >= 0) ::fsync(folder.fd);
  return {};
}

Result<std::optional<std::string>> read_text_if_present(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::optional<std::string>();
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd < 0) return std::unexpected(os_error_text(errno));
  std::string text;
  if (S_ISREG(info.st_mode) && info.st_size > 0) {
    text.reserve(static_cast<std::size_t>(info.st_size));
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  if (!json::is_valid_utf8(text)) return std::unexpected(kNotUtf8);
  return std::optional<std::string>(std::move(text));
}

Result<void> remove_if_present(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  if (::unlink(path.c_str()) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

}  // namespace brivex::state::session
