"""In a Wayland session that also offers an X server (XWayland), the program
runs as an X client unless the user chose a platform: only there do its
windows get their places and the previews stay above the main window.

The session is weston with XWayland. Weston's scene graph (weston-debug)
tells where the compositor put each window and in which order. Weston's
frame around an X window has a 32-pixel shadow margin outside its visible
edge, so a view at (x, y) has its visible frame at (x + 32, y + 32)."""

import os
import re
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bmp  # noqa: E402
import harness  # noqa: E402

SHADOW = 32
MAIN_PLACE = (384, 170)
PREVIEW_PLACE = (307, 216)
SOCKET = "wayland-graypeel-e2e"


class Weston:
    """weston on `backend` with XWayland; its own runtime folder."""

    def __init__(self, test, backend, extra=()):
        self.runtime = os.path.join(test.dir, "wayland")
        os.makedirs(self.runtime, mode=0o700, exist_ok=True)
        self.env = dict(test.x.env, XDG_RUNTIME_DIR=self.runtime)
        self.log_path = os.path.join(test.dir, "weston.log")
        with open(self.log_path, "wb") as log:
            self.proc = subprocess.Popen(
                ["weston", "--debug", f"--backend={backend}", "--xwayland", f"--socket={SOCKET}", "--width=1280",
                 "--height=1024", *extra], env=self.env, stdin=subprocess.DEVNULL, stdout=log,
                stderr=subprocess.STDOUT, preexec_fn=harness._die_with_parent)
        test.addCleanup(harness.terminate, self.proc)

        # weston says which X display its XWayland listens on.
        def display():
            if self.proc.poll() is not None:
                raise AssertionError("weston exited: " + self.log())
            found = re.search(r"xserver listening on display (:\d+)", self.log())
            return found and found.group(1)

        self.display = harness.wait_for(display, "weston's XWayland display")
        self.wayland_env = dict(self.env, WAYLAND_DISPLAY=SOCKET)
        self.session_env = dict(self.wayland_env, DISPLAY=self.display)

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode(errors="replace")[-3000:]

    def windows(self):
        """The top-level windows in the scene graph, topmost first:
        (title, x, y) of each view."""
        text = subprocess.run(["weston-debug", "scene-graph"], env=self.wayland_env, capture_output=True,
                              timeout=harness.DEFAULT_TIMEOUT).stdout.decode(errors="replace")
        return [(m.group(1), int(m.group(2)), int(m.group(3))) for m in re.finditer(
            r"top-level window '([^']*)'.*\n\s*position: \((-?\d+), (-?\d+)\)", text)]

    def spawn(self, test, binary, *args, env=None):
        with open(os.path.join(test.dir, "program.log"), "wb") as log:
            proc = subprocess.Popen([binary, *args], env=env or self.session_env, cwd=test.dir,
                                    stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                    preexec_fn=harness._die_with_parent)
        test.addCleanup(harness.terminate, proc)
        return proc


def platform_plugin(proc):
    """The Qt platform plug-in the process loaded: mapped executable. (Qt
    maps each plug-in's file read-only a moment to read its metadata.)"""
    def loaded():
        if proc.poll() is not None:
            raise AssertionError(f"the program exited ({proc.returncode})")
        with open(f"/proc/{proc.pid}/maps") as maps:
            code = [line for line in maps if line.split()[1].startswith("r-x")]
        for plugin in ("libqxcb.so", "libqwayland-generic.so", "libqoffscreen.so"):
            if any(plugin in line for line in code):
                return plugin
        return None

    return harness.wait_for(loaded, "a platform plug-in to load")


