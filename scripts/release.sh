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
#   --skip-build package what BUILD_DIR already holds instead of building it first; refused when
#                BUILD_DIR would build anything for the package (its settings or sources changed
#                since)
#   CMAKE_ARGS   passed to the configure step; the maker's own are required:
#                -DBRIVEX_UPDATE_ENDPOINT=https://HOST/app/latest.json, -DBRIVEX_UPDATE_PUBKEY=...
#                (base64 of the minisign public-key file) and -DBRIVEX_API_BASE=https://...
#
# The configure step always sets CMAKE_BUILD_TYPE=Release and BRIVEX_DEVELOPMENT_BUILD=OFF,
# whatever BUILD_DIR's cache held. Nothing is built or signed while the folder's settings are a
# development build's: the development update endpoint (whatever its spelling; a host that is not
# plain ASCII is refused outright) or key (whatever its encoding), or a station service that is not
# https; nor is a package whose executable would load the development page.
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
  # After the caller's arguments, so that neither they nor the folder's cache can override them.
  cmake -S "$root" -B "$build_dir" -G Ninja "${cmake_args[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DBRIVEX_DEVELOPMENT_BUILD=OFF -DBRIVEX_BUILD_TESTS=OFF -DBRIVEX_BUILD_BENCH=OFF >/dev/null
fi
cache="$build_dir/CMakeCache.txt"
cached() { sed -n "s/^$1:[A-Z]*=//p" "$cache" 2>/dev/null | head -n 1 || true; }
version="$(cached CMAKE_PROJECT_VERSION)"
[ -n "$version" ] || fail "no configured build in $build_dir"

problems=()
build_type="$(cached CMAKE_BUILD_TYPE)"
[ "$build_type" = Release ] ||
  problems+=("$build_dir is configured as CMAKE_BUILD_TYPE '$build_type', not Release")
case "$(cached BRIVEX_DEVELOPMENT_BUILD | tr '[:lower:]' '[:upper:]')" in
  ""|OFF|0|NO|N|FALSE) ;;
  *) problems+=("$build_dir is configured as a development build (BRIVEX_DEVELOPMENT_BUILD=ON)") ;;
