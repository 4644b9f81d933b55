#!/usr/bin/env python3
"""Drives the real ashvelins-desktop window in a display of its own (Xvfb), one scenario a run.

Run under dbus-run-session (CTest does), so that the single-instance guard has a session bus
of its own. Scenarios:
  page      through WebKitGTK's WebDriver: the page loads and draws, get_state answers, a vault
            created through the page's commands is unlocked; closing hides the window while
            the page keeps answering; quitting locks the vault (seen in the process by gdb)
  flow      through WebKitGTK's WebDriver, as a person uses the window: create a vault, add a
            login, lock, unlock with a wrong and then the right password, search and find it
  edges     through WebKitGTK's WebDriver, the page at its edges at 820x620 and 1120x800: the
            first-run screens open with their headings in view and fit, the main screen fills
            the window without a scroll bar in both modes (the spreadsheet's status line
            wrapping), Edit and Delete stay in view beside a long title and long notes, the
            dialogs keep their titles and buttons in view with every field filled and after an
            error, and a 128-character password stays inside its box
  wizard    through WebDriver and GTK's own file dialog, at 820x620 and 1120x800: a workbook
            of long and right-to-left values in spreadsheet set-up and in an import (tables
            inside the window, long values cut, each step and the review open at their top), the
            error screen after "Try again" showing the newest reason only, and a workbook that
            is plain again after its password prompt treated as plain
  places    through WebDriver, at 820x620 and 1120x800: Enter submits vault creation's and the
            password change's last box; a window focus redraws the main screen with the list
            where it was, the selected row in view and the focus on its row or on Copy password;
            ticking a setting far down the settings keeps the page where it was
  instance  the program as a user starts it: closing hides the window, a second start shows
            the first window and ends with status 0, Ctrl+Q ends the first with status 0
  first_draw
            the window before its page has drawn (its web process held stopped, as a loaded
            machine holds it back): an empty window that holds still is not taken for the page,
            the wait for it ends with a line saying so, and once the web process runs the wait
            sees the first screen
Screenshots of the display go to --screens.
"""
import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from Xlib import X

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "scripts"))
from xdisplay import (TITLE, DisplayError, Screen, drawn, start_display,  # noqa: E402
                      still_image, wait_until_drawn)
from Xlib.ext import xtest  # noqa: E402
MASTER_PASSWORD = "correct horse battery staple 7"
# The page tests' geometry checks, run here in WebKitGTK as they run in Chromium.
GEOMETRY = REPO / "desktop" / "ui" / "tests" / "harness" / "geometry.js"
WINDOW_SIZES = ((820, 620), (1120, 800))


class Failure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


def wait_until(predicate, timeout, what, every=0.1):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(every)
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


def child_with_exe(parent_pid, wanted):
    """The process id of a child of parent_pid whose program's resolved path wanted() accepts."""
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
            parent = int(stat.rsplit(")", 1)[1].split()[1])
            if parent == parent_pid and wanted(os.path.realpath(entry / "exe")):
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


class WebDriverSession:
    """WebKitWebDriver on a free port and one session of the application in automation mode."""

    def __init__(self, context):
        from selenium import webdriver
        from selenium.webdriver.common.options import ArgOptions

        port = free_port()
        self.driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=context.env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_until(lambda: _connects(port), 20, "WebKitWebDriver")
            options = ArgOptions()
            options.set_capability("browserName", TITLE)
            options.set_capability("webkitgtk:browserOptions",
                                   {"binary": context.program, "args": ["--automation"]})
            self.session = webdriver.Remote(command_executor=f"http://127.0.0.1:{port}",
                                            options=options)
        except BaseException:
            self.stop_driver()
            raise
        self.quit_done = False

    def quit(self):
        if not self.quit_done:
            self.quit_done = True
            self.session.quit()

    def stop_driver(self):
        self.driver.terminate()
        self.driver.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        try:
            self.quit()
        finally:
            self.stop_driver()


def scenario_page(context):
    with WebDriverSession(context) as web:
        session = web.session
        driver = web.driver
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
        program = os.path.realpath(context.program)
        pid = child_with_exe(driver.pid, lambda exe: exe == program)
        expect(pid is not None, "the application's process was not found")
        watch = LockWatch(pid)
        web.quit()
        before, after = watch.result()
        print(f"Core::lock at quit: open index {before} before, {after} after")
        expect(before == 1, f"the vault was not open when Core::lock ran ({before})")
        expect(after == 0, f"Core::lock left something open ({after})")
        wait_until(lambda: not Path(f"/proc/{pid}").exists() or
                   "Z" in Path(f"/proc/{pid}/stat").read_text().split(")")[1][:3],
                   20, "the process to end")


