#!/usr/bin/env bash
# Configures and builds the test build that the end-to-end tests share (browser_e2e_chromium,
# whole_update), so that the core and the application library are compiled once for both:
# Debug (the quickest to compile), WebDriver automation, the updater that trusts a test CA, and
# the Chromium test extension's id allowed (testdata/extension/README.md). The tests that use
# it hold CTest's resource lock "e2e_build": one at a time configures and builds it.
#   e2e_build.sh <source dir> <build dir> [-DNAME=VALUE]... <target>...
set -euo pipefail
source_dir=$1
build_dir=$2
shift 2
settings=()
targets=()
for argument in "$@"; do
  case "$argument" in
    -D*) settings+=("$argument") ;;
    *) targets+=("$argument") ;;
  esac
done
test_extension_id=dndilajllgmgcnkpfhhbhphcjlgacpla
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc -DASHVELINS_BENCH=OFF "${launcher[@]}" \
  -DASHVELINS_CHROME_EXTENSION_IDS="$test_extension_id,ponmlkjihgfedcbaponmlkjihgfedcba" \
  -DASHVELINS_AUTOMATION=ON -DASHVELINS_UPDATE_TEST_TRUST=ON ${settings[@]+"${settings[@]}"} \
  >/dev/null
if ! output=$(cmake --build "$build_dir" --target "${targets[@]}" 2>&1); then
  printf '%s\n' "$output" | tail -n 60 >&2
  exit 1
fi
