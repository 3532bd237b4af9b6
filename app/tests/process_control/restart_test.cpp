#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

class TempFolder {
 public:
  TempFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "brivex-restart-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Runs `program` with exactly `environment` and answers its exit status (-1 when it did not exit).
int run_probe(std::string program, std::vector<std::string> environment) {
  char* const argv[] = {program.data(), nullptr};
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t child = 0;
  if (::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

void write_script(const std::filesystem::path& path, const std::string& line) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\nprintf " << line << " >> \"$BRIVEX_RESTART_REPORT\"\n";
  ::chmod(path.c_str(), 0755);
}

// After an AppImage update the file named by APPIMAGE holds the new release, while the running
// executable sits in the old image's mount: a restart must start the former. APPIMAGE and APPDIR
// are also inherited from any AppImage program that started this one; then the other program's
// file is not ours, and the restart starts our own executable.
TEST(ProcessRestart, StartsTheAppImageOnlyWhenRunningFromItsMount) {
  TempFolder folder;
  const auto report = folder.path() / "report";
  const std::string probe = BRIVEX_RESTART_PROBE;

  // This program's image and the mount its runtime made of it, holding a copy of the probe.
  const auto own_image = folder.path() / "Applications" / "briVex.AppImage";
  write_script(own_image, "'appimage %s %s\\n' \"$0\" \"$APPIMAGE\"");
  const auto mount = folder.path() / "tmp" / ".mount_briVex";
  const auto mounted = mount / "usr" / "bin" / "briVex";
  std::filesystem::create_directories(mounted.parent_path());
  std::filesystem::copy_file(probe, mounted);
  // Another program's image and mount, whose runtime set the variables this process inherited.
  const auto other_image = folder.path() / "Applications" / "Terminal.AppImage";
  write_script(other_image, "'other %s\\n' \"$0\"");
  const auto other_mount = folder.path() / "tmp" / ".mount_Terminal";
  std::filesystem::create_directories(other_mount);
  const auto unrunnable = folder.path() / "Applications" / "unrunnable.AppImage";
  std::ofstream(unrunnable) << "not a program";
  ::chmod(unrunnable.c_str(), 0644);
  const auto missing = folder.path() / "gone.AppImage";

  struct Case {
    const char* what;
    std::string program;
    std::optional<std::string> appimage;
    std::optional<std::string> appdir;
    int status;
    std::string report;
  };
  const auto twice = [](const std::string& program) {
    return "probe " + program + "\nprobe " + program + "\n";
  };
  const Case cases[] = {
      {"running from its AppImage", mounted.string(), own_image.string(), mount.string(), 0,
       "probe " + mounted.string() + "\nappimage " + own_image.string() + " " + own_image.string() +
           "\n"},
      {"no AppImage", probe, std::nullopt, std::nullopt, 0, twice(probe)},
      {"APPIMAGE empty", probe, std::string(), std::nullopt, 0, twice(probe)},
      {"another program's APPIMAGE inherited without APPDIR", probe, other_image.string(),
       std::nullopt, 0, twice(probe)},
      {"another program's APPIMAGE and APPDIR inherited", probe, other_image.string(),
       other_mount.string(), 0, twice(probe)},
      {"another program's variables, run from our own mount", mounted.string(),
       other_image.string(), other_mount.string(), 0, twice(mounted.string())},
      {"APPIMAGE names no file", mounted.string(), missing.string(), mount.string(), 0,
       twice(mounted.string())},
      {"the AppImage file cannot be started", mounted.string(), unrunnable.string(), mount.string(),
       3,
       "probe " + mounted.string() + "\nfailed Failed to restart " + unrunnable.string() +
           ": Permission denied (os error 13)\n"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(report);
    std::vector<std::string> environment{"BRIVEX_RESTART_REPORT=" + report.string(),
                                         "PATH=/usr/bin:/bin"};
    if (c.appimage) environment.push_back("APPIMAGE=" + *c.appimage);
    if (c.appdir) environment.push_back("APPDIR=" + *c.appdir);
    EXPECT_EQ(run_probe(c.program, environment), c.status) << c.what;
    EXPECT_EQ(read_text(report), c.report) << c.what;
  }
}

}  // namespace
