#!/usr/bin/env python3
"""A whole update for real: an installed Ashvelins 0.1.5 finds, downloads, verifies and installs
a signed 0.2.0 from a local HTTPS server, and comes back as 0.2.0.

  whole_update_test.py --source DIR --build DIR --screens DIR

Everything the update trusts is made here, in a scratch folder: a test CA with a certificate for
"localhost", a minisign key, and the local server (update/tests/update_server.py). The
program is the end-to-end tests' shared test build (--build, configured by e2e_build.sh): its
updater trusts the test CA named by UPDATE_TEST_CA_FILE, and its endpoint and public key
are the test's, compiled in as a release's are. It is built and installed with
`cmake --install` twice (saying it is a test, as a build with test-only options requires), as
0.2.0 (packed and signed by scripts/release.sh --test-build) and as 0.1.5 (the installation
that is updated).

The installed 0.1.5 runs in a display of its own (Xvfb), driven through WebKitGTK's WebDriver
attached to its inspector port, so that the same port reaches the program again after the
update has replaced it in place: the page's vault is created, "Check now" finds 0.2.0, the
banner's "Install and restart" is pressed, and the restarted process (the same process id, now
running the new program) answers get_state with app_version 0.2.0 and its vault locked.
Run under dbus-run-session (CTest does). Screenshots go to --screens.
"""
import argparse
import base64
import filecmp
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts"))
from app_display_test import Failure, expect, free_port, wait_until  # noqa: E402
from xdisplay import Screen, start_display  # noqa: E402

OLD_VERSION = "0.1.5"
NEW_VERSION = "0.2.0"
NOTES = "Faster search.\nA clearer update banner."
MASTER_PASSWORD = "correct horse battery staple 7"
PROGRAMS = ("ashvelins-desktop", "ashvelins-native-host")


def run(command, **options):
    done = subprocess.run(command, capture_output=True, text=True, **options)
    if done.returncode != 0:
        raise Failure(f"{' '.join(map(str, command))} ended with {done.returncode}:\n"
                      f"{done.stdout[-3000:]}{done.stderr[-3000:]}")
    return done.stdout


