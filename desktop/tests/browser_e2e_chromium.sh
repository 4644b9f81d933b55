#!/usr/bin/env bash
# Chromium end to end: builds the host and bridge_test_app in a build of their own that allows
# the test extension's id (testdata/extension/README.md), then drives Debian's Chromium.
#   browser_e2e_chromium.sh <source dir> <build dir>
set -euo pipefail
source_dir=$1
build_dir=$2
test_extension_id=dndilajllgmgcnkpfhhbhphcjlgacpla
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc -DASHVELINS_BENCH=OFF "${launcher[@]}" \
  -DASHVELINS_CHROME_EXTENSION_IDS="$test_extension_id,ponmlkjihgfedcbaponmlkjihgfedcba" \
  >/dev/null
cmake --build "$build_dir" --target bridge_test_app >/dev/null
exec node "$source_dir/desktop/tests/browser_e2e.js" chromium \
  "$build_dir/desktop/tests/bridge_test_app" "$source_dir/testdata/extension" \
  "$source_dir/testing/node/node_modules"
