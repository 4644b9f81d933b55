#!/usr/bin/env python3
"""Drives the real ashvelins-desktop window in a display of its own (Xvfb), one scenario a run.

Run under dbus-run-session (CTest does), so that the single-instance guard has a session bus
of its own. Scenarios:
  page      through WebKitGTK's WebDriver: the page loads and draws, get_state answers, a vault
            created through the page's commands is unlocked; closing hides the window while
            the page keeps answering; quitting locks the vault (seen in the process by gdb)
  instance  the program as a user starts it: closing hides the window, a second start shows
            the first window and ends with status 0, Ctrl+Q ends the first with status 0
Screenshots of the display go to --screens.
"""
import argparse
import os
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts"))
from xdisplay import TITLE, Screen, drawn, start_display  # noqa: E402
MASTER_PASSWORD = "correct horse battery staple 7"


class Failure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


def wait_until(predicate, timeout, what):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise Failure(f"timed out waiting for {what}")


# ---- WebDriver ----

def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def invoke(session, command, args=None):
    return session.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "window.shell.invoke(arguments[0], arguments[1])"
        ".then((value) => done({ok: true, value}), (error) => done({ok: false, error}));",
        command, args or {})


def child_with_exe(parent_pid, program):
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
            parent = int(stat.rsplit(")", 1)[1].split()[1])
            if parent == parent_pid and os.path.realpath(entry / "exe") == program:
                return int(entry.name)
        except (OSError, ValueError, IndexError):
            continue
    return None