def connects(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


# ---- What the update trusts ----

def make_trust(folder):
    """A test CA and a certificate for "localhost" signed by it; a minisign key pair."""
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    (folder / "server.ext").write_text("subjectAltName=DNS:localhost\n")
    run(["openssl", "req", "-x509", *ec, "-keyout", folder / "ca.key", "-out", folder / "ca.pem",
         "-days", "2", "-subj", "/CN=whole-update-test-ca",
         "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign"])
    run(["openssl", "req", *ec, "-keyout", folder / "server.key", "-out", folder / "server.csr",
         "-subj", "/CN=localhost"])
    run(["openssl", "x509", "-req", "-in", folder / "server.csr", "-CA", folder / "ca.pem",
         "-CAkey", folder / "ca.key", "-CAcreateserial", "-days", "2",
         "-out", folder / "server.pem", "-extfile", folder / "server.ext"])
    run(["minisign", "-G", "-W", "-f", "-p", folder / "release.pub", "-s", folder / "release.key"])


def start_update_server(source, folder, root):
    root.mkdir()
    server = subprocess.Popen(
        ["/usr/bin/python3", source / "update/tests/update_server.py", root,
         folder / "server.pem", folder / "server.key"],
        stdout=subprocess.PIPE, text=True)
    port = server.stdout.readline().strip()
    expect(port.isdigit(), "the update server did not start")
    return server, int(port)


# ---- The two builds ----

def build_and_install(source, build, version, endpoint, public_key, prefix):
    """The end-to-end tests' shared build (e2e_build.sh) at `version`, with the test's update
    endpoint and key compiled in, installed into `prefix`."""
    started = time.monotonic()
    run(["bash", source / "desktop/tests/e2e_build.sh", source, build,
         f"-DASHVELINS_VERSION={version}", f"-DASHVELINS_UPDATE_ENDPOINT={endpoint}",
         f"-DASHVELINS_UPDATE_PUBLIC_KEY={public_key}", *PROGRAMS])
    # A test build installs only on a test's word.
    run(["cmake", "--install", build, "--prefix", prefix],
        env=dict(os.environ, ASHVELINS_INSTALL_TEST_BUILD="not-for-release"))
    print(f"built and installed {version} in {time.monotonic() - started:.1f} s")


# ---- The running application ----

class Application:
    """The installed program, started as a user starts it (its launcher), with WebKit's
    inspector on a port of the test's choosing; WebDriver sessions attach to that port."""

    def __init__(self, launcher, env):
        self.inspector_port = free_port()
        env = dict(env, WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{self.inspector_port}")
        self.process = subprocess.Popen([launcher, "--automation"], env=env)
        self.env = env
        self.driver = None

    def session(self):
        """A new WebDriver session on the running program's page."""
        from selenium import webdriver
        from selenium.webdriver.common.options import ArgOptions

        wait_until(lambda: self.process.poll() is None and connects(self.inspector_port), 60,
                   "the program's inspector port")
        self.close_driver()
        port = free_port()
        self.driver = subprocess.Popen(
            ["WebKitWebDriver", f"--port={port}", f"--target=127.0.0.1:{self.inspector_port}"],
            env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: connects(port), 20, "WebKitWebDriver")
        options = ArgOptions()
        options.set_capability("browserName", "Ashvelins")
        session = webdriver.Remote(command_executor=f"http://127.0.0.1:{port}", options=options)
        session.set_script_timeout(60)
        wait_until(lambda: session.execute_script(
            "return document.querySelector('#app h1, #app .status-line') !== null;"),
            30, "the page's first screen")
        return session

    def close_driver(self):
        if self.driver is not None:
            self.driver.terminate()
            self.driver.wait()
            self.driver = None

    def stop(self):
        self.close_driver()
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def invoke(session, command, args=None):
    answer = session.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "window.shell.invoke(arguments[0], arguments[1])"
        ".then((value) => done({ok: true, value}), (error) => done({ok: false, error}));",
        command, args or {})
    expect(answer["ok"], f"{command}: {answer.get('error')}")
    return answer["value"]


def click(session, label):
    """A click on the page's button with exactly this text, as a person makes it."""
    clicked = session.execute_script(
        "const button = [...document.querySelectorAll('button')]"
        ".find((b) => b.textContent === arguments[0]);"
        "if (button) button.click();"
        "return button !== undefined;", label)
    expect(clicked, f"no button {label!r} on the page")


def has_button(session, label):
    return session.execute_script(
        "return [...document.querySelectorAll('button')]"
        ".some((b) => b.textContent === arguments[0]);", label)


def page_text(session):
    return session.execute_script("return document.getElementById('app').innerText;")


def shoot(session, screens, name):
    time.sleep(1)  # the redraw after the last state change
    session.get_screenshot_as_file(str(screens / name))
    print("Screenshot:", screens / name)


def program_inode(pid):
    """The inode of the program that process `pid` runs."""
    try:
        return os.stat(f"/proc/{pid}/exe").st_ino
    except OSError:
        return None


def update_in_place(app, screens, server_log):
    first = app.session()
    state = invoke(first, "get_state")
    expect(state["app_version"] == OLD_VERSION, f"the installed version is {state['app_version']}")
    expect(invoke(first, "vault_create", {"password": MASTER_PASSWORD}) is None, "vault_create")
    invoke(first, "finish_browser_step")
    first.refresh()
    wait_until(lambda: first.execute_script("return document.querySelector('.status-line');"),
               30, "the main screen")

    # The settings page's "Check now", as a person presses it.
    click(first, "Settings")
    wait_until(lambda: has_button(first, "Check now"), 20, "the settings page")
    click(first, "Check now")
    wait_until(lambda: f"Version {NEW_VERSION} is available." in page_text(first), 60,
               "the settings page to show the update")
    state = invoke(first, "get_state")
    expect(state["update"] == {"state": "available", "version": NEW_VERSION, "notes": NOTES},
           f"the update status after the check: {state['update']}")
    click(first, "← Back to my logins")
    wait_until(lambda: f"A new version of Ashvelins ({NEW_VERSION}) is ready to install." in
               page_text(first), 20, "the update banner")
    shoot(first, screens, "whole-update-available.png")

    # The banner's button: the page calls install_update, which never answers when it works.
    pid = app.process.pid
    running = program_inode(pid)
    click(first, "Install and restart")
    wait_until(lambda: "/ashvelins-" in server_log.read_text(), 60, "the package download")
    return pid, running


def check_restarted(app, screens, pid, running, old_prefix, new_prefix):
    installed = old_prefix / "lib/ashvelins/bin/ashvelins-desktop"
    # The same process, now running the program that took the old one's place.
    wait_until(lambda: app.process.poll() is None and
               program_inode(pid) not in (running, None) and
               program_inode(pid) == os.stat(installed).st_ino, 120,
               "the process to run the new program")
    second = app.session()
    state = invoke(second, "get_state")
    expect(state["app_version"] == NEW_VERSION,
           f"after the restart the version is {state['app_version']}")
    expect(state["mode"] == "vault" and state["lock"] == "locked",
           f"after the restart the vault is {state['mode']}/{state['lock']}")
    expect(state["update"] == {"state": "unknown"},
           f"after the restart the update is {state['update']}")
    wait_until(lambda: "Ashvelins is locked" in page_text(second), 20, "the unlock screen")
    shoot(second, screens, "whole-update-restarted.png")
    expect(invoke(second, "vault_unlock", {"password": MASTER_PASSWORD}) is None, "vault_unlock")
    second.quit()
    # Attached sessions leave the program running: it is quit as a person quits it.
    Screen(app.env["DISPLAY"]).press_ctrl_q()
    expect(app.process.wait(timeout=30) == 0, "the updated program did not end with status 0")

    # The installation now holds exactly the new programs, and nothing was left beside it.
    for program in PROGRAMS:
        expect(filecmp.cmp(old_prefix / "lib/ashvelins/bin" / program,
                           new_prefix / "lib/ashvelins/bin" / program, shallow=False),
               f"the installed {program} is not the new one")
    leftovers = [p.name for p in (old_prefix / "lib").iterdir() if p.name != "ashvelins"]
    expect(not leftovers, f"left beside the installation: {leftovers}")
    expect(os.path.realpath(old_prefix / "bin/ashvelins-desktop") == str(installed.resolve()),
           "the launcher no longer leads to the installation")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True, type=Path)
    parser.add_argument("--build", required=True, type=Path)
    parser.add_argument("--screens", required=True, type=Path)
    options = parser.parse_args()
    source = options.source.resolve()
    options.screens.mkdir(parents=True, exist_ok=True)
    scratch = Path(tempfile.mkdtemp(prefix="ashvelins-whole-update-"))
    server = None
    app = None
    xvfb = None
    started = time.monotonic()
    try:
        make_trust(scratch)
        www = scratch / "www"
        server, port = start_update_server(source, scratch, www)
        endpoint = f"https://localhost:{port}/files/latest.json"
        public_key = base64.b64encode((scratch / "release.pub").read_bytes()).decode()
        new_prefix = scratch / "new"
        old_prefix = scratch / "old"
        build_and_install(source, options.build, NEW_VERSION, endpoint, public_key, new_prefix)
        build_and_install(source, options.build, OLD_VERSION, endpoint, public_key, old_prefix)
        (scratch / "notes.txt").write_text(NOTES)
        # A test build is packed only on a test's word, and only for a server on this machine.
        run(["bash", source / "scripts/release.sh", "--test-build", "--version", NEW_VERSION,
             "--key", scratch / "release.key", "--url", f"https://localhost:{port}/files",
             "--out", www, "--prefix", new_prefix, "--notes-file", scratch / "notes.txt"])

        xvfb, display_name = start_display()
        home = scratch / "home"
        env = dict(os.environ, DISPLAY=display_name, NO_AT_BRIDGE="1", GDK_BACKEND="x11",
                   HOME=str(home), XDG_CONFIG_HOME=str(home / "config"),
                   XDG_DATA_HOME=str(home / "data"), XDG_CACHE_HOME=str(home / "cache"),
                   ASHVELINS_DATA_DIR=str(scratch / "data-dir"), GTK_USE_PORTAL="0",
                   UPDATE_TEST_CA_FILE=str(scratch / "ca.pem"))
        for name in ("WAYLAND_DISPLAY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
            env.pop(name, None)
        app = Application(old_prefix / "bin/ashvelins-desktop", env)
        pid, running = update_in_place(app, options.screens, www / "requests.log")
        check_restarted(app, options.screens, pid, running, old_prefix, new_prefix)

        requests = [line.split("\t") for line in (www / "requests.log").read_text().splitlines()]
        package = f"/files/ashvelins-{NEW_VERSION}-linux-{os.uname().machine}.tar.gz"
        expect([path for path, _ in requests][:2] == ["/files/latest.json", package],
               f"the requests: {requests}")
        expect(all(agent == f"Ashvelins/{OLD_VERSION}" for _, agent in requests[:2]),
               f"the requests' User-Agent: {requests}")
        print(f"whole update: passed in {time.monotonic() - started:.1f} s")
        return 0
    except (Failure, subprocess.TimeoutExpired) as failure:
        print(f"whole update: FAILED: {failure}")
        return 1
    finally:
        if app is not None:
            app.stop()
        if xvfb is not None:
            xvfb.terminate()
            xvfb.wait()
        if server is not None:
            server.terminate()
            server.wait()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
