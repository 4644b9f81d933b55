#!/usr/bin/env bash
# Sets up the machine, builds the optimised programs and starts Ashvelins. Without a display
# (neither DISPLAY nor WAYLAND_DISPLAY set) it runs the application in a private Xvfb with its
# own D-Bus session, waits until the page has drawn, saves a screenshot, prints its path and
# quits.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target ashvelins-desktop ashvelins-native-host
program=build/release/desktop/program/ashvelins-desktop

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$program"
fi
echo "No display: starting Ashvelins in Xvfb for a screenshot."
exec dbus-run-session -- /usr/bin/python3 scripts/headless_run.py --program "$program" \
  --screenshot build/ashvelins-screenshot.png
