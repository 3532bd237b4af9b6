#pragma once

// Debian packages made by dpkg-deb itself, and packages put together with tar and ar for the
// shapes dpkg-deb refuses to build.

#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "minisign_cli.hpp"

namespace brivex_updater_test {

inline std::string control_text(const std::string& version) {
  return "Package: brivex-studio\nVersion: " + version +
         "\nArchitecture: amd64\nMaintainer: briVex tests <tests@brivex.invalid>\nDescription: test package\n";
}

// The bytes of a package brivex-studio of `version` made in `folder` by dpkg-deb, its archives
// compressed with `compression` ("gzip", "xz", "zstd" or "none"), holding `files` (path, bytes).
inline std::expected<std::string, std::string> build_debian_package(
    const std::filesystem::path& folder, const std::string& version, const std::string& compression = "xz",
    const std::vector<std::pair<std::string, std::string>>& files = {{"usr/share/brivex-test/payload", "payload"}}) {
  const auto tree = folder / ("tree-" + version + "-" + compression);
  std::filesystem::remove_all(tree);
  std::filesystem::create_directories(tree / "DEBIAN");
  write_bytes(tree / "DEBIAN/control", control_text(version));
  for (const auto& [path, bytes] : files) {
    std::filesystem::create_directories((tree / path).parent_path());
    write_bytes(tree / path, bytes);
  }
  const auto package = folder / ("brivex-studio_" + version + "_" + compression + ".deb");
  auto status = brivex_test::run_program(
      {"dpkg-deb", "--root-owner-group", "-Z" + compression, "--build", tree.string(), package.string()});
  if (!status || *status != 0) {
    return std::unexpected("dpkg-deb --build failed" + (status ? std::string() : ": " + status.error()));
  }
  return read_bytes(package);
}

// "control.tar.gz" holding `control` as ./control, made by tar in `folder`.
inline std::expected<std::string, std::string> control_archive(const std::filesystem::path& folder,
                                                               const std::string& control) {
  const auto tree = folder / "control-tree";
  std::filesystem::remove_all(tree);
  std::filesystem::create_directories(tree);
  write_bytes(tree / "control", control);
  const auto archive = folder / "control.tar.gz";
  std::filesystem::remove(archive);
  auto status = brivex_test::run_program({"tar", "-czf", archive.string(), "-C", tree.string(), "./control"});
  if (!status || *status != 0) {
    return std::unexpected("tar -czf failed" + (status ? std::string() : ": " + status.error()));
  }
  return read_bytes(archive);
}

// An ar archive of `members` (name, bytes) in that order, made by ar in `folder`. Appended one by
// one, so a name may appear more than once.
inline std::expected<std::string, std::string> ar_archive(
    const std::filesystem::path& folder, const std::vector<std::pair<std::string, std::string>>& members) {
  const auto parts = folder / "ar-members";
  std::filesystem::remove_all(parts);
  std::filesystem::create_directories(parts);
  const auto archive = folder / "assembled.deb";
  std::filesystem::remove(archive);
  std::vector<std::string> argv{"ar", "qc", archive.string()};
  for (std::size_t i = 0; i < members.size(); ++i) {
    const auto& [name, bytes] = members[i];
    const auto part = parts / std::to_string(i) / name;
    std::filesystem::create_directories(part.parent_path());
    write_bytes(part, bytes);
    argv.push_back(part.string());
  }
  auto status = brivex_test::run_program(argv);
  if (!status || *status != 0) {
    return std::unexpected("ar qc failed" + (status ? std::string() : ": " + status.error()));
  }
  return read_bytes(archive);
}

// A member of a tar archive made by `tar_archive`: a file of `bytes`, or a link to `link_target`
// when that is not empty, symbolic unless `hard_link`, stored under `name` exactly as written.
struct TarMember {
  std::string name;
  std::string bytes;
  std::string link_target = {};
  bool hard_link = false;
};

// A gzip-compressed tar archive of `members` in that order, made by GNU tar in `folder`: each is
// appended on its own with its name rewritten, so names may repeat and keep any spelling
// ("./control", ".//./control", "/control").
inline std::expected<std::string, std::string> tar_archive(const std::filesystem::path& folder,
                                                           const std::vector<TarMember>& members) {
  const auto parts = folder / "tar-members";
  std::filesystem::remove_all(parts);
  const auto archive = folder / "assembled.tar";
  std::filesystem::remove(archive);
  std::filesystem::remove(folder / "assembled.tar.gz");
  auto run = [](const std::vector<std::string>& argv) -> std::expected<void, std::string> {
    auto status = brivex_test::run_program(argv);
    if (!status || *status != 0) {
      return std::unexpected(argv[0] + " failed" +
                             (status ? std::string() : ": " + status.error()));
    }
    return {};
  };
  for (std::size_t i = 0; i < members.size(); ++i) {
    const auto& member = members[i];
    const auto part = parts / std::to_string(i);
    std::filesystem::create_directories(part);
    if (member.hard_link) {
      // tar stores a hard link only for a file it has already archived in the same run, so the
      // pair goes to a scratch archive that then loses the file and keeps the link alone.
      write_bytes(part / "target", "");
      std::filesystem::create_hard_link(part / "target", part / "member");
      const auto scratch = part / "pair.tar";
      for (const auto& argv : std::vector<std::vector<std::string>>{
               {"tar", "-P", "-cf", scratch.string(), "-C", part.string(), "--transform",
                "s,^\\./target$," + member.link_target + ",", "--transform",
                "s,^\\./member$," + member.name + ",rSH", "./target", "./member"},
               {"tar", "-P", "--delete", "--occurrence=1", "-f", scratch.string(),
                member.link_target},
               {"tar", "-P", "-Af", archive.string(), scratch.string()}}) {
        if (auto ran = run(argv); !ran) {
          return std::unexpected(ran.error());
        }
      }
      continue;
    }
    if (member.link_target.empty()) {
      write_bytes(part / "member", member.bytes);
    } else {
      std::filesystem::create_symlink(member.link_target, part / "member");
    }
    // Names only, not link targets; -P keeps a leading "/".
    auto status = brivex_test::run_program({"tar", "-P", i == 0 ? "-cf" : "-rf", archive.string(), "-C",
                                            part.string(), "--transform", "s,^.*$," + member.name + ",rSH",
                                            "./member"});
    if (!status || *status != 0) {
      return std::unexpected("tar failed" + (status ? std::string() : ": " + status.error()));
    }
  }
  auto status = brivex_test::run_program({"gzip", "-n", archive.string()});
  if (!status || *status != 0) {
    return std::unexpected("gzip failed" + (status ? std::string() : ": " + status.error()));
  }
  return read_bytes(folder / "assembled.tar.gz");
}

}  // namespace brivex_updater_test
