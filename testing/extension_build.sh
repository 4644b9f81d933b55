#!/usr/bin/env bash
# Configures and builds a build of its own that allows the Chromium test extension's id
# (testdata/extension/README.md) beside the placeholder, for what drives a real Chromium: the
# end-to-end tests' shared test build and the browser benchmark's optimised one. Its output is
# shown only when the build fails.
#   extension_build.sh <source dir> <build dir> <build type> [-DNAME=VALUE]... <target>...
set -euo pipefail
source_dir=$1
build_dir=$2
build_type=$3
shift 3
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
cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" \
  -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc "${launcher[@]}" \
  -DASHVELINS_CHROME_EXTENSION_IDS="$test_extension_id,ponmlkjihgfedcbaponmlkjihgfedcba" \
  ${settings[@]+"${settings[@]}"} >/dev/null
if ! output=$(cmake --build "$build_dir" --target "${targets[@]}" 2>&1); then
  printf '%s\n' "$output" | tail -n 60 >&2
  exit 1
fi
