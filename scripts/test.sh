#!/usr/bin/env bash
# Sets up the machine, checks the formatting and the lock rules, builds with the sanitizers,
# runs the concurrency tests under ThreadSanitizer, runs the fuzz targets for a bounded time and
# then every test.
# The last lines are CTest's summary, followed by anything the tests left in their temporary
# folder, which fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
# The tests' temporary folder (TMPDIR): a fresh one of their own, removed whatever happens,
# also after a test that CTest killed for taking too long.
# Open to every user as /tmp is (sticky): some tests run as an ordinary user.
tests_tmp=$(mktemp -d "${TMPDIR:-/tmp}/ashvelins-tests.XXXXXX")
trap 'rm -rf "$tests_tmp"' EXIT
chmod 1777 "$tests_tmp"

bash scripts/setup.sh
bash scripts/format-check.sh
# The lock rules: the libraries that take the application's locks, built by clang-19 with its
# thread-safety analysis as errors.
cmake --preset locks >/dev/null
cmake --build --preset locks -j "$jobs"
cmake --preset ci >/dev/null
cmake --build --preset ci -j "$jobs"
# The application state's concurrency test and the workbook parts' read-ahead once more under
# ThreadSanitizer.
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target state_concurrency_test sheet_read_ahead_test
TMPDIR=$tests_tmp ctest --preset tsan -R '^(Concurrency|PartReadAhead)\.' --timeout 900
bash scripts/fuzz.sh
status=0
TMPDIR=$tests_tmp ctest --preset ci -j "$jobs" --timeout 900 || status=$?
# Every test removes what it made, also when it fails.
if [ -n "$(ls -A "$tests_tmp")" ]; then
  echo "The tests left this in their temporary folder:"
  ls -A "$tests_tmp"
  status=1
fi
exit "$status"
