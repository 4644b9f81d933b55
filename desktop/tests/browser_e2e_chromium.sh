#!/usr/bin/env bash
# Chromium end to end: builds the host and bridge_test_app in the end-to-end tests' own build,
# which allows the test extension's id (e2e_build.sh), then drives Debian's Chromium.
#   browser_e2e_chromium.sh <source dir> <build dir>
set -euo pipefail
source_dir=$1
build_dir=$2
bash "$source_dir/desktop/tests/e2e_build.sh" "$source_dir" "$build_dir" bridge_test_app
exec node "$source_dir/desktop/tests/browser_e2e.js" chromium \
  "$build_dir/desktop/tests/bridge_test_app" "$source_dir/testdata/extension" \
  "$source_dir/testing/node/node_modules"