class Person:
    """What a person does in the window, through WebDriver: clicks, typing, what is shown."""

    def __init__(self, session, screens, prefix="flow"):
        self.session = session
        self.screens = screens
        self.prefix = prefix

    def js(self, script, *args):
        return self.session.execute_script(script, *args)

    def wait_for(self, script, what, *args, timeout=30):
        return wait_until(lambda: self.js(script, *args), timeout, what)

    def see_heading(self, text):
        self.wait_for("return [...document.querySelectorAll('h1, h2')]"
                      ".some((h) => h.textContent === arguments[0]);",
                      f"the heading {text!r}", text)

    def button(self, text):
        from selenium.webdriver.common.by import By
        return wait_until(lambda: next(
            (b for b in self.session.find_elements(By.XPATH, "//button")
             if b.text.strip() == text and b.is_enabled()), None), 20, f"the button {text!r}")

    def click(self, text):
        button = self.button(text)
        # A person waits for a toast that covers the button to go (it stays five seconds).
        self.wait_for(
            "const b = arguments[0]; b.scrollIntoView({block: 'nearest'});"
            "const r = b.getBoundingClientRect();"
            "const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
            "return top !== null && b.contains(top);",
            f"the button {text!r} to be uncovered", button, timeout=10)
        button.click()

    def field(self, label):
        from selenium.webdriver.common.by import By
        element_id = self.wait_for(
            "const l = [...document.querySelectorAll('label')]"
            ".find((x) => x.textContent === arguments[0]); return l && l.htmlFor;",
            f"the field {label!r}", label)
        return self.session.find_element(By.ID, element_id)

    def type_into(self, label, text):
        box = self.field(label)
        self.replace_text(box, text)
        return box

    def replace_text(self, box, text):
        # WebDriver's clear() moves the focus away, and keys sent right after it can land in
        # the wrong box: select what is there and type over it, as a person does.
        from selenium.webdriver.common.keys import Keys
        box.click()
        if box.get_property("value"):
            box.send_keys(Keys.CONTROL, "a")
        box.send_keys(text)
        try:
            self.wait_for("return arguments[0].value === arguments[1];",
                          "the typed text to arrive", box, text, timeout=10)
        except Failure:
            raise Failure(f"typed {text!r}, the box holds {box.get_property('value')!r}")

    def toast(self, text):
        self.wait_for("return document.getElementById('toast').textContent === arguments[0];",
                      f"the toast {text!r}", text)

    def error_line(self):
        return self.wait_for(
            "const l = [...document.querySelectorAll('.error-line')]"
            ".find((x) => x.textContent !== ''); return l && l.textContent;",
            "an error line")

    def shoot(self, name):
        # Two frames, so that the last change has been drawn.
        self.session.execute_async_script(
            "const done = arguments[0];"
            "requestAnimationFrame(() => requestAnimationFrame(() => done()));")
        self.session.get_screenshot_as_file(str(self.screens / f"{self.prefix}-{name}.png"))


def scenario_flow(context):
    from selenium.webdriver.common.keys import Keys

    login_password = "tulip-Quarry-8841"
    with WebDriverSession(context) as web:
        person = Person(web.session, context.screens)
        person.see_heading("Welcome to Ashvelins")
        person.click("Continue")
        person.click("Create a vault")
        person.see_heading("Create your encrypted vault")
        person.type_into("Master password", MASTER_PASSWORD)
        person.type_into("Type it again", MASTER_PASSWORD)
        person.js("[...document.querySelectorAll('label')].find((l) => "
                  "l.textContent.startsWith('I understand')).querySelector('input').click();")
        person.shoot("create")
        person.click("Create my vault")
        person.see_heading("Add Ashvelins to your browser")
        person.click("Skip for now")
        person.wait_for("return document.querySelector('.status-line');", "the main screen")

        person.click("+ Add login")
        person.see_heading("Add a login")
        person.type_into("Name", "Harbor Mail")
        person.type_into("Website (one per line)", "mail.harbor.example")
        person.type_into("Username or email", "alice@harbor.example")
        person.type_into("Password", login_password)
        person.shoot("add-login")
        person.click("Save")
        person.toast("Saved.")
        person.wait_for("return document.querySelectorAll('.entry').length === 1;", "the new row")
        person.shoot("main")
        vault = (context.data / "vault.ashvelins").read_bytes()
        expect(login_password.encode() not in vault and b"Harbor" not in vault,
               "the vault file holds the login in the clear")

        person.click("Lock")
        person.see_heading("Ashvelins is locked")
        state = invoke(web.session, "get_state")["value"]
        expect(state["lock"] == "locked", f"after Lock: {state['lock']}")
        person.shoot("locked")
        person.type_into("Master password", "not my master password").send_keys(Keys.ENTER)
        message = person.error_line()
        person.shoot("wrong-password")
        state = invoke(web.session, "get_state")["value"]
        expect(state["lock"] == "locked", f"a wrong password unlocked the vault: {message!r}")
        person.type_into("Master password", MASTER_PASSWORD).send_keys(Keys.ENTER)
        person.wait_for("return document.querySelector('.status-line');", "the unlocked vault")

        search = web.session.find_element("css selector", "input[aria-label='Search logins']")
        expect(web.session.switch_to.active_element == search, "the search box has the focus")
        person.replace_text(search, "harbor")
        person.wait_for("return document.querySelectorAll('.entry').length === 1;",
                        "one search result")
        person.replace_text(search, "nothing like it")
        person.wait_for("return document.querySelector('.entry-list').textContent === "
                        "'No logins match your search.';", "no search result")
        person.replace_text(search, "HARBOR")
        person.wait_for("return document.querySelectorAll('.entry').length === 1;",
                        "the search result again")
        web.session.find_element("css selector", ".entry").click()
        person.wait_for("const t = document.querySelector('.detail-title');"
                        "return t && t.textContent === 'Harbor Mail';", "the login's detail")
        person.click("Show")
        person.wait_for("const s = document.querySelector('.secret');"
                        "return s && s.textContent === arguments[0];", "the revealed password",
                        login_password)
        person.shoot("found")
        text = person.js("return document.querySelector('.detail').textContent;")
        expect("alice@harbor.example" in text and "mail.harbor.example" in text,
               f"the detail shows the login: {text!r}")


