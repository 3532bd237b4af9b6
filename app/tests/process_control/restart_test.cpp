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

// Runs the probe with exactly `environment` and answers its exit status (-1 when it did not exit).
int run_probe(std::vector<std::string> environment) {
  std::string program = BRIVEX_RESTART_PROBE;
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

// After an AppImage update the file named by APPIMAGE holds the new release, while the running
// executable sits in the old image's mount: a restart must start the former.
TEST(ProcessRestart, StartsTheAppImageFileWhenThereIsOneElseTheExecutable) {
  TempFolder folder;
  const auto report = folder.path() / "report";
  const auto stand_in = folder.path() / "briVex.AppImage";
  {
    std::ofstream script(stand_in);
    script << "#!/bin/sh\nprintf 'appimage %s %s\\n' \"$0\" \"$APPIMAGE\" >> "
              "\"$BRIVEX_RESTART_REPORT\"\n";
  }
  ::chmod(stand_in.c_str(), 0755);
  const std::string probe = BRIVEX_RESTART_PROBE;
  const auto missing = folder.path() / "gone.AppImage";

  struct Case {
    const char* what;
    std::optional<std::string> appimage;
    int status;
    std::string report;
  };
  const Case cases[] = {
      {"under an AppImage", stand_in.string(), 0,
       "probe " + probe + "\nappimage " + stand_in.string() + " " + stand_in.string() + "\n"},
      {"no AppImage", std::nullopt, 0, "probe " + probe + "\nprobe " + probe + "\n"},
      {"APPIMAGE empty", std::string(), 0, "probe " + probe + "\nprobe " + probe + "\n"},
      {"the AppImage file is gone", missing.string(), 3,
       "probe " + probe + "\nfailed Failed to restart " + missing.string() +
           ": No such file or directory (os error 2)\n"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(report);
    std::vector<std::string> environment{"BRIVEX_RESTART_REPORT=" + report.string(),
                                         "PATH=/usr/bin:/bin"};
    if (c.appimage) environment.push_back("APPIMAGE=" + *c.appimage);
    EXPECT_EQ(run_probe(environment), c.status) << c.what;
    EXPECT_EQ(read_text(report), c.report) << c.what;
  }
}

}  // namespace
