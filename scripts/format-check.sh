#!/usr/bin/env bash
# Fails when any C++ source differs from what .clang-format asks for, or when the linter
# finds a fault in the page's JavaScript.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files -co --exclude-standard -- '*.cpp' '*.hpp' | grep -v '^build/' || true)
[ ${#files[@]} -eq 0 ] || clang-format --dry-run -Werror "${files[@]}"
# The page's JavaScript and the Node test scripts, with the pinned linter from the test tools
# (scripts/setup.sh installs it).
testing/node/node_modules/.bin/eslint --config testing/node/eslint.config.mjs --max-warnings 0 \
  desktop/ui desktop/tests shell/tests/page bench testdata