def at_window_sizes(web, person, name, checks):
    """Resizes the window to each size, runs the geometry checks [(check, what, args)] there
    and photographs it."""
    for width, height in WINDOW_SIZES:
        web.session.set_window_rect(width=width, height=height)
        person.wait_for("return document.documentElement.clientWidth === arguments[0];",
                        f"the page at {width} px", width)
        person.shoot(f"{name}-{width}x{height}")
        for check, what, args in checks:
            problems = person.js(GEOMETRY.read_text() +
                                 "\nreturn window.__geometry[arguments[0]](...arguments[1]);",
                                 check, list(args))
            expect(not problems, f"{what} at {width}x{height}: {'; '.join(problems)}")


def opens_in_view(session, person, screens):
    """Draws each screen [(name, heading, how to get there from the one before)], from a fresh
    page in a window of each size, as it opens there: its heading and its focused control in
    view, no scrolling."""
    for width, height in WINDOW_SIZES:
        session.set_window_rect(width=width, height=height)
        person.wait_for("return document.documentElement.clientWidth === arguments[0];",
                        f"the page at {width} px", width)
        session.refresh()
        for name, heading, reach in screens:
            reach()
            person.see_heading(heading)
            person.shoot(f"{name}-{width}x{height}")
            problems = person.js(GEOMETRY.read_text() +
                                 "\nreturn window.__geometry.opensInView(true);")
            expect(not problems, f"{heading!r} at {width}x{height}: {'; '.join(problems)}")


def first_run_opens_in_view(session, person):
    opens_in_view(session, person, [
        ("welcome", "Welcome to Ashvelins", lambda: None),
        ("chooser", "How would you like to use Ashvelins?", lambda: person.click("Continue")),
        ("vault-create", "Create your encrypted vault", lambda: person.click("Create a vault"))])


def dialogs_in_view(web, person, notes):
    """The edit modal with every field filled and the change of master password after a wrong
    current password keep their titles and buttons in view at both sizes."""
    person.click("+ Add login")
    person.see_heading("Add a login")
    person.type_into("Name", "Harbor Mail for the whole family")
    for label, text in (("Website (one per line)", "mail.harbor.example\nwww.harbor.example\n"
                                                   "login.harbor.example\naccounts.example"),
                        ("Notes", notes)):
        person.js("arguments[0].value = arguments[1];", person.field(label), text)
    person.type_into("Username or email", "someone.with.a.long.address@harbor.example")
    person.click("Generate")
    person.wait_for("return document.activeElement && "
                    "document.activeElement.textContent === '↻ Generate another';",
                    "a generated password")
    at_window_sizes(web, person, "add-login-full", [
        ("dialogInView", "adding a login with every field", ())])
    person.click("Cancel")

    person.click("Settings")
    person.click("Change master password")
    person.see_heading("Change master password")
    person.click("Need help generating your password?")
    person.wait_for("return document.querySelector('input[autocomplete=\"new-password\"]')"
                    ".value.length > 10;", "a passcode")
    person.type_into("Current master password", "not the master password")
    passcode = person.field("New master password").get_property("value")
    person.type_into("Type the new one again", passcode)
    person.click("Change password")
    person.error_line()
    at_window_sizes(web, person, "change-password-error", [
        ("dialogInView", "changing the master password after a wrong current one", ())])
    person.click("Cancel")
    person.click("← Back to my logins")
    person.wait_for("return document.querySelector('.status-line');", "the main screen")


def invoke_ok(session, command, args=None):
    answer = invoke(session, command, args)
    expect(answer["ok"], f"{command}: {answer}")
    return answer["value"]


