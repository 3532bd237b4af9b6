// scripts/release.sh with a throw-away key: its manifest, served by the local HTTPS host, is
// offered by the updater's check and its package verified and handed over by download_and_install;
// a folder with a development build's settings is configured as a release or refused before
// anything is built or signed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "debian_package_maker.hpp"
#include "https_test_server.hpp"
#include "minisign_cli.hpp"
#include "updater/minisign.hpp"
#include "updater/updater.hpp"

namespace {

namespace updater = brivex_studio_lib::updater;
using brivex_updater_test::read_bytes;
using brivex_updater_test::TempFolder;
using brivex_updater_test::write_bytes;

// Compile-time settings of the build under test; the development endpoint and key are the values a
// release must never carry.
const std::string kSource = BRIVEX_SOURCE_DIR;
const std::string kVersion = BRIVEX_PROJECT_VERSION;
const std::string kDevelopmentEndpoint = BRIVEX_DEVELOPMENT_UPDATE_ENDPOINT;
const std::string kDevelopmentPubkey = BRIVEX_DEVELOPMENT_UPDATE_PUBKEY;
// Address the development shell loads; a released executable must not contain it.
const std::string kDevelopmentPage = "http://127.0.0.1:1420/";
// Hosts under .invalid, a top-level name reserved never to resolve, so nothing here reaches a real
// service.
const std::string kMakersEndpoint = "https://updates.example.invalid/app/latest.json";
const std::string kMakersApiBase = "https://api.example.invalid";

// Runs release.sh with `arguments` (already quoted); its combined output and exit status.
std::pair<std::string, int> release(const std::string& arguments) {
  std::string out;
  // stderr is merged into the pipe, so the script's refusal messages appear in the returned log.
  FILE* pipe = popen(("bash '" + kSource + "/scripts/release.sh' " + arguments + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return {out, -1};
  char chunk[4096];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
  const int status = pclose(pipe);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// Wraps a path in single quotes for the shell command line built by release().
std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// A CMake cache's entries, by name.
std::map<std::string, std::string> cache_of(const std::filesystem::path& folder) {
  std::map<std::string, std::string> entries;
  // Lines have the form NAME:TYPE=VALUE, e.g. "CMAKE_BUILD_TYPE:STRING=Release" gives the entry
  // "CMAKE_BUILD_TYPE" with value "Release"; the type is dropped.
  std::istringstream text(read_bytes(folder / "CMakeCache.txt"));
  std::string line;
  while (std::getline(text, line)) {
    // NAME:TYPE=VALUE; comments start with # or //.
    const auto colon = line.find(':');
    const auto equals = line.find('=');
    // A line whose '=' comes before its first ':', such as "A=b:c", is not an entry, since the
    // name would then hold part of the value.
    if (line.starts_with('#') || line.starts_with("//") || colon == std::string::npos ||
        equals == std::string::npos || equals < colon) {
      continue;
    }
    // emplace keeps the first value when a name repeats.
    entries.emplace(line.substr(0, colon), line.substr(equals + 1));
  }
  return entries;
}

// The packaged executable of the Debian package `package`.
std::string packaged_executable(const std::filesystem::path& package, const std::filesystem::path& scratch) {
  const auto tree = scratch / "unpacked";
  // Cleared first so files from an earlier extraction cannot be read as this package's.
  std::filesystem::remove_all(tree);
  auto status = brivex_test::run_program({"dpkg-deb", "-x", package.string(), tree.string()});
  EXPECT_TRUE(status && *status == 0) << "dpkg-deb -x " << package;
  // Returns the file's bytes, so callers can search it for embedded addresses and keys.
  return read_bytes(tree / "usr/bin/briVex");
}

// Standard padded base64, for re-encoding the development key as another text.
std::string from_base64(std::string_view text) {
  // Characters outside the alphabet, such as '=' padding and newlines, are skipped.
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    const auto value = kAlphabet.find(c);
    if (value == std::string_view::npos) continue;  // padding
    // Six bits per character are appended; once eight or more are pending the top byte is emitted.
    // "TWE=" gives 'M' after two characters (1238 >> 4) and 'a' after the third ((79236 >> 2) &
    // 0xff = 97), so "Ma".
    bits = (bits << 6) | static_cast<unsigned>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      // bits keeps growing and may wrap, but with count below 8 after the subtraction only its low
      // bits are read.
      out += static_cast<char>((bits >> count) & 0xff);
    }
  }
  return out;
}

// `url` with each character of its host written as `spelling` writes it.
std::string with_host_spelled(const std::string& url, std::string (*spelling)(char)) {
  const auto host = url.find("://") + 3;
  const auto path = url.find('/', host);
  std::string spelled = url.substr(0, host);
  for (auto i = host; i < path; ++i) spelled += spelling(url[i]);
  return spelled + url.substr(path);
}

// Upper-cases one character through unsigned char so bytes above 127 are passed to toupper in
// range.
std::string in_capitals(char c) {
  return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
}

// The HTTP client decodes %-escapes in a host and maps fullwidth letters to ASCII ones.
std::string dot_escaped(char c) { return c == '.' ? "%2E" : std::string(1, c); }

std::string in_fullwidth(char c) {
  // Only lowercase ASCII letters are replaced; 'b' becomes the bytes EF BD 82, and digits, dots
  // and hyphens stay as they are.
  if (c < 'a' || c > 'z') return std::string(1, c);
  return {'\xEF', '\xBD', static_cast<char>(0x81 + (c - 'a'))};  // UTF-8 of U+FF41 + (c - 'a')
}

// A build folder as release.sh finds it after building: its cache (the release's settings,
// changed by `cache`), a package whose executable holds `executable`, and a build.ninja with
// nothing left to build.
void make_build_folder(const std::filesystem::path& folder, const std::string& makers_pubkey,
                       const std::map<std::string, std::string>& cache = {},
                       const std::string& executable = "the release executable") {
  // The settings of a folder release.sh accepts; each case below changes one of them.
  std::map<std::string, std::string> entries{
      {"CMAKE_PROJECT_VERSION:STATIC", kVersion},
      {"CMAKE_BUILD_TYPE:STRING", "Release"},
      {"BRIVEX_DEVELOPMENT_BUILD:BOOL", "OFF"},
      {"BRIVEX_API_BASE:STRING", kMakersApiBase},
      {"BRIVEX_UPDATE_ENDPOINT:STRING", kMakersEndpoint},
      {"BRIVEX_UPDATE_PUBKEY:STRING", makers_pubkey},
      {"BRIVEX_DEVELOPMENT_UPDATE_ENDPOINT:INTERNAL", kDevelopmentEndpoint},
      {"BRIVEX_DEVELOPMENT_UPDATE_PUBKEY:INTERNAL", kDevelopmentPubkey},
  };
  // Entries in `cache` replace defaults of the same name or add new ones; an empty value, as one
  // case uses, keeps the name but blanks its value.
  for (const auto& [name, value] : cache) entries[name] = value;
  std::filesystem::create_directories(folder / "packaging");
  // A comment first line, as a real cache has, which cache_of skips.
  std::string text = "# This is the CMakeCache file.\n";
  // The map is ordered, so the cache lists its entries sorted by name.
  for (const auto& [name, value] : entries) text += name + "=" + value + "\n";
  write_bytes(folder / "CMakeCache.txt", text);
  // The package holds only the executable, whose text lets cases embed development values the
  // script must detect.
  auto package = brivex_updater_test::build_debian_package(folder / "made", kVersion, "xz",
                                                           {{"usr/bin/briVex", executable}});
  ASSERT_TRUE(package) << package.error();
  // Named as the build's packaging step names it, with the amd64 suffix the script looks for.
  write_bytes(folder / "packaging" / ("brivex-studio_" + kVersion + "_amd64.deb"), *package);
  // A phony target for the package means ninja finds nothing to rebuild, so --skip-build takes the
  // folder as current.
  write_bytes(folder / "build.ninja",
              "build build.ninja: phony\nbuild brivex_deb: phony packaging/brivex-studio_" + kVersion + "_amd64.deb\n");
}

TEST(Release, ItsManifestIsOfferedAndItsPackageVerifiedByTheUpdater) {
  TempFolder folder;
  auto keys = brivex_updater_test::MinisignKeyPair::generate(folder.path() / "keys");
  ASSERT_TRUE(keys) << keys.error();
  auto other_keys = brivex_updater_test::MinisignKeyPair::generate(folder.path() / "other");
  ASSERT_TRUE(other_keys) << other_keys.error();
  auto server = brivex_test::HttpsTestServer::start();
  ASSERT_TRUE(server) << server.error();
  const auto build = folder.path() / "build";
  // The build folder trusts `keys`, the same key release.sh is given below.
  make_build_folder(build, keys->settings_pubkey());
  const auto out = folder.path() / "out";

  // Notes with quotes and a newline check that the manifest escapes them as JSON strings.
  auto [log, status] = release("--skip-build --build-dir " + quoted(build) + " --key " +
                               quoted(keys->secret_file()) + " --base-url " +
                               server->https_url("/releases/") + " --out " + quoted(out) +
                               " --notes 'Notes with \"quotes\" and a line\nbreak'");
  ASSERT_EQ(status, 0) << log;
  const auto name = "brivex-studio_" + kVersion + "_amd64.deb";
  const auto built = read_bytes(build / "packaging" / name);
  // Byte comparison: the script copies the built package instead of building another.
  EXPECT_TRUE(read_bytes(out / name) == built) << "the released package is not the built one";
  ASSERT_TRUE(std::filesystem::exists(out / (name + ".minisig")));

  const auto manifest = nlohmann::json::parse(read_bytes(out / "latest.json"), nullptr, false);
  ASSERT_TRUE(manifest.is_object()) << read_bytes(out / "latest.json");
  EXPECT_EQ(manifest.value("version", ""), kVersion);
  EXPECT_EQ(manifest.value("notes", ""), "Notes with \"quotes\" and a line\nbreak");
  EXPECT_TRUE(std::regex_match(manifest.value("pub_date", ""),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
      << manifest.dump(2);
  ASSERT_TRUE(manifest.contains("platforms")) << manifest.dump(2);
  // Exactly one platform entry, the Debian one checked next.
  ASSERT_EQ(manifest["platforms"].size(), 1u) << manifest.dump(2);
  const auto& entry = manifest["platforms"]["linux-x86_64-deb"];
  EXPECT_EQ(entry.value("url", ""), server->https_url("/releases/" + name));
  // The manifest's signature is the base64 of the whole .minisig file written beside the package.
  EXPECT_EQ(entry.value("signature", ""),
            brivex_updater_test::base64(read_bytes(out / (name + ".minisig"))));

  // Published as the update host would: the manifest at /app/latest.json, the package beside.
  server->put("app/latest.json", read_bytes(out / "latest.json"));
  server->put("releases/" + name, read_bytes(out / name));

  updater::UpdaterSettings settings;
  settings.endpoints = {server->https_url("/app/latest.json")};
  settings.pubkey = keys->settings_pubkey();
  updater::UpdaterOptions options;
  options.ca_bundle = server->ca_bundle();
  // The check offers the release only if it is newer than this, which the assertion below
  // requires.
  options.current_version = "0.2.0";
  std::filesystem::create_directories(folder.path() / "dpkg-info");
  write_bytes(folder.path() / "briVex", "older");
  write_bytes(folder.path() / "dpkg-info" / "brivex-studio.list",
              (folder.path() / "briVex").string() + "\n");
  options.installation.appimage.reset();
  options.installation.executable = folder.path() / "briVex";
  options.installation.dpkg_info_dir = folder.path() / "dpkg-info";
  const auto installer = folder.path() / "installer";
  // A shell installer that copies its last argument, the downloaded package path, to "received"
  // beside itself, so the test sees what would have been installed.
  write_bytes(installer,
              "#!/bin/sh\nfor a in \"$@\"; do last=$a; done\ncat \"$last\" > \"$(dirname \"$0\")/received\"\n");
  ::chmod(installer.c_str(), 0700);
  options.debian_install_command = {installer.string(), "-i"};

  // The result distinguishes an error from an empty optional meaning no update; both assertions
  // are needed.
  auto offered = updater::check(settings, options);
  ASSERT_TRUE(offered) << offered.error();
  ASSERT_TRUE(offered->has_value()) << "the release was not offered to 0.2.0";
  const auto& update = **offered;
  EXPECT_EQ(update.version, kVersion);
  EXPECT_EQ(update.target, "linux-x86_64-deb");
  EXPECT_EQ(update.body, std::optional<std::string>("Notes with \"quotes\" and a line\nbreak"));

  auto installed = updater::download_and_install(settings, options, update);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_TRUE(read_bytes(folder.path() / "received") == built) << "the installer did not get the released package";

  // A build that trusts another key refuses the same release.
  std::filesystem::remove(folder.path() / "received");
  settings.pubkey = other_keys->settings_pubkey();
  auto refused = updater::download_and_install(settings, options, update);
  ASSERT_FALSE(refused);
  // Both key ids appear in the message, the signing key first and the trusted key second.
  EXPECT_EQ(refused.error(), "the update package was signed with key " + keys->key_id() +
                                 ", not with the update key " + other_keys->key_id());
  // A refused signature must stop before the installer runs.
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "received"));
}

TEST(Release, RefusesWhatWouldMakeABrokenRelease) {
  TempFolder folder;
  auto keys = brivex_updater_test::MinisignKeyPair::generate(folder.path() / "keys");
  ASSERT_TRUE(keys) << keys.error();
  const auto makers_pubkey = keys->settings_pubkey();
  std::filesystem::create_directories(folder.path() / "empty-build");
  const auto out = folder.path() / "out";
  const auto good = folder.path() / "good-build";
  make_build_folder(good, makers_pubkey);
  // Each fragment starts with a space so cases are made by plain concatenation.
  const std::string build = " --skip-build --build-dir " + quoted(good);
  const std::string key = " --key " + quoted(keys->secret_file());
  const std::string url = " --base-url https://updates.example.invalid/releases";
  const std::string to = " --out " + quoted(out);
  // A folder like `good` with one development setting.
  int folders = 0;
  // Each call makes a new folder build-1, build-2 and so on, so cases never share a folder.
  auto folder_with = [&](const std::map<std::string, std::string>& cache,
                         const std::string& executable = "the release executable") {
    const auto path = folder.path() / ("build-" + std::to_string(++folders));
    make_build_folder(path, makers_pubkey, cache, executable);
    return path;
  };
  const auto debug = folder_with({{"CMAKE_BUILD_TYPE:STRING", "RelWithDebInfo"}});
  const auto development = folder_with({{"BRIVEX_DEVELOPMENT_BUILD:BOOL", "ON"}});
  const auto http_api = folder_with({{"BRIVEX_API_BASE:STRING", "http://localhost:8787"}});
  const auto development_endpoint = folder_with({{"BRIVEX_UPDATE_ENDPOINT:STRING", kDevelopmentEndpoint}});
  const auto development_key = folder_with({{"BRIVEX_UPDATE_PUBKEY:STRING", kDevelopmentPubkey}});
  // The same endpoint and key spelled otherwise, each as the configure step accepts it.
  const auto development_file = from_base64(kDevelopmentPubkey);
  ASSERT_TRUE(development_file.ends_with("\n")) << development_file;
  // The comment names the key id; in lower case it is another text of the same key.
  std::string development_file_other_comment = development_file;
  // Lower-cases the rest of the first line after the "untrusted comment:" prefix, leaving the key
  // line unchanged.
  for (auto i = std::string_view("untrusted comment:").size(); development_file_other_comment[i] != '\n'; ++i) {
    auto& c = development_file_other_comment[i];
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // Asserted so the case really tests another text and not the same one.
  ASSERT_NE(development_file_other_comment, development_file);
  // Spellings of the development values: upper-case host, an explicit :443 port with a trailing
  // slash, the key file without its final newline, and a lower-case comment.
  const std::pair<std::string, std::string> other_spellings[] = {
      {"BRIVEX_UPDATE_ENDPOINT:STRING", with_host_spelled(kDevelopmentEndpoint, in_capitals)},
      {"BRIVEX_UPDATE_ENDPOINT:STRING",
       std::regex_replace(kDevelopmentEndpoint, std::regex("^(https://[^/]+)(/.*)$"), "$1:443$2/")},
      {"BRIVEX_UPDATE_PUBKEY:STRING",
       brivex_updater_test::base64(std::string_view(development_file).substr(0, development_file.size() - 1))},
      {"BRIVEX_UPDATE_PUBKEY:STRING", brivex_updater_test::base64(development_file_other_comment)},
  };
  std::vector<std::pair<std::string, std::filesystem::path>> spelled_otherwise;
  for (const auto& [name, value] : other_spellings) {
    if (name.starts_with("BRIVEX_UPDATE_PUBKEY")) {
      // Each key spelling must keep this length, as the failure message ties it to what configure
      // accepts, so the refusal tested is release.sh's own.
      ASSERT_EQ(value.size(), 152u) << "configure refuses " << value;
    }
    spelled_otherwise.emplace_back(value, folder_with({{name, value}}));
  }
  // Texts the HTTP client decodes or maps to the development host: refused for their characters alone.
  std::vector<std::pair<std::string, std::filesystem::path>> not_plain_hosts;
  for (auto spelling : {dot_escaped, in_fullwidth}) {
    const auto value = with_host_spelled(kDevelopmentEndpoint, spelling);
    // Each spelling must change the endpoint, or the case would repeat the plain development
    // endpoint case.
    ASSERT_NE(value, kDevelopmentEndpoint);
    not_plain_hosts.emplace_back(value, folder_with({{"BRIVEX_UPDATE_ENDPOINT:STRING", value}}));
  }
  const auto not_a_key =
      folder_with({{"BRIVEX_UPDATE_PUBKEY:STRING", brivex_updater_test::base64(std::string(113, 'k'))}});
  const auto no_build_ninja = folder_with({});
  // build.ninja removed so the script cannot tell whether the package is current.
  std::filesystem::remove(no_build_ninja / "build.ninja");
  // The development key entry is kept but emptied.
  const auto before_the_development_entries = folder_with({{"BRIVEX_DEVELOPMENT_UPDATE_PUBKEY:INTERNAL", ""}});
  // Settings changed in the cache after the package was built: the package still has the old ones.
  const auto stale_page = folder_with({}, "page " + kDevelopmentPage + " embedded");
  const auto stale_key = folder_with({}, "key " + kDevelopmentPubkey + " embedded");
  const auto stale_endpoint = folder_with({}, "endpoint " + kDevelopmentEndpoint + " embedded");
  auto skip_build = [&](const std::filesystem::path& path) { return " --skip-build --build-dir " + quoted(path); };
  auto package_in = [](const std::filesystem::path& path) {
    return (path / "packaging" / ("brivex-studio_" + kVersion + "_amd64.deb")).string();
  };
  struct Case {
    std::string what;
    std::string arguments;
    std::string error;
  };
  // Each case must fail, print its error text and write nothing; some texts end in "\n" so the
  // whole line must match.
  std::vector<Case> cases = {
      {"no key", build + url + to, "release: --key SECRET_KEY is required"},
      {"missing key", build + " --key " + quoted(folder.path() / "none.sec") + url + to,
       "release: no secret key at " + (folder.path() / "none.sec").string()},
      {"plain http", build + key + " --base-url http://updates.example.invalid" + to,
       "release: --base-url must be one https address, not 'http://updates.example.invalid'"},
      {"no build", skip_build(folder.path() / "empty-build") + key + url + to,
       "release: no configured build in " + (folder.path() / "empty-build").string()},
      {"key in the repository", build + " --key '" + kSource + "/README.md'" + url + to,
       "release: the secret key must live outside the repository, not at " +
           std::filesystem::canonical(kSource + "/README.md").string()},
      {"not a Release build", skip_build(debug) + key + url + to,
       "release: " + debug.string() + " is configured as CMAKE_BUILD_TYPE 'RelWithDebInfo', not Release\n"},
      {"a development build", skip_build(development) + key + url + to,
       "release: " + development.string() + " is configured as a development build (BRIVEX_DEVELOPMENT_BUILD=ON)\n"},
      {"an http station service", skip_build(http_api) + key + url + to,
       "release: BRIVEX_API_BASE must be the station service's https address, not 'http://localhost:8787'"},
      {"the development endpoint", skip_build(development_endpoint) + key + url + to,
       "release: BRIVEX_UPDATE_ENDPOINT is the development endpoint " + kDevelopmentEndpoint + ": pass the maker's"},
      {"the development key", skip_build(development_key) + key + url + to,
       "release: BRIVEX_UPDATE_PUBKEY is the development key: pass the maker's"},
      {"a folder that does not name the development settings", skip_build(before_the_development_entries) + key +
                                                                   url + to,
       "release: " + before_the_development_entries.string() +
           " does not name the development update endpoint and key: configure it again"},
      {"a package built for the development page", skip_build(stale_page) + key + url + to,
       "release: " + package_in(stale_page) + " was built with the development page address " + kDevelopmentPage},
      {"a package built with the development key", skip_build(stale_key) + key + url + to,
       "release: " + package_in(stale_key) + " was built with the development update key: rebuild it"},
      {"a package built with the development endpoint", skip_build(stale_endpoint) + key + url + to,
       "release: " + package_in(stale_endpoint) + " was built with the development update endpoint: rebuild it"},
      {"a key that is not a minisign public key", skip_build(not_a_key) + key + url + to,
       "release: BRIVEX_UPDATE_PUBKEY is not a minisign public key: pass the maker's"},
      {"a folder without build.ninja", skip_build(no_build_ninja) + key + url + to,
       "release: " + no_build_ninja.string() + " has no build.ninja to tell whether its package is current"},
  };
  for (const auto& [value, path] : spelled_otherwise) {
    cases.push_back({"the development setting as " + value, skip_build(path) + key + url + to,
                     value.starts_with("https://")
                         ? "release: BRIVEX_UPDATE_ENDPOINT is the development endpoint " + kDevelopmentEndpoint
                         : "release: BRIVEX_UPDATE_PUBKEY is the development key: pass the maker's"});
  }
  for (const auto& [value, path] : not_plain_hosts) {
    cases.push_back({"the development endpoint as " + value, skip_build(path) + key + url + to,
                     "release: BRIVEX_UPDATE_ENDPOINT's host must be only ASCII letters, digits, hyphens and dots"});
  }
  // All cases share `out`, so each check also catches files left by any earlier case.
  for (const auto& c : cases) {
    auto [log, status] = release(c.arguments);
    EXPECT_NE(status, 0) << c.what;
    EXPECT_NE(log.find(c.error), std::string::npos) << c.what << ": " << log;
    EXPECT_FALSE(std::filesystem::exists(out / "latest.json")) << c.what;
    EXPECT_FALSE(std::filesystem::exists(out / ("brivex-studio_" + kVersion + "_amd64.deb.minisig"))) << c.what;
  }
  // The same arguments on the folder without a fault make the release.
  auto [log, status] = release(build + key + url + to);
  EXPECT_EQ(status, 0) << log;
  EXPECT_TRUE(std::filesystem::exists(out / "latest.json")) << log;
}

// The configure step itself, on a folder configured for development: it becomes a Release folder
// that is not a development build whatever its cache or the caller says, and the development
// update settings and an http station service are refused before anything is built.
TEST(Release, ConfiguresAReleaseAndRefusesTheDevelopmentSettingsBeforeBuilding) {
  TempFolder folder;
  auto keys = brivex_updater_test::MinisignKeyPair::generate(folder.path() / "keys");
  ASSERT_TRUE(keys) << keys.error();
  const auto build = folder.path() / "build";
  const auto out = folder.path() / "out";
  // A real configure of the sources as a Debug development build, without tests or benchmarks.
  auto configured = brivex_test::run_program(
      {BRIVEX_CMAKE_COMMAND, "-S", kSource, "-B", build.string(), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Debug",
       "-DBRIVEX_DEVELOPMENT_BUILD=ON", "-DBRIVEX_BUILD_TESTS=OFF", "-DBRIVEX_BUILD_BENCH=OFF"},
      folder.path() / "configure.log");
  ASSERT_TRUE(configured && *configured == 0) << read_bytes(folder.path() / "configure.log");
  ASSERT_EQ(cache_of(build)["BRIVEX_DEVELOPMENT_BUILD"], "ON");
  // No --skip-build here, so the script would build if its checks passed; the end of the test
  // checks that nothing was built.
  const std::string common = "--build-dir " + quoted(build) + " --key " + quoted(keys->secret_file()) +
                             " --base-url https://updates.example.invalid/releases --out " + quoted(out);

  // The defaults: the development update endpoint and key and the local http station service.
  auto [defaults_log, defaults_status] = release(common);
  EXPECT_NE(defaults_status, 0) << defaults_log;
  // Each refusal names the -D option to pass, and all are reported before the closing line.
  const std::string expected_lines[] = {
       "release: BRIVEX_API_BASE must be the station service's https address, not 'http://localhost:8787' "
        "(-DBRIVEX_API_BASE=https://...)\n",
        "release: BRIVEX_UPDATE_ENDPOINT is the development endpoint " + kDevelopmentEndpoint +
            ": pass the maker's (-DBRIVEX_UPDATE_ENDPOINT=https://HOST/app/latest.json)\n",
        "release: BRIVEX_UPDATE_PUBKEY is the development key: pass the maker's (-DBRIVEX_UPDATE_PUBKEY=base64 of "
        "its minisign public-key file)\n",
        "release: nothing was built or signed\n"};
  for (const auto& expected : expected_lines) {
    EXPECT_NE(defaults_log.find(expected), std::string::npos) << "missing: " << expected << "in:\n" << defaults_log;
  }
  // The cache is rewritten to a Release, non-development build even though the run was refused.
  auto cache = cache_of(build);
  EXPECT_EQ(cache["CMAKE_BUILD_TYPE"], "Release");
  EXPECT_EQ(cache["BRIVEX_DEVELOPMENT_BUILD"], "OFF");

  // The caller's own development settings are overridden the same way; only the http station
  // service remains to refuse.
  auto [log, status] = release(common + " -- -DCMAKE_BUILD_TYPE=Debug -DBRIVEX_DEVELOPMENT_BUILD=ON"
                                        " -DBRIVEX_UPDATE_ENDPOINT=" + kMakersEndpoint +
                               " -DBRIVEX_UPDATE_PUBKEY=" + keys->settings_pubkey());
  EXPECT_NE(status, 0) << log;
  EXPECT_NE(log.find("release: BRIVEX_API_BASE must be the station service's https address"), std::string::npos)
      << log;
  // With the maker's endpoint and key passed, no update setting is refused.
  EXPECT_EQ(log.find("BRIVEX_UPDATE_"), std::string::npos) << log;
  EXPECT_EQ(log.find("configured as"), std::string::npos) << log;
  cache = cache_of(build);
  EXPECT_EQ(cache["CMAKE_BUILD_TYPE"], "Release");
  EXPECT_EQ(cache["BRIVEX_DEVELOPMENT_BUILD"], "OFF");

  // Configured again with an https station service only, over a package of the earlier settings:
  // the folder's settings are a release's, but its package is not built from them.
  auto reconfigured = brivex_test::run_program(
      {BRIVEX_CMAKE_COMMAND, "-S", kSource, "-B", build.string(), "-DBRIVEX_API_BASE=" + kMakersApiBase},
      folder.path() / "configure.log");
  ASSERT_TRUE(reconfigured && *reconfigured == 0) << read_bytes(folder.path() / "configure.log");
  // A package whose executable still names the local http service, planted after reconfiguring so
  // its settings are newer.
  auto earlier = brivex_updater_test::build_debian_package(folder.path() / "made", kVersion, "xz",
                                                           {{"usr/bin/briVex", "built for http://localhost:8787"}});
  ASSERT_TRUE(earlier) << earlier.error();
  write_bytes(build / "packaging" / ("brivex-studio_" + kVersion + "_amd64.deb"), *earlier);
  // --skip-build makes the script judge the planted package instead of building one.
  auto [stale_log, stale_status] = release("--skip-build " + common);
  EXPECT_NE(stale_status, 0) << stale_log;
  EXPECT_NE(stale_log.find("release: " + build.string() +
                           " is not current: its package was built before its settings or sources changed"),
            std::string::npos)
      << stale_log;
  EXPECT_NE(stale_log.find("release: nothing was built or signed\n"), std::string::npos) << stale_log;

  // Neither the built executable nor the output folder may exist after any refusal.
  EXPECT_FALSE(std::filesystem::exists(build / "app" / "briVex")) << "the refused release was built";
  EXPECT_FALSE(std::filesystem::exists(out)) << "the refused release wrote " << out;
}

// scripts/test.sh makes a whole release from a folder first configured as a development build, and
// names its build folder and output here; other runs skip this.
TEST(Release, AReleaseFromAFolderConfiguredForDevelopmentHoldsNoDevelopmentSetting) {
  // Both variables are set only by the script that made the release.
  const char* build_dir = std::getenv("BRIVEX_RELEASE_CHECK_BUILD_DIR");
  const char* out_dir = std::getenv("BRIVEX_RELEASE_CHECK_OUT");
  if (build_dir == nullptr || out_dir == nullptr) {
    GTEST_SKIP() << "no release to check (scripts/test.sh makes one)";
  }
  const std::filesystem::path build = build_dir;
  const std::filesystem::path out = out_dir;
  auto cache = cache_of(build);
  EXPECT_EQ(cache["CMAKE_BUILD_TYPE"], "Release");
  EXPECT_EQ(cache["BRIVEX_DEVELOPMENT_BUILD"], "OFF");
  // The station service must be https in the released folder's cache.
  EXPECT_TRUE(cache["BRIVEX_API_BASE"].starts_with("https://")) << cache["BRIVEX_API_BASE"];

  const auto manifest = nlohmann::json::parse(read_bytes(out / "latest.json"), nullptr, false);
  ASSERT_TRUE(manifest.is_object()) << "no release manifest in " << out;
  EXPECT_EQ(manifest.value("version", ""), kVersion);
  const auto name = "brivex-studio_" + kVersion + "_amd64.deb";
  const auto package = out / name;
  ASSERT_TRUE(std::filesystem::exists(package)) << package;

  // Signed with the key the release build was given, which is also the key it trusts.
  auto pubkey = updater::parse_minisign_public_key(cache["BRIVEX_UPDATE_PUBKEY"]);
  ASSERT_TRUE(pubkey) << pubkey.error();
  auto signature = updater::parse_minisign_signature(
      manifest["platforms"]["linux-x86_64-deb"].value("signature", ""));
  ASSERT_TRUE(signature) << signature.error();
  {
    // Verified from an open descriptor; the file is closed before the result is checked so a
    // failed check cannot leave it open.
    FILE* file = std::fopen(package.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    auto verified = updater::verify_minisign(*pubkey, *signature, fileno(file));
    std::fclose(file);
    EXPECT_TRUE(verified) << verified.error();
  }

  TempFolder scratch;
  // Searched as raw bytes, so a development value anywhere in the executable is found.
  const auto executable = packaged_executable(package, scratch.path());
  ASSERT_FALSE(executable.empty());
  EXPECT_EQ(executable.find(kDevelopmentPage), std::string::npos) << "the release loads the development page";
  EXPECT_EQ(executable.find(kDevelopmentEndpoint), std::string::npos) << "the release asks the development endpoint";
  EXPECT_EQ(executable.find(kDevelopmentPubkey), std::string::npos) << "the release trusts the development key";
  EXPECT_NE(executable.find(cache["BRIVEX_UPDATE_ENDPOINT"]), std::string::npos) << "not the maker's endpoint";
  EXPECT_NE(executable.find(cache["BRIVEX_UPDATE_PUBKEY"]), std::string::npos) << "not the maker's key";

  // The folder is current, so it is released again without building; with its interface settings
  // newer than the interface built from them, it is not.
  auto keys = brivex_updater_test::MinisignKeyPair::generate(scratch.path() / "keys");
  ASSERT_TRUE(keys) << keys.error();
  const std::string skip_build = "--skip-build --build-dir " + quoted(build) + " --key " +
                                 quoted(keys->secret_file()) + " --base-url https://updates.example.invalid/releases";
  // Same folder, new output folder: a current folder is released without building.
  auto [log, status] = release(skip_build + " --out " + quoted(scratch.path() / "again"));
  EXPECT_EQ(status, 0) << log;
  EXPECT_TRUE(std::filesystem::exists(scratch.path() / "again" / "latest.json")) << log;
  const auto settings = build / "app/src/shell/ui-settings.txt";
  ASSERT_TRUE(std::filesystem::exists(settings));
  const auto built_from = std::filesystem::last_write_time(settings);
  // Setting the time to now makes the settings newer than the interface built from them.
  std::filesystem::last_write_time(settings, std::filesystem::file_time_type::clock::now());
  auto [stale_log, stale_status] = release(skip_build + " --out " + quoted(scratch.path() / "stale"));
  // Restored right after the run and before any check, so the folder reads as current again.
  std::filesystem::last_write_time(settings, built_from);  // current again for whoever reads it next
  EXPECT_NE(stale_status, 0) << stale_log;
  EXPECT_NE(stale_log.find("release: " + build.string() + " is not current"), std::string::npos) << stale_log;
  // A refused run must not create its output folder.
  EXPECT_FALSE(std::filesystem::exists(scratch.path() / "stale")) << stale_log;
}

}  // namespace
