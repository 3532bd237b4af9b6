/*
 * Reads the Version field from a Debian package's control file, given an open file descriptor.
 * read_debian_package_version walks the outer ar archive through positioned read callbacks and
 * checks the debian-binary member and its 2.x format. It then copies the control archive member
 * into memory under a size cap and rejects any later control.tar member. control_file_version
 * opens that copy as a tar, requires exactly one regular control file and no links or ".." names,
 * and version_field takes Version from the control file's first paragraph.
 */
#include "updater/debian_package.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "updater/os_error.hpp"

namespace brivex_studio_lib::updater {
namespace {

// dpkg's control archives hold a few kilobytes; the caps only bound what an odd package can make
// the updater hold in memory.
constexpr std::size_t kMaxControlArchiveBytes = 16 << 20;
// Caps for the extracted control file (1 MiB) and for the debian-binary format member (64 bytes).
constexpr std::size_t kMaxControlFileBytes = 1 << 20;
constexpr std::size_t kMaxFormatBytes = 64;

// Deleter so each ArchiveReader frees its libarchive handle on every return path.
struct ArchiveFree {
  void operator()(archive* handle) const { archive_read_free(handle); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveFree>;

// The package file as libarchive reads it: by position, so the sealed file's offset stays put.
struct PositionedSource {
  int fd = -1;
  off_t size = 0;
  // Advanced only by the two callbacks below. pread leaves the descriptor's own file offset
  // untouched.
  off_t offset = 0;
  std::array<char, 64 << 10> buffer{};
};

// A pread result of 0 at end of file is returned as 0, which ends the data for libarchive. EINTR
// is retried, and any other error is recorded on the handle and returns -1.
la_ssize_t read_positioned(archive* handle, void* data, const void** block) {
  auto* source = static_cast<PositionedSource*>(data);
  while (true) {
    const ssize_t got = ::pread(source->fd, source->buffer.data(), source->buffer.size(), source->offset);
    if (got >= 0) {
      source->offset += got;
      *block = source->buffer.data();
      return got;
    }
    if (errno != EINTR) {
      archive_set_error(handle, errno, "%s", os_error_text(errno).c_str());
      return -1;
    }
  }
}

// Lets libarchive pass over the package's data archive without reading it.
la_int64_t skip_positioned(archive*, void* data, la_int64_t request) {
  auto* source = static_cast<PositionedSource*>(data);
  // Example: with size 1000, offset 900 and request 500, it skips 100. A negative request skips 0.
  const la_int64_t skipped = std::clamp<la_int64_t>(request, 0, source->size - source->offset);
  source->offset += skipped;
  return skipped;
}

std::string archive_error(archive* handle) {
  const char* text = archive_error_string(handle);
  return text != nullptr ? text : "unreadable archive";
}

// The current member's bytes, failing past `limit`.
std::expected<std::string, std::string> read_member(archive* handle, std::size_t limit) {
  std::string bytes;
  std::array<char, 16 << 10> chunk{};
  while (true) {
    const la_ssize_t got = archive_read_data(handle, chunk.data(), chunk.size());
    if (got < 0) {
      return std::unexpected(archive_error(handle));
    }
    if (got == 0) {
      return bytes;
    }
    // Checked before appending, so a member exactly `limit` bytes long passes. Example: limit 64,
    // 60 bytes held, 10 more read → error.
    if (bytes.size() + static_cast<std::size_t>(got) > limit) {
      return std::unexpected("larger than " + std::to_string(limit) + " bytes");
    }
    bytes.append(chunk.data(), static_cast<std::size_t>(got));
  }
}

std::string_view trimmed(std::string_view text) {
  // An all-whitespace input gives an empty view.
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Only the name is ASCII-lowercased and compared with "version", so "VERSION" matches but "Version
// " with a space before the colon does not.
bool is_version_field(std::string_view name) {
  constexpr std::string_view kVersion = "version";
  return name.size() == kVersion.size() &&
         std::equal(name.begin(), name.end(), kVersion.begin(),
                    [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; });
}

// The Version field of the control file's first paragraph; field names ignore case.
std::expected<std::string, std::string> version_field(std::string_view control) {
  std::size_t at = 0;
  while (at < control.size()) {
    auto end = control.find('\n', at);
    if (end == std::string_view::npos) {
      end = control.size();
    }
    const auto line = control.substr(at, end - at);
    at = end + 1;
    // A blank line ends the first paragraph, and fields after it are never looked at.
    if (trimmed(line).empty()) {
      break;
    }
    const auto colon = line.find(':');
    // Continuation lines (leading space or tab) and lines without a colon are skipped. front() has
    // a character to read because a line that is non-empty after trimming is non-empty.
    if (line.front() == ' ' || line.front() == '\t' || colon == std::string_view::npos ||
        !is_version_field(line.substr(0, colon))) {
      continue;
    }
    const auto value = trimmed(line.substr(colon + 1));
    // An empty Version value stops the scan, and the call returns the no-Version error.
    if (value.empty()) {
      break;
    }
    return std::string(value);
  }
  return std::unexpected("the update package's control file has no Version field");
}

// "control", "./control", ".//./control", "/control": every spelling tar extracts to the same file.
bool names_control_file(std::string_view name) {
  // relative_path drops a leading root, so "/control" matches. lexically_normal removes "." parts
  // and repeated slashes.
  const auto normal = std::filesystem::path(name).relative_path().lexically_normal();
  return normal == "control" || normal == "control/";
}

// tar rewrites or skips a member named with "..", so which file it would write is not guessed here.
bool climbs(std::string_view name) {
  const std::filesystem::path path(name);
  return std::any_of(path.begin(), path.end(),
                     [](const std::filesystem::path& part) { return part == ".."; });
}

std::expected<std::string, std::string> control_file_version(const std::string& control_archive) {
  ArchiveReader reader(archive_read_new());
  if (!reader) {
    return std::unexpected("cannot read the update package: out of memory");
  }
  archive_read_support_format_tar(reader.get());
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_filter_xz(reader.get());
  archive_read_support_filter_zstd(reader.get());
  auto unreadable = [&] {
    return std::unexpected("the update package's control archive cannot be read: " + archive_error(reader.get()));
  };
  // Reads straight from control_archive's buffer, which the caller's string keeps alive for this
  // whole function.
  if (archive_read_open_memory(reader.get(), control_archive.data(), control_archive.size()) != ARCHIVE_OK) {
    return unreadable();
  }
  // tar extracts every member in turn, so of two that name the control file dpkg reads the last;
  // the version read here must be the one dpkg installs, hence one control file only.
  std::optional<std::string> control;
  archive_entry* entry = nullptr;
  while (true) {
    const int next = archive_read_next_header(reader.get(), &entry);
    if (next == ARCHIVE_EOF) {
      break;
    }
    if (next != ARCHIVE_OK) {
      return unreadable();
    }
    const char* pathname = archive_entry_pathname(entry);
    const std::string name = pathname != nullptr ? pathname : "";
    const bool is_control = names_control_file(name);
    // A duplicate is refused at its header, before any of its bytes are read.
    if (is_control && control) {
      return std::unexpected("the update package's control archive holds more than one control file");
    }
    const bool is_link =
        archive_entry_filetype(entry) == AE_IFLNK || archive_entry_hardlink(entry) != nullptr;
    // A control entry that is a directory, a symlink or a hard link is refused.
    if (is_control && (archive_entry_filetype(entry) != AE_IFREG || is_link)) {
      return std::unexpected("the update package's control file is not a plain file");
    }
    // A later member written through a link (d -> ., then d/control) replaces the control file
    // under a name that does not spell it.
    if (is_link) {
      return std::unexpected("the update package's control archive holds a link ('" + name + "')");
    }
    // A name such as "a/../control" has already matched as the control file, and is refused here.
    if (climbs(name)) {
      return std::unexpected(
          "the update package's control archive holds a member named with '..' ('" + name + "')");
    }
    if (!is_control) {
      continue;
    }
    // Only the control member's data is read. The loop's next header call skips the data of all
    // other members.
    auto bytes = read_member(reader.get(), kMaxControlFileBytes);
    if (!bytes) {
      return std::unexpected("the update package's control file cannot be read: " + bytes.error());
    }
    control = std::move(*bytes);
  }
  if (!control) {
    return std::unexpected("the update package has no control file");
  }
  return version_field(*control);
}

}  // namespace

std::expected<std::string, std::string> read_debian_package_version(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    return std::unexpected("cannot read the update package: " + os_error_text(errno));
  }
  // Heap-allocated to keep the 64 KiB buffer off the stack. It is declared before reader, so it
  // outlives the handle that points at it.
  auto source = std::make_unique<PositionedSource>();
  source->fd = fd;
  source->size = info.st_size;

  ArchiveReader reader(archive_read_new());
  if (!reader) {
    return std::unexpected("cannot read the update package: out of memory");
  }
  // Only the ar format is enabled for the outer file.
  archive_read_support_format_ar(reader.get());
  auto not_debian = [](const std::string& why) {
    return std::unexpected("the update package is not a Debian package: " + why);
  };
  // No open or close callback is given, so the descriptor is neither opened nor closed here.
  if (archive_read_open2(reader.get(), source.get(), nullptr, read_positioned, skip_positioned, nullptr) !=
      ARCHIVE_OK) {
    return not_debian(archive_error(reader.get()));
  }
  // dpkg's order: the format member, then the control archive, then the data archive.
  archive_entry* entry = nullptr;
  auto next_member = [&]() -> std::expected<std::string, std::string> {
    const int next = archive_read_next_header(reader.get(), &entry);
    if (next == ARCHIVE_EOF) {
      return std::unexpected("it ends before its control archive");
    }
    if (next != ARCHIVE_OK) {
      return std::unexpected(archive_error(reader.get()));
    }
    return std::string(archive_entry_pathname(entry) != nullptr ? archive_entry_pathname(entry) : "");
  };

  auto first = next_member();
  if (!first) {
    return not_debian(first.error());
  }
  // Must match exactly: a package whose first member has any other name is refused.
  if (*first != "debian-binary") {
    return not_debian("its first member is '" + *first + "', not 'debian-binary'");
  }
  auto format = read_member(reader.get(), kMaxFormatBytes);
  if (!format) {
    return not_debian("its format member: " + format.error());
  }
  // "2.0\n" passes because only the prefix is tested. "1.0" or an empty member fails.
  if (!format->starts_with("2.")) {
    return not_debian("its format is '" + std::string(trimmed(*format)) + "', not 2.x");
  }

  auto second = next_member();
  if (!second) {
    return not_debian(second.error());
  }
  constexpr std::array<std::string_view, 4> kControlArchives{"control.tar", "control.tar.gz", "control.tar.xz",
                                                             "control.tar.zst"};
  // Exact names only: "control.tar.bz2" is refused.
  if (std::find(kControlArchives.begin(), kControlArchives.end(), *second) == kControlArchives.end()) {
    return not_debian("its second member is '" + *second + "', not the control archive");
  }
  auto control_archive = read_member(reader.get(), kMaxControlArchiveBytes);
  if (!control_archive) {
    return std::unexpected("the update package's control archive cannot be read: " + control_archive.error());
  }
  // A second control archive, in any compression, would leave which one dpkg reads to its parser.
  while (true) {
    // Only headers are read here. skip_positioned passes over each member's data, the data archive
    // included.
    const int next = archive_read_next_header(reader.get(), &entry);
    if (next == ARCHIVE_EOF) {
      break;
    }
    if (next != ARCHIVE_OK) {
      return not_debian(archive_error(reader.get()));
    }
    const std::string_view name = archive_entry_pathname(entry) != nullptr ? archive_entry_pathname(entry) : "";
    if (name.starts_with("control.tar")) {
      return not_debian("it holds more than one control archive ('" + *second + "', then '" + std::string(name) +
                        "')");
    }
  }
  // The version comes solely from the single control archive already read.
  return control_file_version(*control_archive);
}

}  // namespace brivex_studio_lib::updater
