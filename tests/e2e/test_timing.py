"""How long opening a picture takes from the menu: 12 and 64 megapixels from
Enter in the file dialog until the program goes idle, with memory warm and
cold, beside the limit loop of the benchmark in the same states. Figures to
read, not assertions, so no test of the test command: `bench/run.sh --menu`
builds what it needs and prints the table (docs/performance.md). The pixels
of a 12-megapixel open are checked by test_open.py."""

import os
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bmp  # noqa: E402
import harness  # noqa: E402
from test_open import LARGE_WIDTH, PATCH, stripes  # noqa: E402


# Touches 1 GB in another process and frees it: what opening a picture after
# another leaves behind. In 2 MiB pages where they fit, so that every
# contender finds memory the host still backs in both sizes: a touch in 4 KiB
# pages leaves free 2 MiB blocks backed or not depending on what ran before,
# and the state would differ between contenders. This virtual machine hands
# freed memory back to its host within a few seconds (then it is cold). The
# pages are made present in one call where the kernel can (a fault per page
# takes seconds here).
TOUCH_1GB = """
import ctypes, mmap
size = 1 << 30
block = mmap.mmap(-1, size, flags=mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS)
address = ctypes.addressof(ctypes.c_char.from_buffer(block))
libc = ctypes.CDLL(None, use_errno=True)
libc.madvise(ctypes.c_void_p(address), ctypes.c_size_t(size), 14)  # MADV_HUGEPAGE
if libc.madvise(ctypes.c_void_p(address), ctypes.c_size_t(size), 23) != 0:
    for at in range(0, size, 4096):  # no MADV_POPULATE_WRITE
        block[at] = 1
block[0] = 1
"""
COLD_PAUSE = 6.0
RUNS = 3


def touch_and_free_1gb():
    subprocess.run([sys.executable, "-c", TOUCH_1GB], check=True)


def warm():
    touch_and_free_1gb()


def cold():
    touch_and_free_1gb()
    time.sleep(COLD_PAUSE)


STATES = (("warm", warm), ("cold", cold))


def median(values):
    values = sorted(values)
    mid = len(values) // 2
    return values[mid] if len(values) % 2 else (values[mid - 1] + values[mid]) / 2


class Timing64Test(harness.ProgramTest):
    """12 and 64 megapixels from the menu, Enter until the program is idle,
    warm and cold, each run beside the benchmark's two-thread limit loop in
    both page sizes and OpenCV (when built), each in its own process in the
    same state: a table to read."""

    SIZES = (("12 MP", 4000, 3000), ("64 MP", 8000, 8000))

    def screen_size(self):
        # The source view and the result view's first columns.
        return 8300, 900

    def rival_ms(self, args, settle):
        """One run of a rival from bench_open in its own process, after `settle`."""
        settle()
        run = subprocess.run([self.bench_open] + args, capture_output=True, text=True,
                             env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
        if run.returncode != 0 or not run.stdout.strip():
            return None  # no peer built
        return float(run.stdout.split()[0])

    def test_open_warm_and_cold(self):
        small = self.path("small.bmp")
        bmp.write_bmp24(small, harness.color_blocks(20, 10))
        program = self.start()
        self.x.move_frame(program.main, 0, 0)
        self.x.xdotool("windowsize", "--sync", program.main, 8250, 850)
        harness.wait_for(lambda: self.x.geometry(program.main).width == 8250, "the main window to grow")
        # The first open pays once for what every later one finds ready
        # (the dialog's first showing, fonts): not part of the figures.
        program.open_file(small)
        rivals = [("limit 2T 2M", ["--threads", "2", "--pages", "2m"]),
                  ("limit 2T 4K", ["--threads", "2", "--pages", "4k"])]
        have_bench = bool(self.bench_open) and os.path.exists(self.bench_open)
        probe = self.x.connection()
        table = []
        for name, width, height in self.SIZES:
            row = stripes(0).rgb * (width // LARGE_WIDTH)
            gray = harness.Picture(width, 1, row).gray()
            path = self.path(f"{width}x{height}.bmp")
            bmp.write_bmp24_rows(path, width, height, lambda y: row)
            gray_left, top = program.result_view(width)
            want = harness.Picture(PATCH, PATCH, gray.rgb[: 3 * PATCH] * PATCH)
            times = {}
            for _ in range(RUNS):
                for state, settle in STATES:
                    program.wait_idle()
                    dialog = program.type_into_open_dialog(path)
                    settle()
                    # Enter from this process's own connection, and no
                    # polling for the dialog until the program is idle: a
                    # process started meanwhile (xdotool) would take a core
                    # from the program's two-thread pass, and the rivals run
                    # with nothing beside them.
                    pressed = probe.press_return()
                    ms = (program.wait_idle() - pressed) * 1000
                    program.wait_gone(dialog, "the file dialog")
                    print(f"\n{name} {state}: ours {ms:.0f} ms", end="", flush=True)
                    times.setdefault(("ours", state), []).append(ms)
                    # The gray picture reaches the screen (the X server may
                    # draw it after the program has gone idle).
                    harness.wait_for(lambda: probe.patch(gray_left, top, PATCH, PATCH).rgb == want.rgb,
                                     f"the gray {name} picture after the {state} open", timeout=30)
                    # Nothing held of it before the next run.
                    program.open_file(small)
                    if not have_bench:
                        continue
                    for rival, args in rivals + [("OpenCV", None)]:
                        ms = self.rival_ms(["--peer", path] if args is None else ["--limit", path] + args, settle)
                        if ms is not None:
                            print(f", {rival} {ms:.0f} ms", end="", flush=True)
                            times.setdefault((rival, state), []).append(ms)
            table.append((name, {key: median(values) for key, values in times.items()}))
        print(f"\nFrom the menu, Enter to idle; rivals in their own processes; medians of {RUNS} (ms):\n")
        print("| picture | state | ours | limit 2T 2M | limit 2T 4K | best 2T | OpenCV | ours/best 2T | ours/OpenCV |")
        print("|---|---|---:|---:|---:|---:|---:|---:|---:|")
        for name, figures in table:
            for state, _ in STATES:
                ours = figures[("ours", state)]
                limits = [figures.get((rival, state)) for rival, _ in rivals]
                best = min((v for v in limits if v), default=None)
                peer = figures.get(("OpenCV", state))
                cells = [f"{v:.0f}" if v else "-" for v in limits + [best, peer]]
                ratios = [f"{ours / v:.2f}" if v else "-" for v in (best, peer)]
                print(f"| {name} | {state} | {ours:.0f} | " + " | ".join(cells + ratios) + " |", flush=True)


if __name__ == "__main__":
    harness.main()
