#!/usr/bin/env bash
# `cmake --install` of the build tree into a fresh prefix (with a space in its name) lays the
# application out as a desktop application (a build with test-only options only once the
# installer says it is a test, and not before): both programs side by side in the application's
# folder, the launcher linked into it, the desktop entry naming the launcher, the icons in
# the hicolor theme at their sizes. A prefix the desktop entry cannot name is refused first.
# Usage: install_layout_test.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d)/"install root"
trap 'rm -rf "$(dirname "$prefix")"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# A prefix the desktop entry cannot name as it is (a line break would start a line of its own
# there, "Exec=..." included) is refused before anything is copied, whatever the build.
refused_prefixes=("$(dirname "$prefix")/line"$'\n'"Exec=/bin/sh" "$(dirname "$prefix")/tab"$'\t'"x"
                  "$(dirname "$prefix")/del"$'\x7f'"x" "$(dirname "$prefix")/quote\"x"
                  "$(dirname "$prefix")/percent%x")
for refused in "${refused_prefixes[@]}"; do
  if output=$(ASHVELINS_INSTALL_TEST_BUILD=not-for-release cmake --install "$build" --prefix "$refused" 2>&1); then
    fail "the prefix ${refused@Q} was installed into"
  fi
  grep -q "The install prefix may not contain" <<<"$output" || fail "the refusal of ${refused@Q} does not say why: $output"
  [ ! -e "$refused" ] || fail "the refused prefix ${refused@Q} was written into before the refusal"
done

# A build with test-only options installs only when the installer says it is a test.
if grep -Eq '^ASHVELINS_(AUTOMATION|UPDATE_TEST_TRUST):BOOL=ON$' "$build/CMakeCache.txt"; then
  if output=$(env -u ASHVELINS_INSTALL_TEST_BUILD cmake --install "$build" --prefix "$prefix" 2>&1); then
    fail "a build with test-only options installed"
  fi
  grep -q "is never installed" <<<"$output" || fail "the refusal does not say why: $output"
  [ ! -e "$prefix" ] || fail "the refused installation left $prefix"
  export ASHVELINS_INSTALL_TEST_BUILD=not-for-release
fi
cmake --install "$build" --prefix "$prefix" >/dev/null
bundle=$prefix/lib/ashvelins/bin
for program in ashvelins-desktop ashvelins-native-host; do
  [ -f "$bundle/$program" ] && [ -x "$bundle/$program" ] || fail "$program is not in $bundle"
done
[ -L "$prefix/bin/ashvelins-desktop" ] || fail "the launcher is not a link"
[ "$(readlink -f "$prefix/bin/ashvelins-desktop")" = "$(readlink -f "$bundle/ashvelins-desktop")" ] \
  || fail "the launcher does not lead to the application's folder"

entry=$prefix/share/applications/com.ashvelins.desktop.desktop
[ -f "$entry" ] || fail "no desktop entry"
grep -qx '\[Desktop Entry\]' "$entry" || fail "the entry has no [Desktop Entry] group"
grep -qx "Exec=\"$prefix/bin/ashvelins-desktop\"" "$entry" || fail "Exec does not name the launcher"
grep -qx 'Icon=com.ashvelins.desktop' "$entry" || fail "the entry names another icon"
grep -qx 'Name=Ashvelins' "$entry" || fail "the entry names another application"

for size in 32 128 256; do
  icon=$prefix/share/icons/hicolor/${size}x${size}/apps/com.ashvelins.desktop.png
  [ -f "$icon" ] || fail "no $size pixel icon"
  read -r width height < <(/usr/bin/python3 -c '
import struct, sys
data = open(sys.argv[1], "rb").read(24)
assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR"
print(*struct.unpack(">II", data[16:24]))' "$icon")
  [ "$width $height" = "$size $size" ] || fail "the $size pixel icon is ${width}x$height"
done
[ -f "$prefix/share/icons/hicolor/scalable/apps/com.ashvelins.desktop.svg" ] || fail "no scalable icon"
echo "install layout: passed"
