#!/usr/bin/env python3
"""Shows the application on a machine without a display: starts it in a private Xvfb (the
caller provides the D-Bus session), waits until its page has drawn, saves a screenshot,
prints its path and quits the application as a person would (Ctrl+Q)."""
import argparse
import os
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from xdisplay import DisplayError, Screen, start_display, wait_until_drawn  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--screenshot", required=True)
    options = parser.parse_args()
    # A picture from an earlier run must not pass for this one's.
    path = Path(options.screenshot).resolve()
    path.parent.mkdir(parents=True, exist_ok=True)
    path.unlink(missing_ok=True)
    xvfb, name = start_display()
    env = dict(os.environ, DISPLAY=name, GDK_BACKEND="x11", NO_AT_BRIDGE="1")
    env.pop("WAYLAND_DISPLAY", None)
    program = subprocess.Popen([options.program], env=env)
    try:
        screen = Screen(name)
        try:
            wait_until_drawn(screen, program)
        except DisplayError as error:
            print(error)
            return 1
        screen.screenshot(path)
        screen.press_ctrl_q()
        try:
            program.wait(timeout=20)
        except subprocess.TimeoutExpired:
            program.terminate()
            program.wait()
        return 0
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()
        xvfb.terminate()
        xvfb.wait()


if __name__ == "__main__":
    sys.exit(main())
