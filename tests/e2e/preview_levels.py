"""A preview torn off from a huge picture of 1-pixel stripes while the views' reduced levels
are being built, as a person would: Ctrl+0, then Ctrl+T after DELAY seconds, then (unless
METHOD is empty) a change of method from the "Algorithm" menu, which stops the result view's
build. Prints when the preview reads uniform mid gray (125-130), or what it reads after WAIT
seconds. Figures to read, not a test of the test command. Needs about 10 GB:

  flock /tmp/bigmem.lock python3 tests/e2e/preview_levels.py BINARY FILE [SIDE]

FILE (SIDE x SIDE pixels, 24000 if not given) is written first when it does not exist.
Settings: DELAY (default 0), METHOD (the menu's key, default v; empty for none), WAIT (20)."""
import os
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bmp  # noqa: E402
import harness  # noqa: E402
from test_zoom import CTRL, KEY_0, KEY_T  # noqa: E402


class Preview(harness.ProgramTest):
    def test_preview(self):
        program = self.start()
        program.type_into_open_dialog(os.environ["BIG_PATH"])
        probe = self.x.connection()
        probe.press_return()
        program.wait_idle(quiet=0.5, timeout=300)
        self.x.xdotool("windowactivate", "--sync", program.main)
        program.wait_idle(quiet=0.3)
        before = program.windows(harness.PREVIEW_CAPTION)
        fitted = probe.press_keys(CTRL, KEY_0)
        time.sleep(float(os.environ.get("DELAY", "0")))
        torn = probe.press_keys(CTRL, KEY_T)
        preview = program.find_window(harness.PREVIEW_CAPTION, what="the preview", exclude=before)
        method = os.environ.get("METHOD", "v")
        if method:
            self.x.xdotool("windowactivate", "--sync", program.main)
            self.x.key("alt+a", method)  # queued: the menu takes the key once open
        chosen = time.monotonic()
        print(f"\nCtrl+T {torn - fitted:.2f} s after Ctrl+0"
              + (f", the method's key {chosen - fitted:.2f} s after" if method else ""), flush=True)
        place = self.x.geometry(preview)

        def spread():
            rgb = probe.patch(place.x, place.y, place.width, place.height).rgb
            return min(rgb), max(rgb)

        deadline = time.monotonic() + float(os.environ.get("WAIT", "20"))
        lowest, highest = spread()
        while not (lowest >= 125 and highest <= 130) and time.monotonic() < deadline:
            time.sleep(0.02)
            lowest, highest = spread()
        print(f"preview {place.width} x {place.height}: levels {lowest}-{highest}, "
              f"{time.monotonic() - fitted:.2f} s after Ctrl+0", flush=True)


if __name__ == "__main__":
    binary, path = sys.argv[1:3]
    if not os.path.exists(path):
        side = int(sys.argv[3]) if len(sys.argv) > 3 else 24000
        row = b"\0\0\0\xff\xff\xff" * (side // 2)
        bmp.write_bmp24_rows(path, side, side, lambda y: row)
    os.environ["BIG_PATH"] = os.path.abspath(path)
    harness.ProgramTest.binary = os.path.abspath(binary)
    import unittest
    unittest.main(argv=["x"], verbosity=0)
