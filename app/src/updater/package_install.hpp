#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace brivex_studio_lib::updater {

// Replaces the AppImage at `target` (symlinks followed) with the contents of the open, already
// verified file `package_fd`: written to a new file in the same folder, fsynced, given the old
// file's mode, then renamed over the old one in one step. On failure the old file is untouched.
std::expected<void, std::string> install_appimage(int package_fd, const std::filesystem::path& target);

// Runs `command` (/usr/bin/pkexec /usr/bin/dpkg -i for the updater) with the package path as its
// last argument, without a shell, and waits for it. The program must be named by its absolute path;
// PATH is never searched. A non-zero exit fails with the exit status in the text.
std::expected<void, std::string> install_debian(const std::filesystem::path& package,
                                                const std::vector<std::string>& command);

}  // namespace brivex_studio_lib::updater
