#!/usr/bin/env python3
"""Drives the shell's test program in a display of its own (Xvfb) for one scenario.

Run under dbus-run-session (CTest does), so that the single-instance guard has a session bus
of its own. The program prints JSON lines (run events, the page's reports); the driver sends
it JSON lines: native actions ("do": "close", "resize", ...) and page steps ("do": "page").
"""
import argparse
import http.server
import json
import os
import queue
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts"))
from xdisplay import start_display  # noqa: E402


class Failure(Exception):
    pass


class Program:
    def __init__(self, path, env):
        self.process = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        env=env, text=True, bufsize=1)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            try:
                self.lines.put(json.loads(line))
            except json.JSONDecodeError:
                sys.stderr.write("program: " + line)
        self.lines.put(None)

    def send(self, message):
        self.process.stdin.write(json.dumps(message) + "\n")
        self.process.stdin.flush()

    def wait_for(self, match, timeout=30, what=""):
        end = time.monotonic() + timeout
        while True:
            for line in self.seen:
                if match(line):
                    self.seen.remove(line)
                    return line
            remaining = end - time.monotonic()
            if remaining <= 0:
                raise Failure(f"timed out waiting for {what or match}")
            try:
                line = self.lines.get(timeout=remaining)
            except queue.Empty:
                continue
            if line is None:
                raise Failure(f"the program ended while waiting for {what}")
            self.seen.append(line)

    def step(self, name, timeout=60, **args):
        self.send({"do": "page", "step": {"name": name, **args}})
        return self.wait_for(lambda line: line.get("step") == name, timeout, f"step {name}")

    def event(self, name, timeout=30):
        return self.wait_for(lambda line: line.get("event") == name, timeout, f"event {name}")

    def window(self):
        self.send({"do": "window"})
        return self.wait_for(lambda line: "window" in line, 10, "window state")["window"]

    def screenshot(self, path):
        self.send({"do": "screenshot", "path": str(path)})
        shot = self.wait_for(lambda line: "screenshot" in line, 10, "screenshot")
        if not shot["saved"]:
            raise Failure(f"screenshot {path} was not saved")

    def call(self, command, args=None, timeout=30):
        """Invokes a command from the page and returns {"ok", "value"/"error"}."""
        return self.step("call", timeout, command=command, args=args or {})["outcome"]


def expect(condition, message):
    if not condition:
        raise Failure(message)


def expect_checks(report):
    failed = [check for check in report["checks"] if not check["ok"]]
    for check in report["checks"]:
        print(("ok    " if check["ok"] else "FAIL  ") + check["name"])
    expect(not failed, f"failed checks in step {report['step']}: {json.dumps(failed)}")


class RecordingServer(http.server.ThreadingHTTPServer):
    """A loopback server that records every request it gets (it should get none)."""

    def __init__(self):
        self.requests = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(handler):
                self.requests.append(handler.path)
                body = b"window.foreignScriptRan = true;"
                handler.send_response(200)
                handler.send_header("Content-Type", "text/javascript")
                handler.send_header("Access-Control-Allow-Origin", "*")
                handler.end_headers()
                handler.wfile.write(body)

            def log_message(handler, *args):
                pass

        super().__init__(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.serve_forever, daemon=True).start()


# ---- Scenarios ----

def scenario_invoke(program, context):
    expect_checks(program.step("invoke"))
    program.screenshot(context.screens / "invoke.png")


def scenario_events(program, context):
    expect_checks(program.step("events", count=100))


def scenario_csp(program, context):
    server = RecordingServer()
    port = server.server_address[1]
    # The server answers: a request that got through would load.
    report = program.step("csp", port=port)
    print("violations:", json.dumps(report["violations"]))
    expect_checks(report)
    expect(server.requests == [], f"the loopback server was reached: {server.requests}")
    server.shutdown()
    program.screenshot(context.screens / "csp.png")


