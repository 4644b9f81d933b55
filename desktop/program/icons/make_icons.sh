#!/usr/bin/env bash
# Renders the application icon's PNG files from icon.svg (rsvg-convert, Debian's
# librsvg2-bin): icon-32.png (the window's default icon, carried in the program),
# icon-128.png and icon-256.png (the desktop's icon theme; 256 is also 128 at double
# resolution). The macOS .icns and Windows .ico files are not made on Linux.
set -euo pipefail
cd "$(dirname "$0")"
for size in 32 128 256; do
  rsvg-convert --width "$size" --height "$size" --format png --output "icon-$size.png" icon.svg
done
