#!/usr/bin/env bash
# Fails when any C++ source differs from what .clang-format asks for.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files -co --exclude-standard -- '*.cpp' '*.hpp' | grep -v '^build/' || true)
[ ${#files[@]} -eq 0 ] || clang-format --dry-run -Werror "${files[@]}"
