#!/usr/bin/env bash
# Configures and builds the test build that the end-to-end tests share (browser_e2e_chromium,
# whole_update), so that the core and the application library are compiled once for both:
# Debug (the quickest to compile), WebDriver automation, the updater that trusts a test CA, and
# the Chromium test extension's id allowed (testing/extension_build.sh). The tests that use
# it hold CTest's resource lock "e2e_build": one at a time configures and builds it.
#   e2e_build.sh <source dir> <build dir> [-DNAME=VALUE]... <target>...
set -euo pipefail
source_dir=$1
build_dir=$2
shift 2
exec bash "$source_dir/testing/extension_build.sh" "$source_dir" "$build_dir" Debug \
  -DASHVELINS_BENCH=OFF -DASHVELINS_AUTOMATION=ON -DASHVELINS_UPDATE_TEST_TRUST=ON "$@"
