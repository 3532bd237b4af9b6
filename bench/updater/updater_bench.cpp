// Prints the median wall time of: verifying a 50 MiB package ("ED" and legacy "Ed" signatures),
// one update check over local HTTPS, and downloading, verifying and installing the 50 MiB
// package as an AppImage.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <cstring>
#include <random>
#include <vector>

#include "https_test_server.hpp"
#include "minisign_cli.hpp"
#include "updater/minisign.hpp"
#include "updater/updater.hpp"

namespace {

using namespace brivex_studio_lib::updater;
using brivex_updater_test::base64;

// 50 << 20 is 52,428,800 bytes, or 50 MiB; it is a multiple of 8, so the 8-byte fill loop below
// writes every byte.
constexpr std::size_t kPackageBytes = 50u << 20;

// Runs body `runs` times and returns the middle of the sorted times, at index runs/2 (10 of 20, 1
// of 3); the first failed run ends the process with status 1.
double median_ms(int runs, const std::function<bool()>& body) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    if (!body()) {
      std::fprintf(stderr, "run failed\n");
      std::exit(1);
    }
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main() {
  brivex_updater_test::TempFolder folder;
  auto keys = brivex_updater_test::MinisignKeyPair::generate(folder.path() / "keys");
  auto server = brivex_test::HttpsTestServer::start();
  if (!keys || !server) {
    std::fprintf(stderr, "setup failed: %s\n", keys ? server.error().c_str() : keys.error().c_str());
    return 1;
  }
  std::string package(kPackageBytes, '\0');
  // A fixed seed gives the same package content on every run of the benchmark.
  std::mt19937_64 generator(7);
  for (std::size_t i = 0; i + 8 <= package.size(); i += 8) {
    auto word = generator();
    std::memcpy(package.data() + i, &word, 8);
  }
  server->put("releases/briVex.AppImage", package);
  auto package_path = server->root() / "releases" / "briVex.AppImage";
  auto key = parse_minisign_public_key(keys->settings_pubkey());

  // false times the prehashed ED signature and true the legacy Ed form, each verified five times
  // through one open descriptor.
  for (bool legacy : {false, true}) {
    auto signature_text = keys->sign(package_path, legacy);
    auto signature = parse_minisign_signature(*signature_text);
    int fd = ::open(package_path.c_str(), O_RDONLY | O_CLOEXEC);
    double ms = median_ms(5, [&] { return verify_minisign(*key, *signature, fd).has_value(); });
    ::close(fd);
    // Throughput is 50 MiB divided by the median in seconds; for example, 250 ms gives 200 MiB/s.
    std::printf("verify 50 MiB, %s form: %.1f ms (%.0f MiB/s)\n", legacy ? "legacy Ed" : "prehashed ED", ms,
                50.0 / (ms / 1000.0));
  }

  // This signature carries a release comment naming the version and platform, and it is the one
  // the manifest below publishes, base64-encoded.
  auto signature = keys->sign(package_path, false,
                              brivex_updater_test::release_comment("0.3.0", "linux-x86_64-appimage", package_path));
  // The manifest's platform key is the same string as in the signature comment, and its url points
  // at the package put on the server above.
  server->put("app/latest.json",
              "{\"version\":\"0.3.0\",\"notes\":\"n\",\"pub_date\":\"2026-12-01T00:00:00Z\",\"platforms\":{"
              "\"linux-x86_64-appimage\":{\"url\":\"" +
                  server->https_url("/releases/briVex.AppImage") + "\",\"signature\":\"" + base64(*signature) +
                  "\"}}}");
  UpdaterSettings settings;
  settings.endpoints = {server->https_url("/app/latest.json")};
  settings.pubkey = keys->settings_pubkey();
  UpdaterOptions options;
  options.ca_bundle = server->ca_bundle();
  options.installation.appimage = folder.path() / "briVex.AppImage";
  // The install path starts as a three-byte file, so each install writes over an existing
  // AppImage.
  brivex_updater_test::write_bytes(*options.installation.appimage, "old");
  // Run from the image's mount, as the AppImage runtime starts it.
  options.installation.appdir = folder.path() / ".mount_briVex";
  options.installation.executable = *options.installation.appdir / "briVex";
  std::filesystem::create_directories(*options.installation.appdir);
  brivex_updater_test::write_bytes(options.installation.executable, "mounted");

  std::optional<UpdateInfo> update;
  // A run counts as a success only when check returns an update, so a no-update answer also ends
  // the process; update keeps the last one found for the install timing.
  double check_ms = median_ms(20, [&] {
    auto found = check(settings, options);
    if (found && *found) {
      update = **found;
    }
    return found && *found;
  });
  std::printf("check over local HTTPS (new TLS connection each): %.1f ms\n", check_ms);
  // Each of the three runs downloads, verifies and installs the full package again, using the
  // update found by the check loop.
  double install_ms = median_ms(3, [&] { return download_and_install(settings, options, *update).has_value(); });
  std::printf("download + verify + install 50 MiB AppImage over local HTTPS: %.0f ms\n", install_ms);
  return 0;
}
