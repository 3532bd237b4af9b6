// The Debian package as an operator gets it: its fields and files, then installed on this machine
// by the updater's own path (a signed download handed to dpkg -i), started under Xvfb, and
// removed again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "https_test_server.hpp"
#include "minisign_cli.hpp"
#include "updater/installation.hpp"
#include "updater/updater.hpp"
#include "window_test_process.hpp"
#include "window_test_x11.hpp"

namespace {

using namespace std::chrono_literals;
namespace updater = brivex_studio_lib::updater;

// Path of the built package, fixed at compile time; every dpkg-deb call and the served download
// read this same file.
const std::filesystem::path kDeb = BRIVEX_DEB_FILE;
constexpr const char* kPackage = "brivex-studio";

// Standard output of a shell command and its exit status.
std::pair<std::string, int> run(const std::string& command) {
  // Output is read to the end before pclose, so a command that writes more than the pipe holds
  // cannot block on a reader that stopped.
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {out, -1};
  char chunk[4096];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
  // pclose returns the wait status, so the exit code is only taken when the shell exited normally;
  // a signal, like a failed popen, gives -1.
  const int status = pclose(pipe);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

std::string field(const std::string& name) {
  // dpkg-deb -f prints one control field of the package; on a nonzero status the failure is
  // recorded with the field's name, and whatever text came back is still returned.
  auto [value, status] = run("dpkg-deb -f '" + kDeb.string() + "' " + name);
  EXPECT_EQ(status, 0) << name;
  while (!value.empty() && value.back() == '\n') value.pop_back();
  // Trailing newlines are stripped so the value compares to a bare string, e.g. "0.2.1\n" becomes
  // "0.2.1".
  return value;
}

std::string installed_status() {
  // Prints only the Status field, e.g. "install ok installed"; stderr is discarded, so the
  // caller's checks read stdout only.
  return run(std::string("dpkg-query -W -f='${Status}' ") + kPackage + " 2>/dev/null").first;
}

// Absolute paths, used three ways: matched in the package listing, checked present after
// installing and checked absent after purging.
const std::vector<std::string> kFiles = {
    "/usr/bin/briVex",
    "/usr/share/applications/com.brivex.studio.desktop",
    "/usr/share/metainfo/com.brivex.studio.metainfo.xml",
    "/usr/share/icons/hicolor/32x32/apps/com.brivex.studio.png",
    "/usr/share/icons/hicolor/128x128/apps/com.brivex.studio.png",
    "/usr/share/icons/hicolor/128x128@2/apps/com.brivex.studio.png",
};

TEST(DebianPackage, DeclaresItsFilesAndTheLibrariesTheExecutableUses) {
  EXPECT_EQ(field("Package"), kPackage);
  EXPECT_EQ(field("Version"), "0.2.1");
  auto architecture = run("dpkg --print-architecture").first;
  // Cuts from just after the last non-newline character: "amd64\n" keeps its five characters; an
  // all-newline or empty text gives npos + 1 == 0 and is cleared.
  architecture.erase(architecture.find_last_not_of('\n') + 1);
  EXPECT_EQ(field("Architecture"), architecture);
  // Computed from the executable, so each library it links appears with its package.
  const auto depends = field("Depends");
  for (const char* library : {"libwebkit2gtk-4.1-0", "libgtk-3-0", "libasound2", "libmp3lame0",
                              "libsodium23", "libcurl4", "libsecret-1-0", "libc6"}) {
    EXPECT_NE(depends.find(library), std::string::npos) << library << " missing from " << depends;
  }
  // open_folder starts xdg-open, which no linked library pulls in.
  EXPECT_NE(depends.find("xdg-utils"), std::string::npos) << depends;
  const auto listing = run("dpkg-deb -c '" + kDeb.string() + "'").first;
  for (const auto& file : kFiles) {
    // dpkg-deb -c ends each entry with " ./path"; matching the leading " ." and the trailing
    // newline requires the whole path, so a longer name that starts with it does not count.
    EXPECT_NE(listing.find(" ." + file + "\n"), std::string::npos) << file << " missing:\n"
                                                                    << listing;
  }
  // Only checks that some entry is a root-owned file with mode 755, not which file it is.
  EXPECT_NE(listing.find("-rwxr-xr-x root/root"), std::string::npos) << listing;
}

// Purges the package when the test ends, whatever happened in between.
struct PurgeAtEnd {
  // The destructor runs however the test leaves its scope, including an ASSERT that returns early;
  // output and exit status are discarded.
  ~PurgeAtEnd() { run(std::string("dpkg --purge ") + kPackage + " >/dev/null 2>&1"); }
};

TEST(DebianPackage, InstallsThroughTheUpdaterStartsAndIsRemovedCleanly) {
  if (::getuid() != 0) GTEST_SKIP() << "installing a package into this machine needs root";
  // Skipping here keeps the purge at the end from removing an installation this test did not make.
  if (installed_status().starts_with("install ok")) {
    GTEST_SKIP() << kPackage << " is already installed here; the test leaves it alone";
  }
  brivex_updater_test::TempFolder folder;
  auto server = brivex_test::HttpsTestServer::start();
  ASSERT_TRUE(server) << server.error();
  auto keys = brivex_updater_test::MinisignKeyPair::generate(folder.path() / "keys");
  ASSERT_TRUE(keys) << keys.error();
  // Stored relative to the server root; the update URL below adds the leading slash to the same
  // text.
  const auto served = "releases/" + kDeb.filename().string();
  server->put(served, brivex_updater_test::read_bytes(kDeb));
  // Signed as the release script signs it.
  auto signature = keys->sign(server->root() / served, false,
                              brivex_updater_test::release_comment(
                                  "0.2.1", updater::platform_keys(updater::InstallKind::Debian).front(), kDeb));
  // The signature is base64-encoded below and becomes the update's signature field.
  ASSERT_TRUE(signature) << signature.error();

  updater::UpdaterSettings settings;
  settings.endpoints = {server->https_url("/app/latest.json")};
  settings.pubkey = keys->settings_pubkey();
  updater::UpdaterOptions options;
  options.ca_bundle = server->ca_bundle();
  // Older than the update's 0.2.1, which the update info below also names as its current version.
  options.current_version = "0.2.0";
  // The running program stands for an installed older release of the package.
  std::filesystem::create_directories(folder.path() / "dpkg-info");
  brivex_updater_test::write_bytes(folder.path() / "briVex", "older");
  brivex_updater_test::write_bytes(folder.path() / "dpkg-info" / "brivex-studio.list",
                                   (folder.path() / "briVex").string() + "\n");
  // AppImage facts are cleared so only the executable and the dpkg info folder describe the
  // installation.
  options.installation.appimage.reset();
  options.installation.executable = folder.path() / "briVex";
  options.installation.dpkg_info_dir = folder.path() / "dpkg-info";
  // Root already: dpkg itself, without the administrator prompt.
  options.debian_install_command = {"/usr/bin/dpkg", "-i"};
  // Positional fields: the new version, the running version, two unset optionals, the Debian
  // target, the download URL and the base64 signature.
  const updater::UpdateInfo update{"0.2.1", "0.2.0", std::nullopt, std::nullopt,
                                   "linux-x86_64-deb", server->https_url("/" + served),
                                   brivex_updater_test::base64(*signature)};

  // Created only after every skip and setup assertion, so the purge runs only once the test is
  // about to install.
  PurgeAtEnd purge;
  auto installed = updater::download_and_install(settings, options, update);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(installed_status(), "install ok installed");
  for (const auto& file : kFiles) EXPECT_TRUE(std::filesystem::exists(file)) << file;
  // The installed executable is now recognised as the package's, so it would take -deb updates.
  updater::InstallationFacts facts;
  facts.executable = "/usr/bin/briVex";
  // Only the executable is set here; the other facts keep their defaults.
  EXPECT_EQ(updater::detect_install_kind(facts), updater::InstallKind::Debian);

  {
    // These objects live in this block so the display, the private home and the child are gone
    // before the purge below.
    window_test::X11Display x11;
    ASSERT_TRUE(x11.ok()) << "no X display";
    window_test::PrivateHome home;
    window_test::ChildOptions start;
    start.argv = {"/usr/bin/briVex"};
    start.set_env = home.env();
    start.capture_stderr = true;
    window_test::ChildProcess app(start);
    // Waits up to 30 seconds for a window with this title; on failure the child's captured stderr
    // is shown.
    const auto window = x11.wait_for_window("briVex", 30s);
    ASSERT_TRUE(window.has_value()) << "the installed briVex opened no window: " << app.drain();
    EXPECT_EQ(x11.size(*window), std::make_pair(420, 525));
    x11.request_close(*window);
    // A normal close request must end the program with exit code 0 within 15 seconds.
    EXPECT_EQ(app.wait(15s), 0);
  }

  // Purged here with its output kept, so a failed removal shows dpkg's log; the destructor's purge
  // afterwards ignores its result.
  auto [log, removed] = run(std::string("dpkg --purge ") + kPackage + " 2>&1");
  EXPECT_EQ(removed, 0) << log;
  const auto after = installed_status();
  // After a purge dpkg-query may print nothing or a status ending in " not-installed"; either
  // passes.
  EXPECT_TRUE(after.empty() || after.ends_with(" not-installed")) << after;
  for (const auto& file : kFiles) EXPECT_FALSE(std::filesystem::exists(file)) << file << " left behind";
}

}  // namespace
