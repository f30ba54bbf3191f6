"""Runs the real program on a private X server with a window manager, drives
it the way a user does (xdotool) and reads the screen back as pixels.

Every wait polls a condition against a deadline; the only fixed pauses are
short settles after input. Child processes live in their own process groups
and die with the test (and with this process, should it be killed by a
timeout).
"""

import argparse
import ctypes
import math
import os
import random
import re
import select
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import bmp

# Generous: a loaded CI machine may be slow to start Xvfb or Qt.
DEFAULT_TIMEOUT = 15.0
SCREEN_SIZE = (1280, 1024)

# The helper that draws expected texts (set from the command line).
TEXT_RENDER = None

# Layer metrics: the menu bar sits at the top of the native window and the
# controls' client area starts right below it.
MENU_BAR_HEIGHT = 20

# The main window's views in its client area: the source view's top-left,
# and the gap the open command leaves before the result view.
SOURCE_LEFT, VIEW_TOP = 56, 48
VIEW_GAP = 10
# A preview window's caption, as the window manager lists it.
PREVIEW_CAPTION = "^ Algorithm: Gray color $"

_PR_SET_PDEATHSIG = 1
_SHIFT_L = 0xFFE1  # a keysym


def _die_with_parent():
    # Runs in the child before exec: if the test process is killed (ctest
    # timeout), the kernel kills the child too.
    os.setsid()
    try:
        ctypes.CDLL(None, use_errno=True).prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)
    except (OSError, AttributeError):
        pass


def wait_for(condition, what, timeout=DEFAULT_TIMEOUT, interval=0.03):
    """Polls `condition` until it returns something true; returns that."""
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


def settle():
    """A short pause after an input action, before polling its effect."""
    time.sleep(0.05)


class Picture:
    """An RGB picture, rows top first, 3 bytes per pixel (r, g, b)."""

    def __init__(self, width, height, rgb):
        assert len(rgb) == width * height * 3
        self.width = width
        self.height = height
        self.rgb = bytes(rgb)

    @classmethod
    def from_function(cls, width, height, color_at):
        rgb = bytearray(width * height * 3)
        i = 0
        for y in range(height):
            for x in range(width):
                rgb[i : i + 3] = bytes(color_at(x, y))
                i += 3
        return cls(width, height, rgb)

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i : i + 3])

    def row(self, y):
        return self.rgb[y * self.width * 3 : (y + 1) * self.width * 3]

    def gray(self):
        """The gray version, with the program's integer luminance: the weights
        sum to 256 and there is no rounding term."""
        table = {}
        out = bytearray(len(self.rgb))
        for i in range(0, len(self.rgb), 3):
            key = self.rgb[i : i + 3]
            level = table.get(key)
            if level is None:
                r, g, b = key
                level = ((28 * b + 151 * g + 77 * r) >> 8) & 0xFF
                table[key] = level
            out[i] = out[i + 1] = out[i + 2] = level
        return Picture(self.width, self.height, out)


_PPM_TOKEN = re.compile(rb"\s*(#[^\n]*\n\s*)*(\S+)")


class Screenshot:
    """The root window as read by ImageMagick's `import`, parsed from PPM."""

    def __init__(self, ppm):
        tokens = []
        pos = 0
        # Header: magic, width, height, maxval, separated by whitespace and
        # possibly comments, then one whitespace byte before the samples.
        while len(tokens) < 4:
            match = _PPM_TOKEN.match(ppm, pos)
            if not match:
                raise ValueError("not a PPM image")
            tokens.append(match.group(2))
            pos = match.end()
        if tokens[0] != b"P6":
            raise ValueError(f"unexpected image type {tokens[0]!r}")
        self.width, self.height, maxval = (int(t) for t in tokens[1:])
        data = ppm[pos + 1 :]
        if maxval > 255:
            data = data[::2]  # 16-bit samples, big-endian: keep the high byte
        if len(data) < self.width * self.height * 3:
            raise ValueError("short PPM image")
        self.data = data

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i : i + 3])

    def row(self, x, y, width):
        i = (y * self.width + x) * 3
        return self.data[i : i + width * 3]

    def mismatch(self, picture, left, top, hidden=None):
        """None when `picture` is on screen exactly at (left, top), except
        where the Geometry `hidden` covers it; otherwise a description of how
        many pixels differ and where the first is."""
        if left < 0 or top < 0 or left + picture.width > self.width or top + picture.height > self.height:
            return f"a {picture.width}x{picture.height} picture at ({left}, {top}) is off the screen"

        def covered(x, y):
            return hidden is not None and hidden.contains(left + x, top + y)

        wrong = 0
        first = None
        for y in range(picture.height):
            got = self.row(left, top + y, picture.width)
            want = picture.row(y)
            if got == want:
                continue
            for x in range(picture.width):
                if got[3 * x : 3 * x + 3] != want[3 * x : 3 * x + 3] and not covered(x, y):
                    wrong += 1
                    if first is None:
                        first = (x, y, tuple(got[3 * x : 3 * x + 3]), tuple(want[3 * x : 3 * x + 3]))
        if not wrong:
            return None
        x, y, got, want = first
        return (
            f"{wrong} of {picture.width * picture.height} pixels differ; first at picture "
            f"({x}, {y}) = screen ({left + x}, {top + y}): got {got}, want {want}"
        )

    def count(self, left, top, width, height, predicate):
        """How many pixels of the rectangle satisfy `predicate(r, g, b)`."""
        n = 0
        for y in range(max(top, 0), min(top + height, self.height)):
            for x in range(max(left, 0), min(left + width, self.width)):
                if predicate(*self.pixel(x, y)):
                    n += 1
        return n