class LockWatch:
    """gdb attached to the application: reports what Core holds open when Core::lock runs
    and after it returns (the variant's index: 0 nothing, 1 a vault, 2 a workbook)."""

    def __init__(self, pid):
        self.process = subprocess.Popen(
            ["gdb", "-q", "-nx", "-batch", "-p", str(pid),
             "-ex", "set pagination off",
             "-ex", "set confirm off",
             "-ex", "break ashvelins::desktop::Core::lock",
             "-ex", "echo WATCHING\\n",
             "-ex", "continue",
             "-ex", "set $core = this",
             "-ex", "printf \"OPEN_BEFORE %d\\n\", (int)$core->state_.open._M_index",
             "-ex", "finish",
             "-ex", "printf \"OPEN_AFTER %d\\n\", (int)$core->state_.open._M_index",
             "-ex", "detach"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            text=True)
        self.lines = []
        for line in self.process.stdout:
            self.lines.append(line)
            if line.startswith("WATCHING"):
                break
        else:
            raise Failure("gdb could not attach: " + "".join(self.lines))

    def result(self):
        output, _ = self.process.communicate(timeout=60)
        text = "".join(self.lines) + output
        values = {}
        for line in text.splitlines():
            for key in ("OPEN_BEFORE", "OPEN_AFTER"):
                if line.startswith(key):
                    values[key] = int(line.split()[1])
        if len(values) != 2:
            raise Failure("gdb did not see Core::lock run:\n" + text)
        return values["OPEN_BEFORE"], values["OPEN_AFTER"]


def scenario_page(context):
    from selenium import webdriver
    from selenium.webdriver.common.options import ArgOptions

    port = free_port()
    driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=context.env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_until(lambda: _connects(port), 20, "WebKitWebDriver")
        options = ArgOptions()
        options.set_capability("browserName", TITLE)
        options.set_capability("webkitgtk:browserOptions",
                               {"binary": context.program, "args": ["--automation"]})
        session = webdriver.Remote(command_executor=f"http://127.0.0.1:{port}", options=options)
        quit_done = False
        try:
            expect(session.current_url == "app://localhost/index.html", session.current_url)
            heading = wait_until(
                lambda: session.execute_script(
                    "const h = document.querySelector('#app h1'); return h && h.textContent;"),
                30, "the page's first screen")
            expect(heading == "Welcome to Ashvelins", f"first screen {heading!r}")
            expect(context.screen.size() == (1120, 800), f"window size {context.screen.size()}")
            # Under WebDriver the view keeps GPU compositing, whose frames Xvfb's screen does
            # not show: WebDriver's own screenshot shows what the view drew.
            time.sleep(1)
            session.get_screenshot_as_file(str(context.screens / "page-welcome.png"))

            state = invoke(session, "get_state")
            expect(state["ok"], f"get_state: {state}")
            expect(state["value"]["mode"] == "none" and state["value"]["lock"] == "setup",
                   f"a new data directory's state: {state['value']}")
            unknown = invoke(session, "no_such_command")
            expect(not unknown["ok"] and "no_such_command" in unknown["error"],
                   f"an unknown command: {unknown}")

            created = invoke(session, "vault_create", {"password": MASTER_PASSWORD})
            expect(created == {"ok": True, "value": None}, f"vault_create: {created}")
            state = invoke(session, "get_state")["value"]
            expect(state["mode"] == "vault" and state["lock"] == "unlocked", f"after create {state}")
            expect((context.data / "vault.ashvelins").is_file(), "no vault file was written")
            # The page draws from get_state: a reload shows the vault as the page would.
            session.refresh()
            wait_until(lambda: session.execute_script(
                "return document.querySelector('#app h1') === null || "
                "document.querySelector('#app h1').textContent !== 'Welcome to Ashvelins';"),
                20, "the page to leave the welcome screen")
            time.sleep(1)
            session.get_screenshot_as_file(str(context.screens / "page-unlocked.png"))

            # Closing hides the window; the process keeps its state and keeps answering.
            context.screen.close()
            wait_until(lambda: not context.screen.viewable(), 10, "the window to hide")
            expect(context.screen.main_window() is not None, "closing destroyed the window")
            hidden = invoke(session, "get_state")
            expect(hidden["ok"] and hidden["value"]["lock"] == "unlocked",
                   f"get_state while hidden: {hidden}")
            context.screen.screenshot(context.screens / "page-hidden-display.png")

            # Quitting locks Core before the process ends: watched from inside the process.
            pid = child_with_exe(driver.pid, os.path.realpath(context.program))
            expect(pid is not None, "the application's process was not found")
            watch = LockWatch(pid)
            session.quit()
            quit_done = True
            before, after = watch.result()
            print(f"Core::lock at quit: open index {before} before, {after} after")
            expect(before == 1, f"the vault was not open when Core::lock ran ({before})")
            expect(after == 0, f"Core::lock left something open ({after})")
            wait_until(lambda: not Path(f"/proc/{pid}").exists() or
                       "Z" in Path(f"/proc/{pid}/stat").read_text().split(")")[1][:3],
                       20, "the process to end")
        finally:
            if not quit_done:
                session.quit()
    finally:
        driver.terminate()
        driver.wait()


def _connects(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


def scenario_instance(context):
    first = subprocess.Popen([context.program], env=context.env)
    try:
        wait_until(lambda: drawn(context.screen), 60, "the first window to draw")
        context.screen.screenshot(context.screens / "instance-first.png")
        context.screen.close()
        wait_until(lambda: not context.screen.viewable(), 10, "the window to hide")
        expect(first.poll() is None, "closing the window ended the program")
        context.screen.screenshot(context.screens / "instance-hidden.png")

        second = subprocess.run([context.program], env=context.env, timeout=60,
                                capture_output=True, text=True)
        expect(second.returncode == 0, f"the second start ended with {second.returncode}")
        wait_until(context.screen.viewable, 10, "the first window to come back")
        windows = [w for w in context.screen.root.query_tree().children
                   if _safe_name(w) == TITLE and w.get_geometry().width > 100]
        expect(len(windows) == 1, f"{len(windows)} application windows after a second start")
        wait_until(lambda: drawn(context.screen), 20, "the shown window to draw")
        context.screen.screenshot(context.screens / "instance-shown.png")

        context.screen.press_ctrl_q()
        expect(first.wait(timeout=30) == 0, "Ctrl+Q did not end the program with status 0")
    finally:
        if first.poll() is None:
            first.kill()
            first.wait()


def _safe_name(window):
    try:
        return window.get_wm_name()
    except Exception:
        return None


SCENARIOS = {"page": scenario_page, "instance": scenario_instance}


class Context:
    pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--scenario", required=True, choices=sorted(SCENARIOS))
    parser.add_argument("--screens", required=True)
    options = parser.parse_args()
    context = Context()
    context.program = options.program
    context.screens = Path(options.screens)
    context.screens.mkdir(parents=True, exist_ok=True)
    home = Path(tempfile.mkdtemp(prefix="ashvelins-display-"))
    context.data = home / "data-dir"
    xvfb, display_name = start_display()
    context.env = dict(os.environ, DISPLAY=display_name, NO_AT_BRIDGE="1", GDK_BACKEND="x11",
                       HOME=str(home), XDG_CONFIG_HOME=str(home / "config"),
                       XDG_DATA_HOME=str(home / "data"), XDG_CACHE_HOME=str(home / "cache"),
                       ASHVELINS_DATA_DIR=str(context.data), GTK_USE_PORTAL="0")
    context.env.pop("WAYLAND_DISPLAY", None)
    try:
        context.screen = Screen(display_name)
        SCENARIOS[options.scenario](context)
        print(f"scenario {options.scenario}: passed")
        return 0
    except Failure as failure:
        print(f"scenario {options.scenario}: FAILED: {failure}")
        try:
            context.screen.screenshot(context.screens / f"{options.scenario}-failure.png")
        except Exception:
            pass
        return 1
    finally:
        xvfb.terminate()
        xvfb.wait()


if __name__ == "__main__":
    sys.exit(main())