def scenario_instance(program, context):
    program.send({"do": "close"})
    program.event("close_requested")
    expect(not program.window()["visible"], "closing did not hide the window")
    program.screenshot(context.screens / "instance-hidden.png")
    # Hidden, the application keeps answering.
    answered = program.call("task_echo", {"hidden": True})
    expect(answered == {"ok": True, "value": {"hidden": True}}, f"hidden window: {answered}")
    second = subprocess.run([context.program], env=context.env, capture_output=True, text=True,
                            timeout=60)
    expect(second.returncode == 0, f"the second start ended with {second.returncode}")
    expect("first-frame" not in second.stdout and "ready" not in second.stdout,
           f"the second start showed a window of its own: {second.stdout}")
    program.event("reopen")
    state = program.window()
    expect(state["visible"], "a second start did not show the first window")
    program.screenshot(context.screens / "instance-shown.png")
    # Ctrl+Q quits through the application's Quit.
    program.send({"do": "ctrl_q"})
    program.event("exit_requested")
    program.event("exit")
    expect(program.process.wait(timeout=30) == 0, "quitting did not end with status 0")


def xprop_min_size(xid, env):
    output = subprocess.run(["xprop", "-id", str(xid), "WM_NORMAL_HINTS"], env=env,
                            capture_output=True, text=True, check=True).stdout
    for line in output.splitlines():
        if "minimum size" in line:
            numbers = [int(word) for word in line.replace(":", " ").split() if word.isdigit()]
            return numbers[-2], numbers[-1]
    return None


def scenario_window(program, context):
    state = program.window()
    expect((state["width"], state["height"]) == (1000, 720), f"initial size {state}")
    expect(xprop_min_size(state["xid"], context.env) == (820, 620),
           "the window manager is not told the minimum size")
    program.send({"do": "resize", "width": 400, "height": 300})
    program.wait_for(lambda line: line.get("done") == "resize", 10)
    time.sleep(0.5)
    state = program.window()
    expect(state["width"] >= 820 and state["height"] >= 620, f"shrunk below the minimum: {state}")
    program.send({"do": "resize", "width": 1250, "height": 880})
    program.wait_for(lambda line: line.get("done") == "resize", 10)
    time.sleep(0.5)
    state = program.window()
    expect((state["width"], state["height"]) == (1250, 880), f"no upper limit expected: {state}")
    program.screenshot(context.screens / "window-large.png")


def wait_for_dialog(program, respond=None, **extra):
    end = time.monotonic() + 30
    while time.monotonic() < end:
        program.send({"do": "dialog", "respond": respond, **extra})
        shown = program.wait_for(lambda line: "dialog" in line, 10, "dialog state")["dialog"]
        if shown is not None:
            return shown
        time.sleep(0.2)
    raise Failure("no dialog appeared")


def scenario_dialogs(program, context):
    # Inside the test's home folder, removed with it.
    folder = Path(tempfile.mkdtemp(prefix="shell-dialogs-", dir=context.home))
    chosen = folder / "logins.xlsx"
    chosen.write_bytes(b"test")
    (folder / "notes.txt").write_bytes(b"other")
    filters = [{"name": "Excel workbook", "extensions": ["xlsx", "xlsm", "xls"]}]

    program.send({"do": "page", "step": {"name": "call", "command": "pick_file",
                                          "args": {"title": "Choose a workbook",
                                                   "filters": filters}}})
    shown = wait_for_dialog(program)
    expect(shown["title"] == "Choose a workbook" and shown["filters"] == ["Excel workbook"],
           f"open dialog: {shown}")
    expect(shown["modal"], "the dialog is not modal")
    time.sleep(1)
    program.screenshot(context.screens / "dialog-open.png")
    wait_for_dialog(program, "cancel")
    cancelled = program.wait_for(lambda line: line.get("step") == "call", 30)["outcome"]
    expect(cancelled == {"ok": True, "value": None}, f"cancelled: {cancelled}")

    program.send({"do": "page", "step": {"name": "call", "command": "pick_file",
                                          "args": {"title": "Choose a workbook",
                                                   "filters": filters}}})
    wait_for_dialog(program, "choose", path=str(chosen))
    time.sleep(1)
    wait_for_dialog(program, "accept")
    picked = program.wait_for(lambda line: line.get("step") == "call", 30)["outcome"]
    expect(picked == {"ok": True, "value": str(chosen)}, f"chosen: {picked}")

    program.send({"do": "page", "step": {"name": "call", "command": "pick_save",
                                          "args": {"title": "Save a backup",
                                                   "name": "Backup 2026-12-16.ashvelins",
                                                   "filters": [{"name": "Backup",
                                                                "extensions": ["ashvelins"]}]}}})
    shown = wait_for_dialog(program)
    expect(shown["save"] and shown["name"] == "Backup 2026-12-16.ashvelins", f"save: {shown}")
    time.sleep(1)
    program.screenshot(context.screens / "dialog-save.png")
    wait_for_dialog(program, "choose", path="", folder=str(folder), name="mine.ashvelins")
    time.sleep(1)
    wait_for_dialog(program, "accept")
    saved = program.wait_for(lambda line: line.get("step") == "call", 30)["outcome"]
    expect(saved == {"ok": True, "value": str(folder / "mine.ashvelins")}, f"saved: {saved}")


