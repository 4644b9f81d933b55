#!/usr/bin/env bash
# The browser benchmark, run by hand (never by the tests): builds the application side
# (bridge_test_app) and the echo host in an optimised build of their own that allows the test
# extension's id
# (testing/extension_build.sh), then times the bridge from Debian's Chromium
# (browser_bridge_bench.js).
#   bench/browser_bridge_bench.sh [build dir] [port messages] [one-off messages] [rounds]
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$source_dir/build/browser-bench}
bash "$source_dir/testing/extension_build.sh" "$source_dir" "$build_dir" Release \
  -DASHVELINS_BENCH=ON bridge_test_app echo_native_host
exec node "$source_dir/bench/browser_bridge_bench.js" "$build_dir/desktop/tests/bridge_test_app" \
  "$build_dir/bench/echo_native_host" "$source_dir/testdata/extension" \
  "$source_dir/testing/node/node_modules" "${@:2}"
