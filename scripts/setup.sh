#!/usr/bin/env bash
# Installs everything that building, running and testing Ashvelins needs on Debian 12.
# Idempotent: when every package is present it returns at once without touching apt.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git clang-format clang-19 libclang-rt-19-dev
  # bundles the page's modules into one script at build time
  esbuild
  # core library
  libsodium-dev libargon2-dev libssl-dev libicu-dev libpsl-dev libzip-dev libisal-dev
  libxml2-dev libgsf-1-dev nlohmann-json3-dev
  # desktop application, extension bridge, updater
  libasio-dev libcurl4-openssl-dev libarchive-dev libgtk-3-dev libwebkit2gtk-4.1-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev xvfb dbus dbus-x11 xauth minisign argon2
  python3 python3-argon2 python3-nacl python3-openpyxl python3-xlsxwriter python3-xlwt
  python3-xlrd python3-msoffcrypto-tool chromium nodejs firefox-esr webkit2gtk-driver
  python3-selenium xclip x11-utils openssl fonts-noto-color-emoji
  librsvg2-bin python3-xlib python3-gi gir1.2-gtk-3.0 gdb libfuse3-dev fuse3
)

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing+=("$package")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The tests' own npm tools (browser drivers, accessibility checker, strength reference, linter),
# pinned by the lock file; installed again only when the lock file has changed.
node_dir=testing/node
if ! cmp -s "$node_dir/package-lock.json" "$node_dir/node_modules/.package-lock.json.installed"; then
  (cd "$node_dir" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$node_dir/package-lock.json" "$node_dir/node_modules/.package-lock.json.installed"
fi
