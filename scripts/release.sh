#!/usr/bin/env bash
# Publishes a release for the self-updater: the installation archive, its minisign signature
# and the release manifest "latest.json" that the update server serves.
#
# Usage: scripts/release.sh --version X.Y.Z --key SECRET_KEY --url BASE_URL --out DIR
#                           [--prefix INSTALLED_FOLDER] [--notes-file FILE] [--target NAME]
#   --version     the release's semantic version; it goes into the signature's trusted
#                 comment ("version:X.Y.Z"), which the updater requires
#   --key         the minisign secret key (minisign asks for its password, if it has one)
#   --url         the https:// address under which DIR's files will be served
#   --out         where the package, its .minisig and latest.json are written
#   --prefix      a folder made by `cmake --install`; without it the release preset is built
#                 with ASHVELINS_VERSION=X.Y.Z in build/release-publish and installed into a
#                 temporary folder
#   --notes-file  release notes (UTF-8 text) for the manifest; none by default
#   --target      the manifest's platform key (default: linux-<machine>, e.g. linux-x86_64)
#   --test-build  for tests only: packs a build with test-only options (which is otherwise
#                 refused), and then only for an address on this machine (https://localhost…,
#                 https://127.0.0.1…, https://[::1]…), so that it is never published
# The package is DIR/ashvelins-X.Y.Z-TARGET.tar.gz: a gzip tar of the application's folder
# ("./bin/ashvelins-desktop", "./bin/ashvelins-native-host"), which an update replaces whole:
# <prefix>/lib/ashvelins of a `cmake --install` prefix, or the given folder itself when it has
# no lib/ashvelins.
set -euo pipefail
cd "$(dirname "$0")/.."

version="" key="" url="" out="" prefix="" notes_file="" target="linux-$(uname -m)"
test_build=no
while [ $# -gt 0 ]; do
  case "$1" in
    --test-build) test_build=yes; shift; continue ;;
    --version) version=$2 ;;
    --key) key=$2 ;;
    --url) url=$2 ;;
    --out) out=$2 ;;
    --prefix) prefix=$2 ;;
    --notes-file) notes_file=$2 ;;
    --target) target=$2 ;;
    *) echo "release: unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done

fail() { echo "release: $*" >&2; exit 1; }
[ -n "$version" ] && [ -n "$key" ] && [ -n "$url" ] && [ -n "$out" ] \
  || fail "--version, --key, --url and --out are required"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# The version is read by the updater's own parser, so that a version every client would refuse
# is never published.
"${CXX:-g++}" -std=c++23 -O1 -I. update/semver.cpp update/tools/check_version.cpp \
  -o "$scratch/check_version" || fail "cannot build the version check"
"$scratch/check_version" "$version" || fail "\"$version\" is not a semantic version"
[[ "$url" == https://* ]] || fail "--url must be an https:// address"
[ -f "$key" ] || fail "no secret key at $key"
[[ "$target" =~ ^[a-z0-9_-]+$ ]] || fail "\"$target\" is not a platform key"
[ -z "$notes_file" ] || [ -f "$notes_file" ] || fail "no notes file at $notes_file"
if [ "$test_build" = yes ]; then
  [[ "$url" =~ ^https://(localhost|127\.0\.0\.1|\[::1\])(:[0-9]+)?(/|$) ]] \
    || fail "--test-build packs only for an address on this machine"
fi

if [ -z "$prefix" ]; then
  build=build/release-publish
  # Test-only options left in the build folder's cache from an earlier run are switched off.
  cmake --preset release -B "$build" -DASHVELINS_VERSION="$version" -DASHVELINS_AUTOMATION=OFF \
    -DASHVELINS_UPDATE_TEST_TRUST=OFF -DASHVELINS_TEST_BUILD=OFF >/dev/null
  cmake --build "$build" -j "$(nproc)"
  prefix=$scratch/install
  env -u ASHVELINS_INSTALL_TEST_BUILD cmake --install "$build" --prefix "$prefix" >/dev/null
fi
[ -d "$prefix" ] || fail "no installation folder at $prefix"
[ -n "$(ls -A "$prefix")" ] || fail "the installation folder $prefix is empty"

bundle=$prefix
[ -d "$prefix/lib/ashvelins" ] && bundle=$prefix/lib/ashvelins
# A program built with test-only options carries this text (cmake/test_builds.cmake).
mark=$(sed -n 's/^set(ashvelins_test_build_mark "\(.*\)")$/\1/p' cmake/test_builds.cmake)
[ -n "$mark" ] || fail "cannot read the test builds' mark"
if [ "$test_build" = no ] && grep -rqaF -- "$mark" "$bundle"; then
  fail "$bundle holds a test build (test-only options), which is never released"
fi

mkdir -p "$out"
name="ashvelins-$version-$target.tar.gz"
package="$out/$name"
# Same order and owners wherever it is made; set-user-id bits never ship.
tar --sort=name --owner=0 --group=0 --numeric-owner --format=pax --mode='u-s,g-s,o-t' \
  -C "$bundle" -czf "$package" .
minisign -S -s "$key" -m "$package" -x "$package.minisig" \
  -t "timestamp:$(date +%s) file:$name version:$version" >/dev/null

signature=$(base64 -w0 "$package.minisig")
pub_date=$(date -u +%Y-%m-%dT%H:%M:%SZ)
python3 - "$version" "$pub_date" "$target" "${url%/}/$name" "$signature" "$notes_file" \
  >"$out/latest.json.tmp" <<'PY'
import json
import sys

version, pub_date, target, package_url, signature, notes_file = sys.argv[1:]
notes = None
if notes_file:
    with open(notes_file, encoding="utf-8") as f:
        notes = f.read()
manifest = {
    "version": version,
    "notes": notes,
    "pub_date": pub_date,
    "platforms": {target: {"url": package_url, "signature": signature}},
}
print(json.dumps(manifest, indent=2, ensure_ascii=False))
PY
mv "$out/latest.json.tmp" "$out/latest.json"
echo "release: $package, $package.minisig and $out/latest.json"