class WaylandTest(harness.ProgramTest):
    def window(self, weston, title, what):
        def found():
            for name, x, y in weston.windows():
                if name == title:
                    return (x, y)
            return None

        return harness.wait_for(found, what)

    def test_headless_session_runs_the_program_on_xwayland(self):
        weston = Weston(self, "headless-backend.so")
        proc = weston.spawn(self, self.binary)
        self.assertEqual(platform_plugin(proc), "libqxcb.so")
        # An X client of weston's XWayland: its window is there.
        xwayland_env = dict(self.x.env, DISPLAY=weston.display)
        windows = harness.wait_for(lambda: subprocess.run(
            ["xdotool", "search", "--pid", str(proc.pid), "--name", "^Form1$"], env=xwayland_env,
            capture_output=True).stdout.split(), "the main window on XWayland")
        self.assertEqual(len(windows), 1)
        view = self.window(weston, "Form1", "the main window in weston's scene")
        self.assertEqual((view[0] + SHADOW, view[1] + SHADOW), MAIN_PLACE, "the main window's place")

        # The user's choice stands: -platform, or QT_QPA_PLATFORM.
        chosen = weston.spawn(self, self.binary, "-platform", "wayland")
        self.assertEqual(platform_plugin(chosen), "libqwayland-generic.so")
        chosen = weston.spawn(self, self.binary, env=dict(weston.session_env, QT_QPA_PLATFORM="wayland"))
        self.assertEqual(platform_plugin(chosen), "libqwayland-generic.so")

    def test_a_preview_torn_off_stays_above_the_main_window(self):
        # XWayland gets its input from the compositor: weston runs as a
        # window on this test's X server, where xdotool moves the pointer.
        weston = Weston(self, "x11-backend.so", ["--use-pixman"])
        def output_window():
            tree = self.x.run("xwininfo", "-root", "-tree").stdout.decode(errors="replace")
            found = re.search(r'(0x[0-9a-f]+) "Weston Compositor', tree)
            return found and int(found.group(1), 16)

        output = harness.wait_for(output_window, "weston's window")
        picture = harness.color_blocks(200, 120)
        bmp.write_bmp24(self.path("blocks.bmp"), picture)
        proc = weston.spawn(self, self.binary, "blocks.bmp")
        self.assertEqual(platform_plugin(proc), "libqxcb.so")
        view = self.window(weston, "Form1", "the main window in weston's scene")
        self.assertEqual((view[0] + SHADOW, view[1] + SHADOW), MAIN_PLACE, "the main window's place")

        # The result view, in weston's output: the client area starts below
        # weston's title bar and the menu bar. Read from XWayland, which
        # knows where the client sits inside weston's frame.
        xwayland_env = dict(self.x.env, DISPLAY=weston.display)
        main = int(harness.wait_for(lambda: subprocess.run(
            ["xdotool", "search", "--pid", str(proc.pid), "--name", "^Form1$"], env=xwayland_env,
            capture_output=True).stdout.split(), "the main window on XWayland")[0])

        def client_offset():
            info = subprocess.run(["xwininfo", "-id", str(main)], env=xwayland_env, capture_output=True).stdout
            rel = re.search(rb"Relative upper-left X:\s+(-?\d+)\s+Relative upper-left Y:\s+(-?\d+)", info)
            return rel and (int(rel.group(1)), int(rel.group(2)))

        offset = client_offset()
        out = self.x.geometry(output)
        left = out.x + view[0] + offset[0] + harness.SOURCE_LEFT + picture.width + harness.VIEW_GAP
        top = out.y + view[1] + offset[1] + harness.MENU_BAR_HEIGHT + harness.VIEW_TOP
        x, y = left + picture.width // 2, top + picture.height // 2
        # xdotool moves the pointer on this test's X server; weston passes a
        # move on to the window it picks under the pointer, and a press to
        # the window it had picked, which keeps the whole drag. A window
        # just mapped is picked a moment (a repaint) later, with no new move:
        # a press before that misses the program and so does the drag. So
        # every step waits until XWayland has the pointer, and the button,
        # as sent.
        xwayland = harness.XConnection(weston.display)
        self.addCleanup(xwayland.close)

        def reached(px, py, pressed):
            def there():
                at_x, at_y, mask = xwayland.pointer()
                return (at_x, at_y) == (px - out.x, py - out.y) and bool(mask & xwayland.BUTTON1) == pressed

            state = "pressed" if pressed else "released"
            harness.wait_for(there, f"XWayland to have the pointer at ({px}, {py}), {state}")

        self.x.xdotool("mousemove", "--sync", x, y)
        reached(x, y, False)
        self.x.xdotool("mousedown", 1)
        reached(x, y, True)
        for step in range(10, picture.height // 2 + 30, 10):
            self.x.xdotool("mousemove", "--sync", x, y - step)
            reached(x, y - step, True)
        self.x.xdotool("mouseup", 1)
        reached(x, y - step, False)

        def preview_above():
            windows = weston.windows()
            names = [name for name, _, _ in windows]
            if " Algorithm: Gray color " not in names:
                return None
            return windows

        windows = harness.wait_for(preview_above, "the preview window in weston's scene")
        names = [name for name, _, _ in windows]
        preview = windows[names.index(" Algorithm: Gray color ")]
        self.assertLess(names.index(" Algorithm: Gray color "), names.index("Form1"),
                        f"the preview should be above the main window: {windows}")
        self.assertEqual((preview[1] + SHADOW, preview[2] + SHADOW), PREVIEW_PLACE, "the preview's place")


if __name__ == "__main__":
    harness.main()