esac
api_base="$(cached BRIVEX_API_BASE)"
[[ "$api_base" == https://* ]] ||
  problems+=("BRIVEX_API_BASE must be the station service's https address, not '$api_base' (-DBRIVEX_API_BASE=https://...)")
development_endpoint="$(cached BRIVEX_DEVELOPMENT_UPDATE_ENDPOINT)"
development_pubkey="$(cached BRIVEX_DEVELOPMENT_UPDATE_PUBKEY)"
if [ -z "$development_endpoint" ] || [ -z "$development_pubkey" ]; then
  problems+=("$build_dir does not name the development update endpoint and key: configure it again (without --skip-build)")
fi
# Compared by what they mean, not by their text: another spelling of the development endpoint
# asks the same host, and another encoding of the development key trusts the same key.
development_settings_in() {  # endpoint, development endpoint, key, development key
  python3 - "$@" <<'PYTHON'
import base64, binascii, ipaddress, posixpath, re, sys, urllib.parse

def address(url):
    """Scheme, host, port and path: where the updater's request goes."""
    try:
        parts = urllib.parse.urlsplit(url.strip())
        port = parts.port
    except ValueError:
        return None
    port = port or {"https": 443, "http": 80}.get(parts.scheme)
    # The HTTP client drops dot segments; servers read %-escapes, repeated and trailing slashes alike.
    path = posixpath.normpath(re.sub("/+", "/", "/" + urllib.parse.unquote(parts.path)))
    return parts.scheme, (parts.hostname or "").rstrip("."), port, path

def plain_host(url):
    """Whether the HTTP client asks the host as written: it %-decodes and IDNA-maps any other
    character, so another text could still be the development host."""
    try:
        parts = urllib.parse.urlsplit(url.strip())
    except ValueError:
        return False
    host = parts.hostname or ""
    if re.fullmatch(r"[A-Za-z0-9.-]+", host):
        return True
    # An [IPv6] address is never mapped to a name, so it cannot stand for the development host.
    try:
        ipaddress.IPv6Address(host)
    except ValueError:
        return False
    return "[" in parts.netloc

def base64_bytes(text):
    text = re.sub(r"\s", "", text)
    try:
        return base64.b64decode(text + "=" * (-len(text) % 4), validate=True)
    except (binascii.Error, ValueError):
        return None

def key_of(value):
    """Key id and key of a minisign public key given as base64 of its file or of its key line."""
    key = base64_bytes(value)
    if key is not None and len(key) != 42:
        lines = [line.strip() for line in key.decode("utf-8", "replace").splitlines()]
        lines = [line for line in lines if line and not line.startswith("untrusted comment:")]
        key = base64_bytes(lines[0]) if len(lines) == 1 else None
    if key is None or len(key) != 42 or key[:2] != b"Ed":
        return None
    return key[2:10], key[10:]

endpoint, development_endpoint, pubkey, development_pubkey = sys.argv[1:]
found = []
if not plain_host(endpoint):
    found.append("host-not-plain")
elif address(endpoint) == address(development_endpoint):
    found.append("endpoint")
development_key, key = key_of(development_pubkey), key_of(pubkey)
if development_key is None:
    sys.exit("release: the development update key in the cache is not a minisign public key")
if key is None:
    found.append("unreadable-key")
elif key[0] == development_key[0] or key[1] == development_key[1]:
    found.append("key")
print(" ".join(found))
PYTHON
}
if [ -n "$development_endpoint" ] && [ -n "$development_pubkey" ]; then
  found=" $(development_settings_in "$(cached BRIVEX_UPDATE_ENDPOINT)" "$development_endpoint" \
    "$(cached BRIVEX_UPDATE_PUBKEY)" "$development_pubkey") " || fail "nothing was built or signed"
  [[ "$found" != *" host-not-plain "* ]] ||
    problems+=("BRIVEX_UPDATE_ENDPOINT's host must be only ASCII letters, digits, hyphens and dots (an international name in its xn-- form) or an [IPv6] address: the updater's HTTP client decodes or maps any other character, so such a host may be the development one; not '$(cached BRIVEX_UPDATE_ENDPOINT)'")
  [[ "$found" != *" endpoint "* ]] ||
    problems+=("BRIVEX_UPDATE_ENDPOINT is the development endpoint $development_endpoint: pass the maker's (-DBRIVEX_UPDATE_ENDPOINT=https://HOST/app/latest.json)")
  [[ "$found" != *" key "* ]] ||
    problems+=("BRIVEX_UPDATE_PUBKEY is the development key: pass the maker's (-DBRIVEX_UPDATE_PUBKEY=base64 of its minisign public-key file)")
  [[ "$found" != *" unreadable-key "* ]] ||
    problems+=("BRIVEX_UPDATE_PUBKEY is not a minisign public key: pass the maker's (-DBRIVEX_UPDATE_PUBKEY=base64 of its minisign public-key file)")
fi
if [ "${#problems[@]}" -gt 0 ]; then
  printf 'release: %s\n' "${problems[@]}" >&2
  fail "nothing was built or signed"
fi

if [ "$skip_build" -eq 0 ]; then
  cmake --build "$build_dir" --target brivex_deb
else
  # The cache holds the settings as last configured; a package built before they (or the sources)
  # changed still has the old ones, and most of them cannot be read back out of it.
  ninja="$(cached CMAKE_MAKE_PROGRAM)"
  ninja="${ninja:-ninja}"
  [ -f "$build_dir/build.ninja" ] ||
    fail "$build_dir has no build.ninja to tell whether its package is current (run without --skip-build); nothing was built or signed"
  # Its own regeneration first, as any build does. A dry run then always reports the re-check of
  # the globbed sources as work and stops there, unless build.ninja is named by its absolute path.
  regenerated="$("$ninja" -C "$build_dir" build.ninja 2>&1)" ||
    { printf '%s\n' "$regenerated" >&2; fail "cannot bring $build_dir/build.ninja up to date; nothing was built or signed"; }
  pending="$("$ninja" -C "$build_dir" -f "$(realpath "$build_dir/build.ninja")" -n brivex_deb 2>&1)" ||
    { printf '%s\n' "$pending" >&2; fail "cannot tell whether $build_dir is current; nothing was built or signed"; }
  if ! grep -qx "ninja: no work to do." <<<"$pending"; then
    echo "release: $build_dir is not current: its package was built before its settings or sources changed (build it with cmake --build $build_dir --target brivex_deb, or run without --skip-build)" >&2
    fail "nothing was built or signed"
  fi
fi
package="$(find "$build_dir/packaging" -maxdepth 1 -name "brivex-studio_${version}_*.deb" 2>/dev/null | head -n 1)"
[ -n "$package" ] || fail "no package brivex-studio $version in $build_dir/packaging (build the brivex_deb target)"
[ "$(dpkg-deb -f "$package" Version)" = "$version" ] || fail "$package is not version $version"
# The settings above are the cache's; a package built before they changed still has the old ones.
executable="$(mktemp)"
trap 'rm -f "$executable"' EXIT
dpkg-deb --fsys-tarfile "$package" | tar -xOf - ./usr/bin/briVex >"$executable" ||
  fail "cannot read usr/bin/briVex from $package"
check_not_built_with() {  # text, what it is
  if grep -q -F -e "$1" "$executable"; then
    fail "$package was built with $2: rebuild it (without --skip-build)"
  fi
}
check_not_built_with "http://127.0.0.1:1420/" "the development page address http://127.0.0.1:1420/"
check_not_built_with "$development_endpoint" "the development update endpoint"
check_not_built_with "$development_pubkey" "the development update key"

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
