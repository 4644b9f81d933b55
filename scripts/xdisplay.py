"""The X display as Ashvelins's scripts and display tests see it: a private Xvfb, the
application's window, the events a person or a window manager sends it, and screenshots."""
import array
import functools
import os
import re
import struct
import subprocess
import time
import zlib
from pathlib import Path

from Xlib import X, display as xdisplay, protocol
from Xlib.ext import xtest

TITLE = "Ashvelins"
# Where the page's colours come from.
PAGE_STYLE = Path(__file__).resolve().parents[1] / "desktop" / "ui" / "style.css"
# A loaded machine (a parallel build) can take a minute before the web view draws anything.
DRAW_TIMEOUT = 120
# Text of the smallest first screen: a heading alone draws thousands of such pixels.
MIN_INK_PIXELS = 400


class DisplayError(Exception):
    pass


def start_display():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x900x24", "-nolisten", "tcp"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 16)
        if not chunk:
            raise DisplayError("Xvfb did not start")
        number += chunk
    os.close(read_end)
    return xvfb, ":" + number.decode().strip()


class Screen:
    """The display as the test sees it: the application's window, events sent to it, images."""

    def __init__(self, name):
        self.display = xdisplay.Display(name)
        self.root = self.display.screen().root

    def main_window(self):
        """The application's top-level window (GTK's 10x10 leader window is left out)."""
        for window in self.root.query_tree().children:
            try:
                if window.get_wm_name() != TITLE:
                    continue
                geometry = window.get_geometry()
            except Exception:
                continue
            if geometry.width > 100:
                return window
        return None

    def viewable(self):
        window = self.main_window()
        return window is not None and window.get_attributes().map_state == X.IsViewable

    def size(self):
        geometry = self.main_window().get_geometry()
        return geometry.width, geometry.height

    def close(self):
        """What a window manager's close button does: WM_DELETE_WINDOW to the window."""
        window = self.main_window()
        protocols = self.display.intern_atom("WM_PROTOCOLS")
        delete = self.display.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(event)
        self.display.flush()

    def press_ctrl_q(self):
        geometry = self.main_window().get_geometry()
        xtest.fake_input(self.display, X.MotionNotify, x=geometry.x + geometry.width // 2,
                         y=geometry.y + geometry.height // 2)
        control = self.display.keysym_to_keycode(0xffe3)
        q = self.display.keysym_to_keycode(ord("q"))
        for kind, code in ((X.KeyPress, control), (X.KeyPress, q), (X.KeyRelease, q),
                           (X.KeyRelease, control)):
            xtest.fake_input(self.display, kind, code)
        self.display.sync()

    def screenshot(self, path):
        geometry = self.root.get_geometry()
        image = self.root.get_image(0, 0, geometry.width, geometry.height, X.ZPixmap, 0xffffffff)
        write_png(path, geometry.width, geometry.height, image.data)
        print("Screenshot:", path)


def write_png(path, width, height, bgrx):
    rows = bytearray()
    for y in range(height):
        row = bgrx[y * width * 4:(y + 1) * width * 4]
        rows.append(0)
        rgb = bytearray(width * 3)
        rgb[0::3] = row[2::4]
        rgb[1::3] = row[1::4]
        rgb[2::3] = row[0::4]
        rows += rgb

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    Path(path).write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                           chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b""))


@functools.cache
def page_colours(style=PAGE_STYLE):
    """The page's background and text colours as its style sheet declares them (--page and
    --ink), each as the 24-bit value an X image holds for it."""
    text = style.read_text()
    colours = []
    for name in ("--page", "--ink"):
        match = re.search(name + r":\s*#([0-9a-fA-F]{6})\s*;", text)
        if match is None:
            raise DisplayError(f"{style} declares no colour {name}")
        colours.append(int(match.group(1), 16))
    return tuple(colours)


def _pixels(image):
    """A ZPixmap image (32 bits a pixel) as 0xRRGGBB values, the padding byte cleared."""
    data = bytearray(image)
    data[3::4] = bytes(len(data) // 4)
    return array.array("I", data)


def shows_page(pixels, colours):
    """Whether pixels show a screen of the page: its background over a twentieth of the window
    at least (the main screen's list and detail cover most of it) and text in its ink colour.
    Before its first screen the window shows GTK's grey or, once the style sheet applies, the
    page's background alone: no text, however long it holds still."""
    background, ink = colours
    return (pixels.count(background) >= len(pixels) // 20 and
            pixels.count(ink) >= MIN_INK_PIXELS)


def still_image(window, samples=3, every=0.15):
    """The image of the window's page area (below GTK's title bar) when `samples` images taken
    `every` seconds apart are equal, else None."""
    geometry = window.get_geometry()
    top = 40
    images = []
    for _ in range(samples):
        images.append(window.get_image(0, top, geometry.width, geometry.height - top,
                                       X.ZPixmap, 0xffffffff).data)
        time.sleep(every)
    first = images[0]
    return first if all(image == first for image in images) else None


def drawn(screen):
    """True once the window shows a screen of the page and holds still: equal images in a row,
    each with the page's own background and text colours."""
    window = screen.main_window()
    if window is None or window.get_attributes().map_state != X.IsViewable:
        return False
    image = still_image(window)
    return image is not None and shows_page(_pixels(image), page_colours())


def wait_until_drawn(screen, program, timeout=DRAW_TIMEOUT):
    """Waits until drawn(), for as long as a loaded machine may need. Raises DisplayError with
    a line saying why when the program ends first or no screen of the page ever shows."""
    end = time.monotonic() + timeout
    while not drawn(screen):
        if program.poll() is not None:
            raise DisplayError(
                f"{TITLE} ended with status {program.returncode} before it drew its page")
        if time.monotonic() > end:
            raise DisplayError(f"{TITLE} did not draw its page within {timeout:g} seconds "
                               "(the window shows no screen of the page)")
        time.sleep(0.2)