def scenario_edges(context):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys

    long_title = "A login whose name goes on and on " * 10 + "end"
    notes = "\n".join(f"Note line {i}: security question answers and other details"
                      for i in range(1, 61))
    # All three browsers found, so that the browser step shows its longest list (the programs
    # are never started: nothing here presses "Add to").
    programs = context.data.parent / "bin"
    programs.mkdir()
    for name in ("google-chrome", "microsoft-edge", "firefox"):
        (programs / name).write_text("#!/bin/sh\nexit 1\n")
        (programs / name).chmod(0o755)
    context.env["PATH"] = f"{programs}:{context.env.get('PATH', '/usr/bin:/bin')}"
    with WebDriverSession(context) as web:
        session = web.session
        person = Person(session, context.screens, prefix="edges")
        person.see_heading("Welcome to Ashvelins")
        first_run_opens_in_view(session, person)
        invoke_ok(session, "vault_create", {"password": MASTER_PASSWORD})
        opens_in_view(session, person, [
            ("browser-step", "Add Ashvelins to your browser",
             lambda: person.wait_for("return document.querySelectorAll('.browser-row').length"
                                     " === 3;", "the three browsers"))])
        invoke_ok(session, "finish_browser_step")
        entries = [{"title": long_title, "websites": ["long.example.com", "www.long.example.com"],
                    "username": "someone@long.example.com", "password": "long-pass-1",
                    "notes": notes}]
        entries += [{"title": f"Login {i}", "websites": [f"login{i}.example.com"],
                     "username": f"me{i}", "password": f"pass-{i}", "notes": ""}
                    for i in range(1, 31)]
        for entry in entries:
            invoke_ok(session, "save_entry", {"entry": {"id": None, **entry}})
        session.refresh()
        person.wait_for("return document.querySelectorAll('.entry').length > 0;", "the list")
        person.js("return [...document.querySelectorAll('.entry')]"
                  ".find((b) => b.textContent.startsWith('A login whose name'));").click()
        person.wait_for("const t = document.querySelector('.detail-title');"
                        "return t && t.textContent === arguments[0];", "the long login", long_title)
        at_window_sizes(web, person, "main-vault", [
            ("mainScreenFits", "the vault's main screen", ()),
            ("detailInReach", "a login with a long title and long notes", ())])
        person.js("return [...document.querySelectorAll('.entry')].find((b) => "
                  "b.querySelector('.entry-title').textContent === 'Login 1');").click()
        person.wait_for("const t = document.querySelector('.detail-title');"
                        "return t && t.textContent === 'Login 1';", "an ordinary login")
        at_window_sizes(web, person, "main-ordinary", [
            ("detailInReach", "an ordinary login's buttons",
             (["Open website", "Copy username", "Show", "Copy password", "Edit", "Delete"],))])
        dialogs_in_view(web, person, notes)

        person.click("Password generator")
        person.see_heading("Password generator")
        length = person.field("Length")
        person.replace_text(length, "128")
        length.send_keys(Keys.TAB)
        person.wait_for("return document.querySelector('.generated').textContent.length === 128;",
                        "a 128-character password")
        at_window_sizes(web, person, "generator-128", [
            ("generatorValue", "a 128-character password", ())])

        # Spreadsheet mode, whose status line wraps at both sizes.
        workbook = context.data.parent / "logins.xlsx"
        workbook.write_bytes((REPO / "testdata" / "page" / "logins.xlsx").read_bytes())
        invoke_ok(session, "reset_mode")
        info = invoke_ok(session, "inspect_file", {"path": str(workbook)})
        preview = invoke_ok(session, "preview_mapping",
                            {"sheet": info["sheets"][0], "headerRow": None, "columns": None})
        invoke_ok(session, "excel_accept", {"mapping": {
            "sheet": preview["sheet"], "header_row": preview["header_row"],
            "columns": preview["mapping"]["columns"]}})
        invoke_ok(session, "finish_browser_step")
        session.refresh()
        person.wait_for("return document.querySelectorAll('.entry').length === 5;",
                        "the spreadsheet's logins")
        session.find_elements(By.CSS_SELECTOR, ".entry")[0].click()
        person.wait_for("return document.querySelector('.detail-title') !== null;", "a login")
        for width, height in WINDOW_SIZES:
            session.set_window_rect(width=width, height=height)
            person.wait_for("return document.documentElement.clientWidth === arguments[0];",
                            f"the page at {width} px", width)
            lines = person.js("const s = document.querySelector('.status-line');"
                              "return s.getBoundingClientRect().height / "
                              "parseFloat(getComputedStyle(s).lineHeight);")
            expect(lines >= 1.5, f"the status line does not wrap at {width}x{height}: {lines}")
        at_window_sizes(web, person, "main-spreadsheet", [
            ("mainScreenFits", "the spreadsheet's main screen", ())])