def decode_picture(image_bytes, what):
    """Any picture file's pixels as a Screenshot (ImageMagick, via PPM)."""
    result = subprocess.run(["convert", "-", "-depth", "8", "ppm:-"], input=image_bytes, capture_output=True,
                            timeout=DEFAULT_TIMEOUT)
    if result.returncode != 0 or not result.stdout:
        raise AssertionError(f"{what} is no picture: {result.stderr.decode(errors='replace')}")
    return Screenshot(result.stdout)


class XConnection:
    """A bare X11 protocol connection that reads small rectangles of the
    screen: `import` always reads the whole screen, which on a large screen
    takes seconds; this reads a patch in a millisecond, for timing. It also
    pastes as another program does, piece by piece (read_selection)."""

    _GET_IMAGE = 73

    def __init__(self, display):
        number = display.lstrip(":").split(".")[0]
        self._keycodes = {}
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(DEFAULT_TIMEOUT)
        self.sock.connect(f"/tmp/.X11-unix/X{number}")
        # Little-endian, protocol 11.0, no authorisation (Xvfb runs without).
        self.sock.sendall(struct.pack("<BxHHHHxx", 0x6C, 11, 0, 0, 0))
        head = self._read(8)
        extra = self._read(struct.unpack_from("<H", head, 6)[0] * 4)
        if head[0] != 1:
            raise AssertionError("X server refused the connection: " + extra.decode(errors="replace"))
        vendor_length, = struct.unpack_from("<H", extra, 16)
        formats = extra[21]
        self.root, = struct.unpack_from("<I", extra, 32 + (vendor_length + 3) // 4 * 4 + 8 * formats)
        self._id_base, = struct.unpack_from("<I", extra, 4)
        self._ids = 0
        self._events = []

    def _read(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise AssertionError("X server closed the connection")
            data += chunk
        return data

    def _reply(self):
        while True:
            head = self._read(32)
            if head[0] == 0:
                raise AssertionError(f"X error {head[1]} for request {head[10]}")
            if head[0] == 1:
                return head, self._read(struct.unpack_from("<I", head, 4)[0] * 4)
            self._events.append(head)  # for _event

    def _event(self, code, match):
        """The first event of type `code` for which `match(event)` holds,
        waiting for it; the others stay queued."""
        while True:
            for i, event in enumerate(self._events):
                if event[0] & 0x7F == code and match(event):
                    return self._events.pop(i)
            head = self._read(32)
            if head[0] == 0:
                raise AssertionError(f"X error {head[1]} for request {head[10]}")
            self._events.append(head)

    def patch(self, x, y, width, height):
        """The rectangle as a Picture (ZPixmap, 32 bits per pixel, B G R X)."""
        self.sock.sendall(struct.pack("<BBHIhhHHI", self._GET_IMAGE, 2, 5, self.root, x, y, width, height,
                                      0xFFFFFFFF))
        _, data = self._reply()
        rgb = bytearray(width * height * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = data[2::4], data[1::4], data[0::4]
        return Picture(width, height, rgb)

    def press_return(self):
        """Presses and releases Return through the XTEST extension, as
        `xdotool key Return` does but without starting a process: for
        timing, from the moment it returns (the server has taken both)."""
        return self.press_key(0xFF0D)

    def press_key(self, keysym):
        """The same for the key of any keysym (a letter's is its code)."""
        return self.press_keys(keysym)

    _QUERY_EXTENSION, _GET_INPUT_FOCUS, _GET_KEYBOARD_MAPPING, _FAKE_INPUT = 98, 43, 101, 2
    _xtest = None

    def _cached_keycode(self, keysym):
        if keysym not in self._keycodes:
            self._keycodes[keysym] = self._keycode(keysym)
        return self._keycodes[keysym]

    def _fake(self, event_type, detail, x=0, y=0):
        if self._xtest is None:
            self._xtest = self._xtest_opcode()
        self.sock.sendall(struct.pack("<BBHBBHIIIIhhIHBB", self._xtest, self._FAKE_INPUT, 9, event_type, detail, 0,
                                      0, self.root if event_type == 6 else 0, 0, 0, x, y, 0, 0, 0, 0))

    def press_keys(self, *keysyms):
        """Presses the keys in order and releases them in reverse, through
        XTEST, as `xdotool key ctrl+0` does but without a process; returns
        the time the last key went down (the server has taken them all)."""
        codes = [self._cached_keycode(k) for k in keysyms]
        for code in codes[:-1]:
            self._fake(2, code)  # KeyPress
        self._sync()
        pressed = time.monotonic()
        self._fake(2, codes[-1])
        for code in reversed(codes):
            self._fake(3, code)  # KeyRelease
        self._sync()
        return pressed

    def move_pointer(self, x, y):
        self._fake(6, 0, x, y)  # MotionNotify, absolute
        self._sync()

    def wheel(self, notches, *held_keysyms):
        """Turns the wheel `notches` (positive: away from the user, buttons
        4; negative: 5) with the keys held; returns the time of the first."""
        codes = [self._cached_keycode(k) for k in held_keysyms]
        for code in codes:
            self._fake(2, code)
        self._sync()
        turned = time.monotonic()
        for _ in range(abs(notches)):
            self._fake(4, 4 if notches > 0 else 5)  # ButtonPress
            self._fake(5, 4 if notches > 0 else 5)  # ButtonRelease
        for code in reversed(codes):
            self._fake(3, code)
        self._sync()
        return turned

    def _sync(self):
        self.sock.sendall(struct.pack("<BxH", self._GET_INPUT_FOCUS, 1))
        self._reply()

    _QUERY_POINTER = 38
    BUTTON1 = 0x100  # in pointer()'s mask

    def pointer(self):
        """Where this server has the pointer, and its button and modifier
        mask: (x, y, mask). Under a compositor (XWayland) it moves only
        when the compositor has passed the motion on to this server."""
        self.sock.sendall(struct.pack("<BxHI", self._QUERY_POINTER, 2, self.root))
        head, _ = self._reply()
        x, y, _, _, mask = struct.unpack_from("<hhhhH", head, 16)
        return x, y, mask

    def _xtest_opcode(self):
        name = b"XTEST"
        self.sock.sendall(struct.pack("<BxHHxx", self._QUERY_EXTENSION, 2 + (len(name) + 3) // 4, len(name))
                          + name + b"\0" * (-len(name) % 4))
        head, _ = self._reply()
        if not head[8]:
            raise AssertionError("the X server has no XTEST extension")
        return head[9]

    def _keycode(self, keysym):
        """The first keycode whose keysyms include `keysym`."""
        first, count = 8, 248
        self.sock.sendall(struct.pack("<BxHBBxx", self._GET_KEYBOARD_MAPPING, 2, first, count))
        head, data = self._reply()
        per_code = head[1]
        syms = struct.unpack(f"<{len(data) // 4}I", data)
        for i in range(0, len(syms), per_code):
            if keysym in syms[i:i + per_code]:
                return first + i // per_code
        raise AssertionError(f"no keycode for keysym {keysym:#x}")

    _CREATE_WINDOW, _INTERN_ATOM, _GET_PROPERTY, _CONVERT_SELECTION = 1, 16, 20, 24
    _PROPERTY_NOTIFY, _SELECTION_NOTIFY = 28, 31

    def atom(self, name):
        data = name.encode()
        self.sock.sendall(struct.pack("<BBHHxx", self._INTERN_ATOM, 0, 2 + (len(data) + 3) // 4, len(data))
                          + data + b"\0" * (-len(data) % 4))
        head, _ = self._reply()
        return struct.unpack_from("<I", head, 8)[0]

    _CHANGE_PROPERTY, _DELETE_PROPERTY = 18, 19

    def set_property(self, window, name, type_name, data, fmt=8):
        """Replaces `window`'s property `name` with `data` (bytes of `fmt`-bit
        units) of type `type_name`, as a colour manager sets the screen's
        profile on the root window; returns once the server has it."""
        units = len(data) * 8 // fmt
        pad = b"\0" * (-len(data) % 4)
        self.sock.sendall(struct.pack("<BBHIIIBxxxI", self._CHANGE_PROPERTY, 0, 6 + (len(data) + 3) // 4, window,
                                      self.atom(name), self.atom(type_name), fmt, units) + data + pad)
        self._sync()

    def delete_property(self, window, name):
        self.sock.sendall(struct.pack("<BxHII", self._DELETE_PROPERTY, 3, window, self.atom(name)))
        self._sync()

    def _get_property(self, window, prop):
        """Reads and deletes the property: (its type, its bytes)."""
        self.sock.sendall(struct.pack("<BBHIIIII", self._GET_PROPERTY, 1, 6, window, prop, 0, 0, 0x7FFFFFFF))
        head, data = self._reply()
        fmt = head[1]
        kind, _, units = struct.unpack_from("<III", head, 8)
        return kind, data[: units * fmt // 8]

    def read_selection(self, selection, target, stop_after=None):
        """Pastes `selection` as `target` as another program does: (the bytes,
        the size of each property the owner set), or (None, []) when the
        owner refuses. With `stop_after`, the connection closes after that
        many pieces of a transfer by pieces (INCR), as a reader that goes
        away midway."""
        window = self._id_base | self._ids
        self._ids += 1
        # An unmapped input-only window that hears of its property changes.
        self.sock.sendall(struct.pack("<BBHIIhhHHHHIII", self._CREATE_WINDOW, 0, 9, window, self.root, 0, 0, 1, 1,
                                      0, 2, 0, 0x800, 0x400000))
        prop, incr = self.atom("GRAYPEEL_TEST_PASTE"), self.atom("INCR")
        self.sock.sendall(struct.pack("<BxHIIIII", self._CONVERT_SELECTION, 6, window, self.atom(selection),
                                      self.atom(target), prop, 0))
        notify = self._event(self._SELECTION_NOTIFY, lambda e: struct.unpack_from("<I", e, 8)[0] == window)
        if struct.unpack_from("<I", notify, 20)[0] == 0:
            return None, []
        kind, data = self._get_property(window, prop)
        if kind != incr:
            return data, [len(data)]
        if len(data) != 4:
            raise AssertionError(f"an INCR property of {len(data)} bytes, not a size's 4")
        # Changes from before the first piece are the INCR property's own.
        self._events = [e for e in self._events if e[0] & 0x7F != self._PROPERTY_NOTIFY]

        def new_piece(event):
            event_window, event_atom, _, state = struct.unpack_from("<IIIB", event, 4)
            return (event_window, event_atom, state) == (window, prop, 0)  # NewValue

        pasted, pieces = b"", []
        while True:
            self._event(self._PROPERTY_NOTIFY, new_piece)
            _, data = self._get_property(window, prop)
            if not data:
                return pasted, pieces
            pasted += data
            pieces.append(len(data))
            if stop_after is not None and len(pieces) >= stop_after:
                self.close()
                return pasted, pieces

    _xfixes = None  # (major opcode, first event)

    def watch_selection(self, selection):
        """From now on, each new owner of `selection` is an event here
        (XFixes' SetSelectionOwner notification); returns the selection's
        atom, for new_owner."""
        if self._xfixes is None:
            name = b"XFIXES"
            self.sock.sendall(struct.pack("<BxHHxx", self._QUERY_EXTENSION, 2 + (len(name) + 3) // 4, len(name))
                              + name + b"\0" * (-len(name) % 4))
            head, _ = self._reply()
            if not head[8]:
                raise AssertionError("the X server has no XFIXES extension")
            self._xfixes = (head[9], head[10])
            self.sock.sendall(struct.pack("<BBHII", self._xfixes[0], 0, 3, 5, 0))  # QueryVersion 5.0
            self._reply()
        atom = self.atom(selection)
        self.sock.sendall(struct.pack("<BBHIII", self._xfixes[0], 2, 4, self.root, atom, 1))  # SelectSelectionInput
        self._sync()
        return atom

    def forget_owners(self, atom):
        """Drops the owner changes of `atom` heard so far."""
        self._sync()
        self._events = [e for e in self._events
                        if not (e[0] & 0x7F == self._xfixes[1] and struct.unpack_from("<I", e, 12)[0] == atom)]

    def new_owner(self, atom):
        """Waits for the next owner change of a watched selection; returns
        the new owner's window (0: none)."""
        event = self._event(self._xfixes[1], lambda e: struct.unpack_from("<I", e, 12)[0] == atom)
        return struct.unpack_from("<I", event, 8)[0]

    def close(self):
        self.sock.close()


class Geometry:
    """A window's place on the screen: absolute top-left and size."""

    def __init__(self, x, y, width, height):
        self.x, self.y, self.width, self.height = x, y, width, height

    def __repr__(self):
        return f"{self.width}x{self.height}+{self.x}+{self.y}"

    def __eq__(self, other):
        return (self.x, self.y, self.width, self.height) == (other.x, other.y, other.width, other.height)

    def contains(self, x, y):
        return self.x <= x < self.x + self.width and self.y <= y < self.y + self.height

    def overlaps(self, other):
        return (self.x < other.x + other.width and other.x < self.x + self.width and
                self.y < other.y + other.height and other.y < self.y + self.height)


class XServer:
    """Xvfb on a free display number, with openbox running on it."""

    def __init__(self, workdir, size=SCREEN_SIZE):
        self.workdir = workdir
        self.procs = []
        self._connection = None
        self.display = self._start_xvfb(size)
        self.env = dict(os.environ)
        for name in ("WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "XAUTHORITY",
                     "QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE", "SESSION_MANAGER"):
            self.env.pop(name, None)
        # A private home so that neither openbox nor Qt read a user's settings.
        home = os.path.join(workdir, "home")
        runtime = os.path.join(workdir, "runtime")
        os.makedirs(home, exist_ok=True)
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        self.env.update(DISPLAY=self.display, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                        XDG_RUNTIME_DIR=runtime, QT_QPA_PLATFORM="xcb", LC_ALL="C.UTF-8")
        # No session bus, unless a test starts one of its own: without it a
        # Qt program on X asks dbus-launch (where installed) for one, and
        # that bus outlives the X server, one more for every program run,
        # each holding an inotify instance until the user's run out.
        self.env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:"
        # The first key through XTEST makes its keyboard the source of the
        # core keyboard, and the server announces a new keyboard map; openbox
        # answers by ungrabbing and grabbing again all its key bindings, and
        # a key pressed in between (the Alt+F4 of a test that sends no key
        # before) reaches the program instead. A key before openbox starts
        # gets that over with.
        self.connection().press_keys(_SHIFT_L)
        self._start_openbox()

    def _spawn(self, args, log_name, **kwargs):
        log = open(os.path.join(self.workdir, log_name), "wb")
        proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                preexec_fn=_die_with_parent, **kwargs)
        log.close()
        self.procs.append(proc)
        return proc

    def _start_xvfb(self, size):
        read_end, write_end = os.pipe()
        try:
            proc = self._spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{size[0]}x{size[1]}x24",
                                "-nolisten", "tcp", "-noreset"], "xvfb.log", pass_fds=(write_end,))
            os.close(write_end)
            write_end = None
            text = b""
            deadline = time.monotonic() + DEFAULT_TIMEOUT
            while not text.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or proc.poll() is not None:
                    raise AssertionError("Xvfb did not report a display number: " + self.log("xvfb.log"))
                if select.select([read_end], [], [], left)[0]:
                    chunk = os.read(read_end, 64)
                    if not chunk:
                        raise AssertionError("Xvfb closed its display pipe: " + self.log("xvfb.log"))
                    text += chunk
            return ":" + text.decode().strip()
        finally:
            os.close(read_end)
            if write_end is not None:
                os.close(write_end)

    def _start_openbox(self):
        wm = self._spawn(["openbox"], "openbox.log", env=self.env)

        # openbox publishes the desktop count once it manages the screen.
        def wm_up():
            if wm.poll() is not None:
                raise AssertionError("openbox exited: " + self.log("openbox.log"))
            return self.run("xdotool", "get_num_desktops", check=False).returncode == 0

        wait_for(wm_up, "openbox to manage the screen")

    def log(self, name):
        try:
            with open(os.path.join(self.workdir, name), "rb") as f:
                return f.read().decode(errors="replace")[-2000:]
        except OSError:
            return ""

    def run(self, *args, check=True, timeout=DEFAULT_TIMEOUT):
        result = subprocess.run(args, env=self.env, stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=timeout)
        if check and result.returncode != 0:
            raise AssertionError(f"{' '.join(args)} failed ({result.returncode}): "
                                 f"{result.stderr.decode(errors='replace').strip()}")
        return result

    def xdotool(self, *args):
        return self.run("xdotool", *(str(a) for a in args)).stdout.decode()

    def paste(self, target="image/png"):
        """Another program's paste of the clipboard as `target`, started now
        and left to run (an XclipPaste)."""
        return XclipPaste(self, target)

    def spawn_program(self, binary, log_name="program.log", args=(), env=None):
        return self._spawn([binary, *args], log_name, env=env or self.env, cwd=self.workdir)

    def connection(self):
        if self._connection is None:
            self._connection = XConnection(self.display)
        return self._connection

    def screenshot(self):
        return Screenshot(self.run("import", "-window", "root", "-depth", "8", "ppm:-").stdout)

    # Windows -----------------------------------------------------------------

    def search(self, name=None, pid=None, visible=True):
        """Window ids matching all the criteria (name is a regex), in
        stacking-independent creation order."""
        args = ["xdotool", "search", "--all"]
        if visible:
            args.append("--onlyvisible")
        if pid is not None:
            args += ["--pid", str(pid)]
        args += ["--name", name if name is not None else ""]
        result = self.run(*args, check=False)
        return [int(w) for w in result.stdout.split()]

    def window_name(self, wid):
        return self.run("xdotool", "getwindowname", str(wid)).stdout.decode().rstrip("\n")

    def geometry(self, wid):
        """The window's absolute top-left and size. (`xdotool
        getwindowgeometry` adds the client's offset inside the window
        manager's frame to its position, so the position comes from
        xwininfo; the size from both agrees.)"""
        info = self.run("xwininfo", "-id", str(wid)).stdout.decode()

        def field(label):
            return int(re.search(rf"{label}:\s+(-?\d+)", info).group(1))

        return Geometry(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
                        field("Height"))

    def frame(self, wid):
        """The geometry of the window manager's frame around a client."""
        parent = re.search(r"Parent window id: (0x[0-9a-f]+)", self.run("xwininfo", "-children", "-id", str(wid))
                           .stdout.decode()).group(1)
        return self.geometry(int(parent, 16))

    def move_frame(self, wid, x, y):
        """Moves a window so that its frame's top-left is at (x, y) (openbox
        places a client's requested position so) and returns the client
        area's new geometry."""
        self.xdotool("windowmove", wid, x, y)

        def arrived():
            frame = self.frame(wid)
            return (frame.x, frame.y) == (x, y)

        wait_for(arrived, f"the window to move to ({x}, {y})")
        return self.geometry(wid)

    def is_viewable(self, wid):
        result = self.run("xwininfo", "-id", str(wid), check=False)
        return result.returncode == 0 and b"IsViewable" in result.stdout

    # Input -------------------------------------------------------------------

    def click(self, x, y, button=1):
        self.xdotool("mousemove", "--sync", x, y, "click", button)
        settle()

    def key(self, *keys):
        self.xdotool("key", "--clearmodifiers", *keys)
        settle()

    def copy(self, keys="ctrl+c"):
        """Presses the copy keys in the active window and waits until a
        window has taken the clipboard: a paste started before that finds
        no owner, or the last copy's."""
        connection = self.connection()
        if not hasattr(self, "_clipboard"):
            self._clipboard = connection.watch_selection("CLIPBOARD")
        connection.forget_owners(self._clipboard)
        self.key(keys)
        try:
            owner = connection.new_owner(self._clipboard)
        except TimeoutError:
            raise AssertionError(f"timed out after {DEFAULT_TIMEOUT:.0f} s waiting for a window to take the "
                                 "clipboard") from None
        if not owner:
            raise AssertionError("the clipboard was given up, not taken")

    def type_text(self, text):
        self.xdotool("type", "--delay", 2, "--", text)

    def close(self):
        if self._connection is not None:
            self._connection.close()
            self._connection = None
        for proc in reversed(self.procs):
            terminate(proc)
        self.procs.clear()


class XclipPaste:
    """`xclip -selection clipboard -t TARGET -o` running, its output going to
    a file, as a program that pastes: it may be killed midway, or waited
    for."""

    _count = 0

    def __init__(self, x, target):
        XclipPaste._count += 1
        self.path = os.path.join(x.workdir, f"paste-{XclipPaste._count}.out")
        self.started = time.monotonic()
        with open(self.path, "wb") as out:
            self.proc = subprocess.Popen(["xclip", "-selection", "clipboard", "-t", target, "-o"], env=x.env,
                                         stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL,
                                         preexec_fn=_die_with_parent)
        x.procs.append(self.proc)

    def kill(self):
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.proc.wait()

    def wait(self, timeout=DEFAULT_TIMEOUT):
        """The bytes pasted once xclip has ended, and the seconds it took
        from its start; None for the bytes when it failed or still runs
        after `timeout` (it is killed)."""
        try:
            code = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            return None, time.monotonic() - self.started
        took = time.monotonic() - self.started
        with open(self.path, "rb") as f:
            data = f.read()
        os.unlink(self.path)
        return (data if code == 0 else None), took


def terminate(proc, grace=3.0):
    """Ends the process group of `proc`: politely, then by force."""
    if proc.poll() is None:
        try:
            os.killpg(proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            proc.wait(grace)
        except subprocess.TimeoutExpired:
            pass
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        pass


def _text_ink(r, g, b):
    # Dark and neutral: text, not the coloured icon beside it.
    return max(r, g, b) < 110 and max(r, g, b) - min(r, g, b) <= 24


def _ink_bounds(shot, area):
    """The smallest Geometry holding every text-ink pixel of `area`."""
    xs, ys = [], []
    for y in range(area.y, area.y + area.height):
        row = shot.row(area.x, y, area.width)
        for x in range(area.width):
            if _text_ink(row[3 * x], row[3 * x + 1], row[3 * x + 2]):
                xs.append(area.x + x)
                ys.append(y)
    if not xs:
        return None
    return Geometry(min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1)


class Program:
    """The program under test, with what a user sees of it."""

    def __init__(self, x, binary, args=()):
        self.x = x
        self.proc = x.spawn_program(binary, args=args)
        self.main = self.find_window("^Form1$", what="the main window")

    @property
    def pid(self):
        return self.proc.pid

    def cpu_ns(self):
        """CPU time the program has used so far, all its threads."""
        total = 0
        tasks = f"/proc/{self.pid}/task"
        for task in os.listdir(tasks):
            try:
                with open(f"{tasks}/{task}/schedstat") as f:
                    total += int(f.read().split()[0])
            except (FileNotFoundError, ProcessLookupError):
                pass  # a thread that ended meanwhile
        return total

    def wait_idle(self, quiet=0.15, timeout=60):
        """Waits until the program has used no CPU for `quiet` seconds;
        returns the time its CPU use was last seen to grow."""
        last, last_change = self.cpu_ns(), time.monotonic()
        deadline = last_change + timeout
        while True:
            time.sleep(0.002)
            now_ns, now = self.cpu_ns(), time.monotonic()
            if now_ns != last:
                last, last_change = now_ns, now
            elif now - last_change >= quiet:
                return last_change
            if now > deadline:
                raise AssertionError("the program did not go idle")

    def alive(self):
        return self.proc.poll() is None

    def log(self):
        return self.x.log("program.log")

    def find_window(self, name, what=None, timeout=DEFAULT_TIMEOUT, exclude=()):
        """The one visible window of the program whose name matches `name`
        and that is not in `exclude`."""

        def found():
            if not self.alive():
                raise AssertionError(f"the program exited ({self.proc.returncode}) while waiting for "
                                     f"{what or name}: {self.log()}")
            ids = [w for w in self.x.search(name, pid=self.pid) if w not in exclude]
            return ids[0] if len(ids) == 1 else None

        return wait_for(found, what or f"a window named {name!r}", timeout)

    def windows(self, name):
        return self.x.search(name, pid=self.pid)

    def wait_gone(self, wid, what):
        wait_for(lambda: not self.x.is_viewable(wid), f"{what} to close")

    def close_main_window(self):
        """Closes the main window as its close box does (openbox's Alt+F4
        sends the same request) and returns the program's exit code."""
        self.x.xdotool("windowactivate", "--sync", self.main)
        self.x.key("alt+F4")
        try:
            return self.proc.wait(DEFAULT_TIMEOUT)
        except subprocess.TimeoutExpired:
            raise AssertionError("the program still runs after its main window was closed") from None

    def wait_drawn(self):
        """Waits until the main window shows its design-time label "Label1"
        at (176, 160) of the client area: it is mapped before it is drawn."""
        cx, cy = self.client_origin()
        wait_for(lambda: self.x.screenshot().count(cx + 176, cy + 160, 84, 13, _text_ink),
                 "the main window to be drawn")

    def client_origin(self):
        """Screen position of the main window's client area (controls' 0, 0)."""
        g = self.x.geometry(self.main)
        return g.x, g.y + MENU_BAR_HEIGHT

    def source_view(self):
        """Screen position of the source view's top-left."""
        cx, cy = self.client_origin()
        return cx + SOURCE_LEFT, cy + VIEW_TOP

    def result_view(self, picture_width):
        """Screen position of the result view's top-left once a picture of
        that width is loaded."""
        x, y = self.source_view()
        return x + picture_width + VIEW_GAP, y

    def tear_off(self, picture, caption=PREVIEW_CAPTION, gray=None):
        """Drags from the middle of the result view up out of it; returns the
        new preview, named `caption`, once it shows the gray picture (`gray`,
        else the program's own gray of `picture`)."""
        before = self.windows(caption)
        rx, ry = self.result_view(picture.width)
        x, y = rx + picture.width // 2, ry + picture.height // 2
        self.x.xdotool("mousemove", "--sync", x, y, "mousedown", 1)
        for step in range(10, picture.height // 2 + 20, 10):
            self.x.xdotool("mousemove", "--sync", x, y - step)
        self.x.xdotool("mouseup", 1)
        preview = self.find_window(caption, what="the new preview window", exclude=before)
        place = self.x.geometry(preview)
        self.wait_picture(gray or picture.gray(), place.x, place.y, "the gray picture in the preview")
        return preview

    # The open command -------------------------------------------------------

    def open_menu_item(self):
        """Clicks "Open" in the menu bar, then "*.Bmp" in its drop-down."""
        g = self.x.geometry(self.main)
        before = set(self.x.search(pid=self.pid))
        # "Open" is the first and only item: its caption starts a few pixels
        # in from the menu bar's left edge.
        self.x.click(g.x + 18, g.y + MENU_BAR_HEIGHT // 2)

        def drop_down():
            fresh = [w for w in self.x.search(pid=self.pid) if w not in before]
            for w in fresh:
                d = self.x.geometry(w)
                # The drop-down opens right below the menu bar item.
                if abs(d.y - (g.y + MENU_BAR_HEIGHT)) <= 4 and d.x <= g.x + 18 < d.x + d.width:
                    return d
            return None

        menu = wait_for(drop_down, 'the "Open" drop-down menu')
        # "*.Bmp" is its only item: click its middle row.
        self.x.click(menu.x + menu.width // 2, menu.y + min(menu.height // 2, 12))

    def type_into_dialog(self, path, what):
        """The file dialog coming up: found, given the focus, and the full
        path typed into it; returns the dialog's window."""
        dialog = self.find_window("^Open$", what=what)
        self.x.xdotool("windowactivate", "--sync", dialog)
        wait_for(lambda: self.x.xdotool("getactivewindow").strip() == str(dialog), "the file dialog to get focus")
        self.x.type_text(path)
        settle()
        return dialog

    def type_into_open_dialog(self, path):
        """Menu, then the full path typed into the file dialog; returns the
        dialog's window."""
        self.open_menu_item()
        return self.type_into_dialog(path, "the file dialog")

    def type_into_ctrl_o_dialog(self, path):
        """Ctrl+O on the main window, then the full path typed into its file
        dialog; returns the dialog's window."""
        self.x.xdotool("windowactivate", "--sync", self.main)
        wait_for(lambda: self.x.xdotool("getactivewindow").strip() == str(self.main),
                 "the main window to get focus")
        self.x.key("ctrl+o")
        return self.type_into_dialog(path, "the file dialog of Ctrl+O")

    def open_file(self, path):
        """Opens `path` as a user does: menu, then typing the full path into
        the file dialog and pressing Enter. Returns the time Enter went."""
        dialog = self.type_into_open_dialog(path)
        pressed = time.monotonic()
        self.x.key("Return")
        self.wait_gone(dialog, "the file dialog")
        return pressed

    def error_box(self):
        return self.find_window("^graypeel$", what='the error box titled "graypeel"')

    def press_enter(self, box):
        """Answers a message box with Enter and waits for it to close."""
        self.x.xdotool("windowactivate", "--sync", box)
        self.x.key("Return")
        self.wait_gone(box, "the message box")

    def wait_message_text(self, box, text):
        """Waits until the message box's text line shows `text`, pixel for
        pixel as a label on this display draws it (the text cannot be read
        back from the box: Qt's message box text is not selectable here)."""
        reference = Screenshot(self.x.run(TEXT_RENDER, text).stdout)
        want = _ink_bounds(reference, Geometry(0, 0, reference.width, reference.height))
        if want is None:
            raise AssertionError(f"the text renderer drew no ink for {text!r}")
        last = [None]

        def shown():
            g = self.x.geometry(box)
            # The text stands in the upper half, beside the icon; the
            # buttons are in the lower half.
            shot = self.x.screenshot()
            got = _ink_bounds(shot, Geometry(g.x, g.y, g.width, g.height // 2))
            if got is None:
                last[0] = "no text in the message box"
            elif (got.width, got.height) != (want.width, want.height):
                last[0] = (f"its text is {got.width}x{got.height} pixels, {text!r} would be "
                           f"{want.width}x{want.height}")
            else:
                expected = Picture(want.width, want.height,
                                   b"".join(reference.row(want.x, want.y + y, want.width) for y in range(want.height)))
                last[0] = shot.mismatch(expected, got.x, got.y)
            return last[0] is None

        try:
            wait_for(shown, f"the message box to read {text!r}")
        except AssertionError as error:
            raise AssertionError(f"{error}: {last[0]}") from None

    # Waiting for pixels --------------------------------------------------------

    def wait_picture(self, picture, left, top, what, hidden=None, timeout=DEFAULT_TIMEOUT):
        """Polls the screen until `picture` is shown exactly at (left, top)
        (except under `hidden`); returns the screenshot that showed it."""
        return self.wait_pictures(what, [(picture, left, top, hidden)], timeout)

    def wait_pictures(self, what, placements, timeout=DEFAULT_TIMEOUT):
        """The same for several (picture, left, top, hidden) at once."""
        last = [None]

        def shown():
            shot = self.x.screenshot()
            for picture, left, top, hidden in placements:
                last[0] = shot.mismatch(picture, left, top, hidden)
                if last[0] is not None:
                    return None
            return shot

        try:
            return wait_for(shown, what, timeout)
        except AssertionError as error:
            raise AssertionError(f"{error}: {last[0]}") from None


class ProgramTest(unittest.TestCase):
    """Each test gets a fresh X server, window manager and temporary folder;
    `self.start()` runs the program on it."""

    binary = None
    bench_open = None
    drag_source = None

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="graypeel-e2e-")
        self.addCleanup(self.tmp.cleanup)
        self.dir = self.tmp.name
        self.x = XServer(self.dir, self.screen_size())
        self.addCleanup(self.x.close)

    def screen_size(self):
        return SCREEN_SIZE

    def start(self, *args):
        self.program = Program(self.x, self.binary, args)
        return self.program

    def path(self, name):
        return os.path.join(self.dir, name)

    def start_on_levels(self, name, width, height, levels):
        """The program started on a BMP of gray `levels` (r = g = b, so that
        each pixel's gray level is its value), once its corner shows."""
        rgb = bytearray(3 * len(levels))
        rgb[0::3] = rgb[1::3] = rgb[2::3] = levels
        row = 3 * width
        bmp.write_bmp24_rows(self.path(name), width, height, lambda y: rgb[y * row:(y + 1) * row])
        program = self.start(self.path(name))
        corner = Picture(60, 40, b"".join(rgb[y * row:y * row + 180] for y in range(40)))
        program.wait_picture(corner, *program.source_view(), "the picture's corner", timeout=60)
        return program

    def assertPicture(self, shot, picture, left, top, what, hidden=None):
        problem = shot.mismatch(picture, left, top, hidden)
        if problem:
            raise self.failureException(f"{what}: {problem}")


# Fixtures --------------------------------------------------------------------

# Distinct colours, each a block: the primaries and extremes whose levels are
# known by heart, pairs with red and blue swapped (a swapped channel order
# shows) and many whose exact level has a remainder of a half or more (a
# rounding term shows).
BLOCK_COLORS = [
    (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255),
    (0, 0, 0), (30, 20, 10), (128, 128, 128), (255, 255, 0),
    (0, 255, 255), (255, 0, 255), (255, 128, 0), (128, 0, 255),
    (254, 254, 254), (1, 1, 1), (10, 20, 30), (200, 100, 50),
    (50, 100, 200), (100, 200, 50), (17, 201, 99), (99, 201, 17),
    (64, 32, 16), (16, 32, 64), (250, 5, 130), (3, 3, 4),
    (4, 3, 3), (77, 151, 28), (28, 151, 77), (180, 180, 181),
    (181, 180, 180), (123, 45, 67), (67, 45, 123), (222, 111, 0),
]


def color_blocks(width=200, height=100, columns=8, rows=4, colors=BLOCK_COLORS):
    """A picture of `columns` x `rows` flat blocks of distinct colours."""
    def color_at(x, y):
        return colors[(y * rows // height) * columns + x * columns // width]

    return Picture.from_function(width, height, color_at)


def photo_like_levels(width, height, seed):
    """Gray levels that compress about as a photograph's do: smooth tones
    under noise of a few levels (a row of textures, each a ramp with its own
    noise, raised or lowered by a slow wave down the picture)."""
    rng = random.Random(seed)
    textures = [bytes(x * 150 // width + rng.randrange(6) for x in range(width)) for _ in range(16)]
    rows = []
    for y in range(height):
        lift = int(50 + 45 * math.sin(7.0 * y / height))
        rows.append(textures[rng.randrange(16)].translate(bytes(min(255, v + lift) for v in range(256))))
    return b"".join(rows)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True, help="the graypeel executable")
    parser.add_argument("--text-render", help="the e2e_text_render helper")
    parser.add_argument("--drag-source", help="the e2e_drag_source helper")
    parser.add_argument("--bench-open", help="bench_open, for the limit loop's figures (optional)")
    args, rest = parser.parse_known_args()
    ProgramTest.bench_open = args.bench_open
    global TEXT_RENDER
    TEXT_RENDER = args.text_render and os.path.abspath(args.text_render)
    ProgramTest.drag_source = args.drag_source and os.path.abspath(args.drag_source)
    ProgramTest.binary = os.path.abspath(args.binary)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
