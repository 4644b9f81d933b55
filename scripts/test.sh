#!/usr/bin/env bash
# Sets up the machine, checks the formatting, builds with the sanitizers, runs the application
# state's concurrency test under ThreadSanitizer, runs the fuzz targets for a bounded time and
# then every test. The last lines are CTest's summary.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash scripts/setup.sh
bash scripts/format-check.sh
cmake --preset ci >/dev/null
cmake --build --preset ci -j "$jobs"
# The application state's concurrency test once more under ThreadSanitizer.
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target state_concurrency_test
ctest --preset tsan -R '^Concurrency\.' --timeout 900
bash scripts/fuzz.sh
ctest --preset ci -j "$jobs" --timeout 900