def xclip(env, *args, text_input=None):
    return subprocess.run(["xclip", "-selection", "clipboard", *args], env=env,
                          input=text_input, capture_output=True, text=True, timeout=10)


def scenario_clipboard(program, context):
    secret = "s3cret-\u03a9 \u00e9"
    written = program.call("clipboard_write", {"text": secret, "concealed": True})
    expect(written == {"ok": True, "value": True}, f"write: {written}")
    expect(xclip(context.env, "-o").stdout == secret, "xclip does not read the text back")
    targets = xclip(context.env, "-t", "TARGETS", "-o").stdout.split()
    for target in ("UTF8_STRING", "text/plain;charset=utf-8", "x-kde-passwordManagerHint"):
        expect(target in targets, f"{target} is not offered: {targets}")
    expect(xclip(context.env, "-t", "x-kde-passwordManagerHint", "-o").stdout == "secret",
           "the password-manager hint is not \"secret\"")
    read = program.call("clipboard_read")
    expect(read == {"ok": True, "value": secret}, f"read back: {read}")

    plain = program.call("clipboard_write", {"text": "plain", "concealed": False})
    expect(plain["ok"], f"plain write: {plain}")
    targets = xclip(context.env, "-t", "TARGETS", "-o").stdout.split()
    expect("x-kde-passwordManagerHint" not in targets, "plain text is marked as a secret")

    # Another program's text: read, then cleared.
    other = subprocess.Popen(["xclip", "-selection", "clipboard", "-i"], env=context.env,
                             stdin=subprocess.PIPE, text=True)
    other.communicate("from another program", timeout=10)
    time.sleep(0.3)
    read = program.call("clipboard_read")
    expect(read == {"ok": True, "value": "from another program"}, f"other owner: {read}")
    cleared = program.call("clipboard_clear")
    expect(cleared["ok"], f"clear: {cleared}")
    after = xclip(context.env, "-o")
    expect(after.stdout == "", f"the clipboard still holds {after.stdout!r}")
    read = program.call("clipboard_read")
    expect(read == {"ok": True, "value": None}, f"after clearing: {read}")


