#!/usr/bin/env bash
# Builds the Debian package brivex-studio from a finished build:
#
#   make-deb.sh EXECUTABLE ICON_FOLDER VERSION OUTPUT.deb
#
# EXECUTABLE is the built briVex, ICON_FOLDER the bundle icons (32x32.png, 128x128.png,
# 128x128@2x.png). The executable is stripped; the desktop entry and the AppStream metadata come
# from this folder; the icons go into the hicolor theme; the dependencies are computed from the
# executable by dpkg-shlibdeps.
set -euo pipefail
if [ "$#" -ne 4 ]; then
  echo "usage: $0 EXECUTABLE ICON_FOLDER VERSION OUTPUT.deb" >&2
  exit 2
fi
executable="$1"
icons="$2"
version="$3"
output="$4"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
package=brivex-studio
app_id=com.brivex.studio
maintainer="${BRIVEX_PACKAGE_MAINTAINER:-briVex <packages@brivex.invalid>}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# dpkg-shlibdeps expects the files under debian/<package>/ beside a debian/control.
root="$work/debian/$package"
install -d "$root/DEBIAN" "$root/usr/bin" "$root/usr/share/applications" "$root/usr/share/metainfo"
install -m 0755 "$executable" "$root/usr/bin/briVex"
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$root/usr/bin/briVex"
install -m 0644 "$here/$app_id.desktop" "$root/usr/share/applications/$app_id.desktop"
install -m 0644 "$here/$app_id.metainfo.xml" "$root/usr/share/metainfo/$app_id.metainfo.xml"
for entry in 32x32:32x32.png 128x128:128x128.png 128x128@2:128x128@2x.png; do
  size="${entry%%:*}"
  install -D -m 0644 "$icons/${entry#*:}" "$root/usr/share/icons/hicolor/$size/apps/$app_id.png"
done

printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$package" "$package" >"$work/debian/control"
depends="$(cd "$work" && dpkg-shlibdeps -O "debian/$package/usr/bin/briVex" | sed -n 's/^shlibs:Depends=//p')"
if [ -z "$depends" ]; then
  echo "dpkg-shlibdeps found no dependencies for $executable" >&2
  exit 1
fi

installed_size="$(du -k -s --apparent-size "$root" | cut -f1)"
cat >"$root/DEBIAN/control" <<CONTROL
Package: $package
Version: $version
Architecture: $(dpkg --print-architecture)
Maintainer: $maintainer
Installed-Size: $installed_size
Depends: $depends, xdg-utils
Recommends: pkexec
Section: sound
Priority: optional
Description: broadcasting studio for a small radio station
 briVex sends a live programme from an ALSA input to an Icecast server as an
 MP3 stream and records it to disk as split 32-bit float WAV files. It keeps
 the station's profile and schedule and updates itself from signed releases
 (pkexec asks for the administrator's consent to install an update).
CONTROL

mkdir -p "$(dirname "$output")"
dpkg-deb --root-owner-group -Zxz --build "$root" "$output.tmp" >/dev/null
mv "$output.tmp" "$output"
