#!/usr/bin/env bash
# Makes a release: builds the Debian package, signs it with minisign and writes the release
# manifest latest.json, ready to be served at /app/latest.json of the update host.
#
#   scripts/release.sh --key SECRET_KEY --base-url https://HOST/PATH [--out DIR]
#                      [--build-dir DIR] [--notes TEXT] [--skip-build] [-- CMAKE_ARGS...]
#
#   --key        the minisign secret key (kept outside the repository; minisign asks for its
#                password when it has one)
#   --base-url   the https address the package will be served under; its URL in the manifest
#                is BASE_URL/<package file name>
#   --out        where the package, its .minisig and latest.json go (default: BUILD_DIR/release)
#   --build-dir  the build folder (default: build-release)
#   --notes      the release notes (default: "briVex VERSION")
#   --skip-build package what BUILD_DIR already holds instead of building it first
#   CMAKE_ARGS   passed to the configure step, e.g. -DBRIVEX_UPDATE_ENDPOINT=... and
#                -DBRIVEX_UPDATE_PUBKEY=... for the maker's host and key
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

fail() { echo "release: $*" >&2; exit 1; }

key="" base_url="" out="" build_dir="$root/build-release" notes="" skip_build=0
cmake_args=()
while [ "$#" -gt 0 ]; do
  case "$1" in
    --key) key="${2:-}"; shift 2 ;;
    --base-url) base_url="${2:-}"; shift 2 ;;
    --out) out="${2:-}"; shift 2 ;;
    --build-dir) build_dir="${2:-}"; shift 2 ;;
    --notes) notes="${2:-}"; shift 2 ;;
    --skip-build) skip_build=1; shift ;;
    --) shift; cmake_args=("$@"); break ;;
    *) fail "unknown argument: $1 (see the usage at the top of $0)" ;;
  esac
done
[ -n "$key" ] || fail "--key SECRET_KEY is required"
[ -f "$key" ] || fail "no secret key at $key"
key="$(realpath "$key")"
case "$key/" in
  "$root"/*) fail "the secret key must live outside the repository, not at $key" ;;
esac
[[ "$base_url" =~ ^https://[^[:space:]\"]+$ ]] || fail "--base-url must be one https address, not '$base_url'"
base_url="${base_url%/}"
command -v minisign >/dev/null || fail "minisign is not installed"

if [ "$skip_build" -eq 0 ]; then
  cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIVEX_BUILD_TESTS=OFF \
    -DBRIVEX_BUILD_BENCH=OFF "${cmake_args[@]}" >/dev/null
  cmake --build "$build_dir" --target brivex_deb
fi
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt" 2>/dev/null || true)"
[ -n "$version" ] || fail "no configured build in $build_dir"
package="$(find "$build_dir/packaging" -maxdepth 1 -name "brivex-studio_${version}_*.deb" 2>/dev/null | head -n 1)"
[ -n "$package" ] || fail "no package brivex-studio $version in $build_dir/packaging (build the brivex_deb target)"
[ "$(dpkg-deb -f "$package" Version)" = "$version" ] || fail "$package is not version $version"

# The release manifest names processors as the updater does.
case "$(dpkg-deb -f "$package" Architecture)" in
  amd64) processor=x86_64 ;;
  arm64) processor=aarch64 ;;
  i386) processor=i686 ;;
  armhf) processor=armv7 ;;
  *) fail "no release-manifest name for the architecture of $package" ;;
esac

out="${out:-$build_dir/release}"
mkdir -p "$out"
name="$(basename "$package")"
cp "$package" "$out/$name.tmp"
mv "$out/$name.tmp" "$out/$name"
rm -f "$out/$name.minisig"
minisign -S -s "$key" -m "$out/$name" -x "$out/$name.minisig" \
  -t "briVex $version linux-$processor-deb $name" >/dev/null ||
  fail "minisign could not sign $out/$name"

python3 - "$out" "$name" "$version" "${notes:-briVex $version}" "$base_url/$name" \
  "linux-$processor-deb" <<'PYTHON'
import base64, datetime, json, os, sys

out, name, version, notes, url, target = sys.argv[1:]
with open(os.path.join(out, name + ".minisig"), "rb") as signature_file:
    signature = base64.b64encode(signature_file.read()).decode("ascii")
manifest = {
    "version": version,
    "notes": notes,
    "pub_date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
    "platforms": {target: {"url": url, "signature": signature}},
}
temporary = os.path.join(out, "latest.json.tmp")
with open(temporary, "w", encoding="utf-8") as manifest_file:
    json.dump(manifest, manifest_file, indent=2)
    manifest_file.write("\n")
os.replace(temporary, os.path.join(out, "latest.json"))
PYTHON
echo "release $version: $out/$name, $out/$name.minisig, $out/latest.json"
