// Every test X server compiles its keymap into a folder of its own. The servers of tests in
// private network namespaces all take the lowest display numbers, and a server writes its keymap
// to /var/lib/xkb/server-DISPLAY.xkm; in one shared folder, servers starting together overwrote
// each other's file and died before they had a display.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kSource = BRIVEX_SOURCE_DIR;
const std::string kKeymaps = "/var/lib/xkb";
// A loaded machine starts an X server slowly.
constexpr int kStartTimeoutMs = 30'000;

std::string mount_namespace(pid_t pid) {
  std::error_code ignored;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/ns/mnt", ignored);
}

// The file system type mounted at the keymap folder in the process's own view; empty when the
// folder is no mount point there.
std::string keymap_folder_type(pid_t pid) {
  std::ifstream mounts("/proc/" + std::to_string(pid) + "/mountinfo");
  std::string type;
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    std::vector<std::string> field;
    for (std::string word; fields >> word;) field.push_back(word);
    if (field.size() < 5 || field[4] != kKeymaps) continue;
    for (std::size_t i = 6; i + 1 < field.size(); ++i) {
      if (field[i] == "-") type = field[i + 1];  // the last mount there is the one in effect
    }
  }
  return type;
}

// An X server started the way a window test file starts its own: in private network and mount
// namespaces, through the shared start script.
class IsolatedServer {
 public:
  IsolatedServer() {
    int ends[2];
    if (::pipe(ends) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(ends[1], 3);
      const std::string isolate = kSource + "/tests/interface/e2e/run-isolated.sh";
      const std::string xvfb = kSource + "/tests/support/xvfb.sh";
      ::execlp("bash", "bash", isolate.c_str(), "bash", xvfb.c_str(), "-displayfd", "3", "-screen",
               "0", "640x480x24", "-nolisten", "tcp", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(ends[1]);
    display_pipe_ = ends[0];
  }
  IsolatedServer(const IsolatedServer&) = delete;
  IsolatedServer& operator=(const IsolatedServer&) = delete;
  ~IsolatedServer() {
    if (display_pipe_ >= 0) ::close(display_pipe_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // The display number the server reports once it is ready; empty when it ended first.
  std::string display() {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd ready{display_pipe_, POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      char chunk[32];
      const ssize_t got = ::read(display_pipe_, chunk, sizeof chunk);
      if (got <= 0) break;
      text.append(chunk, static_cast<std::size_t>(got));
    }
    return text.substr(0, text.find('\n'));
  }

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int display_pipe_ = -1;
};

bool can_isolate() {
  const std::string probe =
      "bash " + kSource + "/tests/interface/e2e/run-isolated.sh true >/dev/null 2>&1";
  return std::system(probe.c_str()) == 0;
}

// Run as a wrapper's command, which is its server's sibling: prints that server's file system
// type at the keymap folder and its mount namespace.
constexpr const char* kSiblingServerProbe = R"probe(
# Builtins alone for every process: a loaded machine runs thousands, and a fork each is slow.
for process in /proc/[0-9]*; do
  { read -r name < "$process/comm"; } 2>/dev/null || continue
  [ "$name" = Xvfb ] || continue
  { read -r -a stat < "$process/stat"; } 2>/dev/null || continue
  [ "${stat[3]}" = "$PPID" ] || continue
  type=$(awk '$5 == "/var/lib/xkb" { for (i = 7; i < NF; i++) if ($i == "-") t = $(i + 1) }
              END { print t }' "$process/mountinfo")
  echo "$type $(readlink "$process/ns/mnt")"
done
)probe";

std::string wrapper_server_view(const std::string& wrapper) {
  const std::filesystem::path probe =
      std::filesystem::temp_directory_path() / ("xvfb-keymap-probe-" + std::to_string(::getpid()));
  std::ofstream(probe) << kSiblingServerProbe;
  const std::string command = wrapper + " bash " + probe.string();
  std::unique_ptr<FILE, int (*)(FILE*)> output(::popen(command.c_str(), "r"), ::pclose);
  std::string text;
  char chunk[256];
  while (output && std::fgets(chunk, sizeof chunk, output.get()) != nullptr) text += chunk;
  output.reset();
  std::filesystem::remove(probe);
  return text;
}

TEST(XvfbKeymaps, ServersInPrivateNetworksStartTogetherEachWithItsOwnFolder) {
  if (!can_isolate()) GTEST_SKIP() << "private network and mount namespaces are not permitted here";
  // Started at once, as CTest starts the window test files.
  IsolatedServer first;
  IsolatedServer second;
  const std::string first_display = first.display();
  const std::string second_display = second.display();
  ASSERT_FALSE(first_display.empty()) << "the first server ended before it had a display";
  ASSERT_FALSE(second_display.empty()) << "the second server ended before it had a display";
  std::cout << "displays :" << first_display << " and :" << second_display << "\n";

  EXPECT_EQ(keymap_folder_type(first.pid()), "tmpfs");
  EXPECT_EQ(keymap_folder_type(second.pid()), "tmpfs");
  const std::string ours = mount_namespace(::getpid());
  EXPECT_NE(mount_namespace(first.pid()), ours);
  EXPECT_NE(mount_namespace(second.pid()), ours);
  EXPECT_NE(mount_namespace(first.pid()), mount_namespace(second.pid()));
  EXPECT_EQ(keymap_folder_type(::getpid()), "") << "the test's own folder is left as it is";
}

TEST(XvfbKeymaps, TheWrappersServersHaveTheirOwnFolder) {
  // Without namespaces only a plain user's server gets here, and it writes to /tmp instead.
  if (!can_isolate()) GTEST_SKIP() << "private mount namespaces are not permitted here";
  const std::string ours = mount_namespace(::getpid());
  for (const std::string& wrapper : {"bash " + kSource + "/tests/window/run_under_xvfb.sh",
                                    "bash " + kSource + "/tests/support/with-keyring.sh --display"}) {
    SCOPED_TRACE(wrapper);
    const std::string view = wrapper_server_view(wrapper);
    std::istringstream fields(view);
    std::string type;
    std::string space;
    fields >> type >> space;
    EXPECT_EQ(type, "tmpfs") << view;
    EXPECT_NE(space, "") << view;
    EXPECT_NE(space, ours) << view;
  }
}

}  // namespace
