#pragma once

#include <expected>
#include <string>

namespace brivex_studio_lib::updater {

// The `Version` field of the control file of the Debian package held by the open file `fd`: the
// ar archive's "debian-binary" member first, then "control.tar" (plain, or compressed with gzip,
// xz or zstd) and its "control" file. A package with a second control archive, or a control
// archive with a second member naming the control file however spelt, a link or a name with "..",
// is refused: dpkg might read another than this one. The file is read from offset 0 with
// positioned reads, so its offset is left alone. Anything else is an error text.
std::expected<std::string, std::string> read_debian_package_version(int fd);

}  // namespace brivex_studio_lib::updater
