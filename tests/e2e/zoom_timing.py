"""Best fit, zoom steps, scrolls and 100 % on a huge picture of four flat quadrants,
timed from the keys on the screen as test_zoom.py times them: figures to
read, not assertions, so no test of the test command. Needs about 10 GB:

  flock /tmp/bigmem.lock python3 tests/e2e/zoom_timing.py BINARY "RLE8 605 MP" FILE 24600 24600
  flock /tmp/bigmem.lock python3 tests/e2e/zoom_timing.py BINARY "24-bit 576 MP" FILE 24000 24000

FILE is written first when it does not exist (RLE8 when the name starts so)."""
import os
import struct
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bmp  # noqa: E402
import harness  # noqa: E402
from test_zoom import CTRL, KEY_0, KEY_1, KEY_EQUAL, PAGE_UP, QUADRANTS, level, near  # noqa: E402

PAGE_DOWN = 0xFF56

def write_rle8(path, w, h):
    half_w, half_h = w // 2, h // 2
    palette = b"".join(bytes((c[2], c[1], c[0], 0)) for c in QUADRANTS) + b"\0" * 4 * 252
    def runs(index, n):
        out = bytearray()
        while n > 0:
            k = min(255, n); out += bytes((k, index)); n -= k
        return bytes(out)
    rows = [runs(0, half_w) + runs(1, w - half_w) + b"\0\0", runs(2, half_w) + runs(3, w - half_w) + b"\0\0"]
    data = bytearray()
    for y in reversed(range(h)):
        data += rows[y >= half_h]
    data += b"\0\1"
    offset = 14 + 40 + len(palette)
    with open(path, "wb") as f:
        f.write(struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset))
        f.write(struct.pack("<IiiHHIIiiII", 40, w, h, 1, 8, 1, len(data), 2835, 2835, 256, 0))
        f.write(palette); f.write(data)

def write_24(path, w, h):
    half_w, half_h = w // 2, h // 2
    rows = [bytes(QUADRANTS[0]) * half_w + bytes(QUADRANTS[1]) * (w - half_w),
            bytes(QUADRANTS[2]) * half_w + bytes(QUADRANTS[3]) * (w - half_w)]
    bmp.write_bmp24_rows(path, w, h, lambda y: rows[y >= half_h])

class Big(harness.ProgramTest):
    def test_big(self):
        kind = os.environ["BIG_KIND"]
        path = os.environ["BIG_PATH"]
        program = self.start()
        t0 = time.monotonic()
        dialog = program.type_into_open_dialog(path)
        probe = self.x.connection()
        pressed = probe.press_return()
        end = program.wait_idle(quiet=0.5, timeout=300)
        print(f"\n{kind}: open, Enter to idle: {(end - pressed):.1f} s", flush=True)
        sx, sy = program.source_view()
        cx, cy = program.client_origin()
        background = probe.patch(cx + 5, cy + 5, 1, 1).pixel(0, 0)
        self.x.xdotool("windowactivate", "--sync", program.main)
        program.wait_idle(quiet=0.3)
        def extent():
            row = probe.patch(sx, sy + 2, harness.SCREEN_SIZE[0] - sx, 1)
            n = 0
            while n < row.width and row.pixel(n, 0) != background: n += 1
            return n
        def fitted():
            n = extent()
            return 50 < n < 430 and near(probe.patch(sx + n - 3, sy + n - 3, 1, 1).pixel(0, 0), QUADRANTS[3], 8)
        p = probe.press_keys(CTRL, KEY_0)
        seen = harness.wait_for(lambda: fitted() and time.monotonic(), "fit", timeout=60, interval=0.0005)
        print(f"{kind}: Ctrl+0 to the first fitted frame: {(seen - p) * 1000:.1f} ms", flush=True)
        idle = program.wait_idle(quiet=0.5, timeout=120)
        print(f"{kind}: Ctrl+0 to idle (levels built): {(idle - p):.2f} s", flush=True)
        n = extent(); gx = sx + n + 10
        for (x, y), rgb in zip(((3, 3), (n - 3, 3), (3, n - 3), (n - 3, n - 3)), QUADRANTS):
            got = probe.patch(sx + x, sy + y, 1, 1).pixel(0, 0); g = probe.patch(gx + x, sy + y, 1, 1).pixel(0, 0)
            print(f"  corner {x},{y}: source {got} want {rgb}; gray {g} want {level(rgb)}", flush=True)
        steps = []
        for _ in range(3):
            n = extent(); spot = (sx, sy + 3, harness.SCREEN_SIZE[0] - sx, 1); edge = probe.patch(*spot).rgb
            p = probe.press_keys(CTRL, KEY_EQUAL)
            seen = harness.wait_for(lambda: probe.patch(*spot).rgb != edge and time.monotonic(), "step", timeout=30, interval=0.0005)
            steps.append((seen - p) * 1000); program.wait_idle(quiet=0.3, timeout=120)
        print(f"{kind}: Ctrl+= to the changed patch: " + ", ".join(f"{s:.1f}" for s in steps) + " ms", flush=True)
        # Shrunk and scrolled: a page down and back moves the quadrants' border
        # (both views have it at the same height) past a column of the client area.
        column = (cx + 300, cy + 10, 1, 500)
        scrolls = []
        for key in (PAGE_DOWN, PAGE_UP):
            before = probe.patch(*column).rgb
            p = probe.press_keys(key)
            seen = harness.wait_for(lambda: probe.patch(*column).rgb != before and time.monotonic(), "scroll",
                                    timeout=30, interval=0.0005)
            scrolls.append((seen - p) * 1000); program.wait_idle(quiet=0.3, timeout=120)
        print(f"{kind}: Page Down, Page Up to the changed patch: " + ", ".join(f"{s:.1f}" for s in scrolls)
              + " ms", flush=True)
        p = probe.press_keys(CTRL, KEY_1)
        harness.wait_for(lambda: extent() >= 790, "100 %", timeout=30, interval=0.0005)
        print(f"{kind}: Ctrl+1 to the 100 % frame: {(time.monotonic() - p) * 1000:.1f} ms", flush=True)

if __name__ == "__main__":
    binary, kind, path = sys.argv[1:4]
    if not os.path.exists(path):
        (write_rle8 if kind.startswith("RLE8") else write_24)(path, *map(int, sys.argv[4:6]))
    os.environ["BIG_KIND"], os.environ["BIG_PATH"] = kind, os.path.abspath(path)
    harness.ProgramTest.binary = os.path.abspath(binary)
    import unittest
    unittest.main(argv=['x'], verbosity=0)