def file_dialog(screen):
    """GTK's file dialog: a shown top-level window other than the application's."""
    for window in screen.root.query_tree().children:
        try:
            name = window.get_wm_name()
            shown = window.get_attributes().map_state == X.IsViewable
            wide = window.get_geometry().width > 100
        except Exception:
            continue
        if name and name != TITLE and shown and wide:
            return window
    return None


def press(screen, keysym, shift=False, control=False):
    display = screen.display
    held = [display.keysym_to_keycode(k) for k, on in ((0xffe1, shift), (0xffe3, control)) if on]
    code = display.keysym_to_keycode(keysym)
    for kind, key in ([(X.KeyPress, k) for k in held] + [(X.KeyPress, code), (X.KeyRelease, code)] +
                      [(X.KeyRelease, k) for k in reversed(held)]):
        xtest.fake_input(display, kind, key)
    display.sync()


def choose_in_file_dialog(screen, path, screens):
    """What a person does in GTK's file dialog: Ctrl+L, the path typed in full, Enter; again
    if the dialog was not ready for the keys yet."""
    for attempt in range(1, 4):
        dialog = wait_until(lambda: file_dialog(screen), 30, "the file dialog")
        geometry = dialog.get_geometry()
        xtest.fake_input(screen.display, X.MotionNotify, x=geometry.x + geometry.width // 2,
                         y=geometry.y + geometry.height // 2)
        dialog.set_input_focus(X.RevertToParent, X.CurrentTime)
        screen.display.sync()
        time.sleep(attempt)
        press(screen, ord("l"), control=True)
        time.sleep(0.5)
        press(screen, ord("a"), control=True)
        for char in str(path):
            keysym = ord(char)
            shifted = not any(index == 0 for _, index in screen.display.keysym_to_keycodes(keysym))
            press(screen, keysym, shift=shifted)
        time.sleep(0.5)
        screen.screenshot(screens / f"file-dialog-{attempt}.png")
        press(screen, 0xff0d)  # Return
        try:
            wait_until(lambda: file_dialog(screen) is None, 10, "the file dialog to close")
            return
        except Failure:
            continue
    raise Failure(f"the file dialog did not take {path}")


def expect_geometry(person, checks, where):
    """The geometry checks as the window is now, without resizing it, once it has been drawn."""
    person.session.execute_async_script(
        "const done = arguments[0];"
        "requestAnimationFrame(() => requestAnimationFrame(() => done()));")
    for check in checks:
        problems = person.js(GEOMETRY.read_text() + "\nreturn window.__geometry[arguments[0]]();",
                             check)
        expect(not problems, f"{check} {where}: {'; '.join(problems)}")


def tab_through(session, person, where):
    """Tabs through every control of the screen from its top to its end and back, as a person
    does: each focused control shows its whole focus ring, under no bar that stays in place."""
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.keys import Keys

    check = (GEOMETRY.read_text() +
             "\nconst el = document.activeElement;"
             "\nconst known = el === document.body || window.__tabbed.has(el);"
             "\nwindow.__tabbed.add(el);"
             "\nreturn [known, window.__geometry.focusShown()];")
    person.js("window.scrollTo(0, 0); document.activeElement.blur();")
    hidden, controls = [], 0
    for shift in (False, True):
        person.js("window.__tabbed = new Set();")
        for _ in range(300):
            keys = ActionChains(session)
            if shift:
                keys.key_down(Keys.SHIFT).send_keys(Keys.TAB).key_up(Keys.SHIFT)
            else:
                keys.send_keys(Keys.TAB)
            keys.perform()
            session.execute_async_script(
                "const done = arguments[0];"
                "requestAnimationFrame(() => requestAnimationFrame(() => done()));")
            again, problems = person.js(check)
            if again:
                break
            controls += 1
            if problems:
                hidden.append(("Shift+Tab: " if shift else "Tab: ") + "; ".join(problems))
    expect(not hidden, f"{len(hidden)} of {controls} focused controls hidden {where}: "
                       + " | ".join(hidden[:6]))


def expect_told_apart(person, where, width):
    """No two different texts of a column look the same; at 1120 px every text of up to 40
    characters shows whole."""
    problems = person.js(GEOMETRY.read_text() +
                         "\nreturn window.__geometry.valuesToldApart(arguments[0]);",
                         40 if width == 1120 else 0)
    expect(not problems, f"the values {where}: {'; '.join(problems)}")


def scenario_wizard(context):
    from selenium.webdriver.common.keys import Keys

    workbook = context.data.parent / "logins_long.xlsx"
    plain = (REPO / "testdata" / "page" / "logins_long.xlsx").read_bytes()
    workbook.write_bytes(plain)
    with WebDriverSession(context) as web:
        session = web.session
        person = Person(session, context.screens, prefix="wizard")
        person.see_heading("Welcome to Ashvelins")

        # An import into a vault: the tables hold the long values, and each step and the review
        # open at their top however far down the user scrolled.
        invoke_ok(session, "vault_create", {"password": MASTER_PASSWORD})
        invoke_ok(session, "finish_browser_step")
        session.refresh()
        person.click("Settings")
        person.see_heading("Settings")
        for width, height in WINDOW_SIZES:
            session.set_window_rect(width=width, height=height)
            person.wait_for("return document.documentElement.clientWidth === arguments[0];",
                            f"the page at {width} px", width)
            person.click("Import…")
            person.click("Choose file…")
            choose_in_file_dialog(context.screen, workbook, context.screens)
            person.see_heading("Match your columns")
            expect_geometry(person, ("tablesFit", "opensAtTop"),
                            f"on the import's matching step at {width}x{height}")
            expect_told_apart(person, f"on the import's matching step at {width}x{height}", width)
            person.shoot(f"import-map-{width}x{height}")
            person.js("document.querySelector('table.preview').scrollIntoView({block: 'center'});")
            person.shoot(f"import-preview-{width}x{height}")
            person.js("window.scrollTo(0, document.scrollingElement.scrollHeight);")
            person.click("Next: review")
            person.wait_for("return document.querySelector('table.review') !== null;", "the review")
            expect_geometry(person, ("opensAtTop", "tablesFit"), f"on the review at {width}x{height}")
            expect_told_apart(person, f"on the review at {width}x{height}", width)
            person.shoot(f"import-review-{width}x{height}")
            tab_through(session, person, f"on the review at {width}x{height}")
            person.js("const boxes = document.querySelectorAll('table.review input');"
                      "boxes[boxes.length - 1].focus();")
            person.shoot(f"import-review-focus-{width}x{height}")
            person.click("Cancel")
            person.see_heading("Settings")

        # Spreadsheet set-up with the same file.
        invoke_ok(session, "reset_mode")
        session.refresh()
        person.see_heading("How would you like to use Ashvelins?")
        person.click("Choose my spreadsheet")
        person.click("Choose spreadsheet…")
        choose_in_file_dialog(context.screen, workbook, context.screens)
        person.see_heading("Match your columns")
        at_window_sizes(web, person, "map-long", [
            ("tablesFit", "the matching step with long values", ()),
            ("opensAtTop", "the matching step", ())])
        person.click("Use this spreadsheet")
        person.wait_for("return document.querySelector('.status-line');", "the main screen")

        # Deleted, then a damaged copy in its place: "Try again" shows the newest reason only.
        workbook.unlink()
        person.click("Refresh")
        person.see_heading("Ashvelins can’t read your spreadsheet")
        gone = invoke_ok(session, "get_state")["excel"]["error"]
        workbook.write_bytes(plain[: len(plain) // 2])
        for attempt in (1, 2):
            person.click("Try again")
            person.wait_for("return !document.querySelector('.actions button.primary').disabled;",
                            "Try again to answer")
            newest = invoke_ok(session, "get_state")["excel"]["error"]
            shown = person.js(
                "return [...document.querySelectorAll('#app .notice, #app .error-line, #toast')]"
                ".filter((el) => el.textContent !== '' && el.getClientRects().length > 0)"
                ".map((el) => el.textContent);")
            expect(newest != gone and shown == [newest],
                   f"the error screen after Try again ({attempt}): {shown}, newest {newest!r}")
        at_window_sizes(web, person, "error-newest", [])

        # Encrypted, then the plain file back while the password prompt shows.
        workbook.write_bytes(plain)
        person.click("Try again")
        person.wait_for("return document.querySelector('.status-line');", "the main screen again")
        workbook.write_bytes((REPO / "testdata" / "spreadsheet" / "logins_encrypted.xlsx").read_bytes())
        person.click("Refresh")
        person.see_heading("Your spreadsheet is password-protected")
        workbook.write_bytes(plain)
        person.type_into("Spreadsheet password", "any password at all").send_keys(Keys.ENTER)
        status = person.wait_for("const s = document.querySelector('.status-line');"
                                 "return s && s.textContent;", "the plain workbook open")
        expect("The file itself isn’t encrypted." in status, f"the status line: {status!r}")
        lock = person.js("return [...document.querySelectorAll('button')]"
                         ".some((b) => b.textContent === 'Lock');")
        expect(not lock, "a plain workbook offers Lock")
        at_window_sizes(web, person, "plain-again", [("mainScreenFits", "the main screen", ())])


# The place on the main screen as a person sees it: the list's scroll, the selected row in
# view, where the focus is and which login the detail shows.
MAIN_PLACE = """
const list = document.querySelector('.entry-list');
const l = list.getBoundingClientRect();
const selected = list.querySelector('button.entry.selected');
const r = selected && selected.getBoundingClientRect();
const focused = document.activeElement;
const title = document.querySelector('.detail-title');
return {scrollTop: Math.round(list.scrollTop),
        selected: selected ? selected.querySelector('.entry-title').textContent : null,
        inView: Boolean(r) && r.top >= l.top - 1 && r.bottom <= l.bottom + 1,
        focus: focused.matches('button.entry')
            ? 'row ' + focused.querySelector('.entry-title').textContent
            : focused.getAttribute('aria-label') || focused.textContent,
        detail: title ? title.textContent : null};
"""

# Every frame from now on: the window's scroll, where the box is and how long the page is.
SAMPLE_FRAMES = """
window.__frames = [];
const sample = () => {
  const box = document.querySelector(arguments[0]);
  window.__frames.push({scrollY: Math.round(window.scrollY),
                        top: box ? Math.round(box.getBoundingClientRect().top) : null,
                        height: document.scrollingElement.scrollHeight});
  if (window.__frames.length < 600) window.__sampling = requestAnimationFrame(sample);
};
sample();
"""


def scenario_places(context):
    """Enter in the last box of a form, and a redraw that keeps the user's place."""
    from selenium.webdriver.common.keys import Keys

    with WebDriverSession(context) as web:
        session = web.session
        person = Person(session, context.screens, prefix="places")
        person.see_heading("Welcome to Ashvelins")
        person.click("Continue")
        person.click("Create a vault")
        person.see_heading("Create your encrypted vault")
        person.type_into("Master password", MASTER_PASSWORD)
        person.js("[...document.querySelectorAll('label')].find((l) => "
                  "l.textContent.startsWith('I understand')).querySelector('input').click();")
        person.type_into("Type it again", MASTER_PASSWORD).send_keys(Keys.ENTER)
        person.see_heading("Add Ashvelins to your browser")
        invoke_ok(session, "finish_browser_step")
        for i in range(1, 121):
            invoke_ok(session, "save_entry", {"entry": {
                "id": None, "title": f"Login {i:03d}", "websites": [f"login{i}.example.com"],
                "username": f"user{i}", "password": f"pass-{i}-word", "notes": ""}})
        session.refresh()
        person.wait_for("return document.querySelector('.entry-list[data-count=\"120\"]');",
                        "the list of 120 logins")

        # A window focus, as every return from the browser after a copy brings.
        def redrawn():
            person.js("document.querySelector('.main-screen').dataset.old = 'yes';"
                      "window.dispatchEvent(new Event('focus'));")
            person.wait_for("return !document.querySelector('.main-screen[data-old]') && "
                            "document.querySelector('.detail-title') !== null;", "the redraw")
            time.sleep(0.5)

        for width, height in WINDOW_SIZES:
            session.set_window_rect(width=width, height=height)
            person.wait_for("return document.documentElement.clientWidth === arguments[0];",
                            f"the page at {width} px", width)
            person.js("const list = document.querySelector('.entry-list');"
                      "list.scrollTop = 79 * 64 - list.clientHeight / 2;")
            try:
                row = person.wait_for("return [...document.querySelectorAll('button.entry')]"
                                      ".find((b) => b.textContent.startsWith('Login 080'));",
                                      "the row of login 80", timeout=10)
            except Failure:
                raise Failure("the rows drawn: " + person.js(
                    "const l = document.querySelector('.entry-list');"
                    "return l.scrollTop + ' ' + l.clientHeight + ' ' + "
                    "[...l.querySelectorAll('.entry-title')].map((t) => t.textContent).join('|');"))
            row.click()
            person.wait_for("const t = document.querySelector('.detail-title');"
                            "return t && t.textContent === 'Login 080';", "login 80")
            before = person.js(MAIN_PLACE)
            expect(before["focus"] == "row Login 080" and before["inView"] and
                   before["scrollTop"] > 3000, f"the place at {width}x{height}: {before}")
            redrawn()
            after = person.js(MAIN_PLACE)
            expect(after == before, f"a window focus at {width}x{height}: {after}, before {before}")
            person.click("Copy password")
            person.toast("Password copied. It will be cleared from the clipboard in 30 seconds.")
            copied = person.js(MAIN_PLACE)
            expect(copied["focus"] == "Copy password", f"the focus after the copy: {copied}")
            redrawn()
            after = person.js(MAIN_PLACE)
            expect(after == copied, f"a window focus after a copy at {width}x{height}: {after}, "
                                    f"before {copied}")
            person.js("document.getElementById('toast').hidden = true;")
            person.shoot(f"main-kept-{width}x{height}")

        # Settings: ticking the update box far down keeps the page where it was.
        person.click("Settings")
        person.wait_for("return document.querySelector('.browser-status h3') !== null;",
                        "the browser status")
        for width, height in WINDOW_SIZES:
            session.set_window_rect(width=width, height=height)
            person.wait_for("return document.documentElement.clientWidth === arguments[0];",
                            f"the page at {width} px", width)
            for wanted in (False, True):
                person.js("window.scrollTo(0, document.scrollingElement.scrollHeight);")
                time.sleep(0.3)
                where = ("const b = document.querySelector('[data-key=\"updates\"]');"
                         "return {scrollY: Math.round(window.scrollY),"
                         " top: Math.round(b.getBoundingClientRect().top),"
                         " height: document.scrollingElement.scrollHeight};")
                before = person.js(where)
                expect(before["scrollY"] > 0, f"the settings scroll at {width}x{height}")
                person.js(SAMPLE_FRAMES, '[data-key="updates"]')
                session.find_element("css selector", '[data-key="updates"]').click()
                person.toast("Saved.")
                person.wait_for("return document.querySelector('.browser-status h3') !== null;",
                                "the browser status")
                time.sleep(1)
                frames = person.js("cancelAnimationFrame(window.__sampling);"
                                   "return window.__frames;")
                moved = [f for f in frames if f["scrollY"] != before["scrollY"] or
                         f["top"] != before["top"] or f["height"] < before["height"]]
                expect(not moved, f"ticking the box at {width}x{height} moved the page: before "
                                  f"{before}, then {moved[:3]}")
                state = invoke_ok(session, "get_state")
                expect(state["auto_update_check"] == wanted, f"the choice: {state}")
                expect(person.js(where) == before, f"the page after the change at {width}x{height}")
            person.js("document.getElementById('toast').hidden = true;")
            person.shoot(f"settings-kept-{width}x{height}")

        # Enter in the change of master password's last box.
        person.js("window.scrollTo(0, 0);")
        person.click("Change master password")
        person.see_heading("Change master password")
        person.type_into("Current master password", MASTER_PASSWORD)
        person.type_into("New master password", "planet ribbon cobalt 77")
        person.type_into("Type the new one again", "planet ribbon cobalt 77").send_keys(Keys.ENTER)
        person.toast("Master password changed. Older backups still use the password they were "
                     "made with.")
        expect(not person.js("return document.getElementById('modal-root').children.length > 0;"),
               "Enter in the last box closes the dialog")


def _connects(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


def scenario_instance(context):
    first = subprocess.Popen([context.program], env=context.env)
    try:
        wait_until_drawn(context.screen, first)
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
        wait_until_drawn(context.screen, first)
        context.screen.screenshot(context.screens / "instance-shown.png")

        context.screen.press_ctrl_q()
        expect(first.wait(timeout=30) == 0, "Ctrl+Q did not end the program with status 0")
    finally:
        if first.poll() is None:
            first.kill()
            first.wait()


def scenario_first_draw(context):
    program = subprocess.Popen([context.program], env=context.env)
    held = None
    try:
        # Stopped as soon as it exists, long before it could load the page.
        held = wait_until(lambda: program.poll() is None and child_with_exe(
            program.pid, lambda exe: os.path.basename(exe) == "WebKitWebProcess"),
            30, "the web process", every=0.005)
        os.kill(held, signal.SIGSTOP)
        wait_until(context.screen.viewable, 60, "the window to show")
        window = context.screen.main_window()
        # GTK may still be painting the window's first frames when it maps, the more so on a
        # loaded machine: what matters is that it then holds still, as a drawn page would.
        wait_until(lambda: still_image(window, samples=5, every=0.3) is not None, 30,
                   "the window without its web process to hold still")
        context.screen.screenshot(context.screens / "first-draw-held.png")
        expect(not drawn(context.screen), "an empty window was taken for the page")
        try:
            wait_until_drawn(context.screen, program, timeout=3)
            raise Failure("the wait ended without the page")
        except DisplayError as error:
            expect(str(error) == "Ashvelins did not draw its page within 3 seconds "
                   "(the window shows no screen of the page)", f"the wait said {error}")

        os.kill(held, signal.SIGCONT)
        held = None
        wait_until_drawn(context.screen, program)
        context.screen.screenshot(context.screens / "first-draw-page.png")
        context.screen.press_ctrl_q()
        expect(program.wait(timeout=30) == 0, "Ctrl+Q did not end the program with status 0")
    finally:
        if held is not None:
            os.kill(held, signal.SIGCONT)
        if program.poll() is None:
            program.kill()
            program.wait()


def _safe_name(window):
    try:
        return window.get_wm_name()
    except Exception:
        return None


SCENARIOS = {"page": scenario_page, "flow": scenario_flow, "edges": scenario_edges,
             "wizard": scenario_wizard, "places": scenario_places, "instance": scenario_instance,
             "first_draw": scenario_first_draw}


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
    # A SIGTERM ends the test through the finally blocks that stop what it started.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
    home = Path(tempfile.mkdtemp(prefix="ashvelins-display-"))
    try:
        return run_scenario(options, context, home)
    finally:
        shutil.rmtree(home, ignore_errors=True)


def run_scenario(options, context, home):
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
    except (Failure, DisplayError) as failure:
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
