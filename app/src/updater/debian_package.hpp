#pragma once

#include <expected>
#include <string>

namespace brivex_studio_lib::updater {

// The `Version` field of the control file of the Debian package held by the open file `fd`: the
// ar archive's "debian-binary" member first, then "control.tar" (plain, or compressed with gzip,
// xz or zstd) and its "control" file. The file is read from offset 0 with positioned reads, so
// its offset is left alone. Anything else is an error text.
std::expected<std::string, std::string> read_debian_package_version(int fd);

}  // namespace brivex_studio_lib::updater
