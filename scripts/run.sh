#!/usr/bin/env bash
# Sets up the machine, builds the optimised programs and starts what there is to run.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"

cat <<'MSG'

Ashvelins is built (build/release). The desktop application and the native-messaging host
are not written yet, so there is no program to start: what exists is the core library
(build/release/core/libashvelins_core.a), its tests (bash scripts/test.sh) and its
benchmarks (build/release/bench/).
MSG
