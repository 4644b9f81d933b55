#!/usr/bin/env bash
# The browser benchmark, run by hand (never by the tests): builds the application side and the
# echo host in an optimised build of their own that allows the test extension's id
# (testdata/extension/README.md), then times the bridge from Debian's Chromium
# (browser_bridge_bench.js).
#   bench/browser_bridge_bench.sh [build dir] [port messages] [one-off messages] [rounds]
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
build_dir=${1:-$source_dir/build/browser-bench}
test_extension_id=dndilajllgmgcnkpfhhbhphcjlgacpla
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc -DASHVELINS_BENCH=ON "${launcher[@]}" \
  -DASHVELINS_CHROME_EXTENSION_IDS="$test_extension_id,ponmlkjihgfedcbaponmlkjihgfedcba" \
  >/dev/null
cmake --build "$build_dir" -j "$jobs" --target browser_bench_app echo_native_host >/dev/null
exec node "$source_dir/bench/browser_bridge_bench.js" "$build_dir/bench" \
  "$source_dir/testdata/extension" "$source_dir/testing/node/node_modules" "${@:2}"
