"""How long a change of gray method takes on a 64-megapixel picture, as a
user sees it: from the method's key in the open "Algorithm" menu (pressed
through XTEST, timed from when the X server has it) until the result view's
top-left patch on the screen shows the new gray. Warm: one untimed round
first. Figures to read, not assertions, so no test of the test command:

    flock /tmp/bigmem.lock python3 tests/e2e/time_switch.py --binary build/dev/graypeel

(the picture and the program take about 1.5 GB)."""

import os
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bmp  # noqa: E402
import harness  # noqa: E402
from test_gray_methods import METHODS  # noqa: E402

# 64 MP, narrow so that the result view's left part is on the screen.
WIDTH, HEIGHT = 1000, 64000
PATCH = 16
COLOURS = [(200, 100, 50), (17, 201, 99), (250, 5, 130), (64, 32, 16), (123, 45, 67)]
RUNS = 5


def row_of(y):
    band = (y // 97) % len(COLOURS)
    colours = COLOURS[band:] + COLOURS[:band]
    return b"".join(bytes(colours[(x // 50) % len(colours)]) for x in range(WIDTH))


class TimeSwitch(harness.ProgramTest):
    def test_switch_64_megapixels(self):
        path = self.path("64mp.bmp")
        rows = [row_of(y) for y in range(97 * len(COLOURS))]
        bmp.write_bmp24_rows(path, WIDTH, HEIGHT, lambda y: rows[y % len(rows)])
        program = self.start(path)
        self.x.move_frame(program.main, 0, 0)
        self.x.xdotool("windowsize", "--sync", program.main, 1270, 980)
        left, top = program.result_view(WIDTH)
        probe = self.x.connection()
        first = COLOURS[0]

        def want(level):
            v = level(*first)
            return bytes((v, v, v)) * (PATCH * PATCH)

        harness.wait_for(lambda: probe.patch(left, top, PATCH, PATCH).rgb == want(METHODS[0][3]),
                         "the gray 64-megapixel picture", timeout=120)
        order = METHODS[1:] + METHODS[:1]
        times = {short: [] for _, short, _, _ in METHODS}
        for run in range(-1, RUNS):
            for name, short, key, level in order:
                self.x.xdotool("windowactivate", "--sync", program.main)
                before = set(self.x.search(pid=program.pid))
                self.x.key("alt+a")
                harness.wait_for(lambda: [w for w in self.x.search(pid=program.pid) if w not in before],
                                 "the Algorithm menu")
                harness.settle()
                expected = want(level)
                pressed = probe.press_key(ord(key))
                harness.wait_for(lambda: probe.patch(left, top, PATCH, PATCH).rgb == expected,
                                 f"the {short} gray", timeout=30, interval=0.001)
                seen = time.monotonic()
                program.wait_idle()
                if run >= 0:
                    times[short].append((seen - pressed) * 1000)
        print(f"\n64 MP ({WIDTH} x {HEIGHT}), key in the menu to the new gray on the screen, "
              f"ms, median of {RUNS} (min..max), warm:")
        for _, short, _, _ in order:
            t = sorted(times[short])
            print(f"  {short:14s} {t[len(t) // 2]:7.1f}  ({t[0]:.1f}..{t[-1]:.1f})")


if __name__ == "__main__":
    harness.main()
