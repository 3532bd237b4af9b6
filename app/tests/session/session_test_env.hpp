#pragma once

// Helpers for the persistence tests: a private configuration home per test, and a process
// with no way to reach a D-Bus session bus (so no secret service).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace brivex_test {

inline std::filesystem::path make_temp_folder(const char* stem) {
  std::string pattern = (std::filesystem::temp_directory_path() / stem).string() + ".XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  return pattern;
}

// XDG_CONFIG_HOME pointing at a fresh folder for the lifetime of the object.
class ConfigHome {
 public:
  ConfigHome() : root_(make_temp_folder("brivex-session")) {
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) previous_ = old;
    ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
  }
  ConfigHome(const ConfigHome&) = delete;
  ConfigHome& operator=(const ConfigHome&) = delete;
  ~ConfigHome() {
    if (previous_) {
      ::setenv("XDG_CONFIG_HOME", previous_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
    std::error_code ignored;
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(root_, ignored);
  }

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path folder() const { return root_ / "com.brivex.studio"; }
  std::filesystem::path file(const std::string& name) const { return folder() / name; }

 private:
  std::filesystem::path root_;
  std::optional<std::string> previous_;
};

// Leaves the process without a session bus address, without an X display to autolaunch one
// from, and with a runtime folder that holds no bus socket.
inline void disconnect_session_bus(const std::filesystem::path& runtime_folder) {
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("DISPLAY");
  ::setenv("XDG_RUNTIME_DIR", runtime_folder.c_str(), 1);
}

class NoSessionBus : public ::testing::Environment {
 public:
  void SetUp() override {
    runtime_ = make_temp_folder("brivex-runtime");
    disconnect_session_bus(runtime_);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(runtime_, ignored);
  }

 private:
  std::filesystem::path runtime_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

}  // namespace brivex_test