def scenario_opener(program, context):
    record = context.home / "opened.txt"
    recorder = context.home / "recorder.sh"
    recorder.write_text(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{record}'\n")
    recorder.chmod(0o755)
    applications = context.home / "data" / "applications"
    applications.mkdir(parents=True, exist_ok=True)
    (applications / "recorder.desktop").write_text(
        "[Desktop Entry]\nType=Application\nName=Recorder\n"
        f"Exec={recorder} %u\nMimeType=x-scheme-handler/https;\n")
    (context.home / "config" / "mimeapps.list").write_text(
        "[Default Applications]\nx-scheme-handler/https=recorder.desktop\n")
    address = "https://example.com/login?next=%2Fhome&a=1"
    opened = program.call("open", {"address": address})
    expect(opened == {"ok": True, "value": None}, f"open: {opened}")
    end = time.monotonic() + 15
    while time.monotonic() < end and not record.exists():
        time.sleep(0.1)
    expect(record.exists() and record.read_text() == address + "\n",
           f"the handler recorded {record.read_text() if record.exists() else 'nothing'}")
    refused = program.call("open", {"address": "no-such-scheme-xyz:thing"})
    expect(not refused["ok"] and refused["error"], f"an address without a handler: {refused}")
    print("opener error:", refused["error"])


def run_webdriver(context):
    """Drives the program through WebKitGTK's WebDriver (test builds with automation only)."""
    from selenium import webdriver
    from selenium.webdriver.common.options import ArgOptions

    import socket
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    driver_process = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=context.env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        end = time.monotonic() + 20
        while time.monotonic() < end:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.1)
        options = ArgOptions()
        # WebKit checks the name against the one the automated application gives itself.
        options.set_capability("browserName", "Shell Test")
        options.set_capability("webkitgtk:browserOptions",
                               {"binary": context.program, "args": ["--automation"]})
        session = webdriver.Remote(command_executor=f"http://127.0.0.1:{port}", options=options)
        try:
            expect(session.current_url == "app://localhost/index.html", session.current_url)
            status = session.find_element("id", "status")
            end = time.monotonic() + 20
            while time.monotonic() < end and status.text != "Ready: ready":
                time.sleep(0.1)
            expect(status.text == "Ready: ready", f"status {status.text!r}")
            echoed = session.execute_async_script(
                "const done = arguments[arguments.length - 1];"
                "shell.invoke('echo', {driven: true}).then(done, (e) => done('error: ' + e));")
            expect(echoed == {"driven": True}, f"invoke under WebDriver: {echoed}")
            time.sleep(2)
            session.get_screenshot_as_file(str(context.screens / "webdriver.png"))
        finally:
            session.quit()
    finally:
        driver_process.terminate()
        driver_process.wait()


SCENARIOS = {name[len("scenario_"):]: function for name, function in globals().items()
             if name.startswith("scenario_")}


class Context:
    pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--scenario", required=True, choices=sorted(SCENARIOS) + ["webdriver"])
    parser.add_argument("--screens", required=True)
    options = parser.parse_args()
    context = Context()
    context.program = options.program
    context.screens = Path(options.screens)
    context.screens.mkdir(parents=True, exist_ok=True)
    # A SIGTERM ends the test through the finally blocks that stop what it started.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
    context.home = Path(tempfile.mkdtemp(prefix="shell-display-"))
    try:
        return run_scenario(options, context)
    finally:
        shutil.rmtree(context.home, ignore_errors=True)


def run_scenario(options, context):
    (context.home / "config").mkdir()
    (context.home / "data").mkdir()
    xvfb, display = start_display()
    context.env = dict(os.environ, DISPLAY=display, NO_AT_BRIDGE="1", GDK_BACKEND="x11",
                       HOME=str(context.home), XDG_CONFIG_HOME=str(context.home / "config"),
                       XDG_DATA_HOME=str(context.home / "data"),
                       XDG_CACHE_HOME=str(context.home / "cache"), GTK_USE_PORTAL="0",
                       # Lets the driver's synthetic key presses reach GTK.
                       GDK_CORE_DEVICE_EVENTS="1")
    context.env.pop("WAYLAND_DISPLAY", None)
    if options.scenario == "webdriver":
        try:
            run_webdriver(context)
            print("scenario webdriver: passed")
            return 0
        except Failure as failure:
            print(f"scenario webdriver: FAILED: {failure}")
            return 1
        finally:
            xvfb.terminate()
            xvfb.wait()
    program = Program(options.program, context.env)
    try:
        program.wait_for(lambda line: line.get("step") == "first-frame", 60, "the first frame")
        SCENARIOS[options.scenario](program, context)
        print(f"scenario {options.scenario}: passed")
        return 0
    except Failure as failure:
        print(f"scenario {options.scenario}: FAILED: {failure}")
        try:
            program.screenshot(context.screens / f"{options.scenario}-failure.png")
        except Exception:
            pass
        return 1
    finally:
        if program.process.poll() is None:
            program.process.kill()
        program.process.wait()
        xvfb.terminate()
        xvfb.wait()


if __name__ == "__main__":
    sys.exit(main())
