"""How long opening a picture takes from the menu: 12 megapixels from Enter
in the file dialog to the gray picture on screen, and 64 megapixels from
Enter until the program goes idle, with memory warm and cold, beside the
limit loop of the benchmark in the same states. Figures to read, not
assertions: the tests pass whenever the pixels appear."""

import os
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bmp  # noqa: E402
import harness  # noqa: E402

WIDTH, HEIGHT = 4000, 3000
STRIPE = WIDTH // len(harness.BLOCK_COLORS)
PATCH = 16


def stripes(shift):
    """One row: vertical stripes of the block colours, rotated by `shift`."""
    colors = harness.BLOCK_COLORS[shift:] + harness.BLOCK_COLORS[:shift]
    return harness.Picture(WIDTH, 1, b"".join(bytes(c) * STRIPE for c in colors))


def band(y):
    return y * 3 // HEIGHT  # three bands of rows, each with its own rotation


class TimingTest(harness.ProgramTest):
    def screen_size(self):
        # Room for both views side by side: 56 + 4000 + 10 + 4000 pixels.
        return 8300, 3200

    def test_open_12_megapixels(self):
        rows = [stripes(shift) for shift in (0, 11, 23)]
        gray_rows = [row.gray() for row in rows]
        path = self.path("large.bmp")
        bmp.write_bmp24_rows(path, WIDTH, HEIGHT, lambda y: rows[band(y)].rgb)

        program = self.start()
        self.x.move_frame(program.main, 0, 0)
        self.x.xdotool("windowsize", "--sync", program.main, 8250, 3150)
        harness.wait_for(lambda: self.x.geometry(program.main).width == 8250, "the main window to grow")
        source_left, top = program.source_view()
        gray_left, _ = program.result_view(WIDTH)

        # Watch the gray view's first and last patch: they show once the
        # whole conversion has run and the window has been repainted.
        def patch(row, x):
            return row.rgb[3 * x : 3 * (x + PATCH)] * PATCH

        corners = [(gray_left, top, patch(gray_rows[0], 0)),
                   (gray_left + WIDTH - PATCH, top + HEIGHT - PATCH, patch(gray_rows[-1], WIDTH - PATCH))]
        probe = self.x.connection()

        def gray_on_screen():
            return all(probe.patch(x, y, PATCH, PATCH).rgb == want for x, y, want in corners)

        pressed = program.open_file(path)
        harness.wait_for(gray_on_screen, "the gray 12-megapixel picture", timeout=60, interval=0.005)
        elapsed = time.monotonic() - pressed
        print(f"\nopen 12MP: {elapsed * 1000:.0f} ms", flush=True)

        # Every pixel of both views, once.
        shot = self.x.screenshot()
        for y in range(HEIGHT):
            if shot.row(source_left, top + y, WIDTH) != rows[band(y)].rgb:
                self.fail(f"source view row {y} differs from the picture")
            if shot.row(gray_left, top + y, WIDTH) != gray_rows[band(y)].rgb:
                self.fail(f"result view row {y} differs from the gray picture")


# Touches 1 GB in 2 MiB pages in another process and frees it: what opening a
# picture after another leaves behind. Memory freed this way goes back to the
# host of this virtual machine after about two seconds (then it is cold).
TOUCH_1GB = """
import mmap
size = 1 << 30
block = mmap.mmap(-1, size)
block.madvise(mmap.MADV_HUGEPAGE)
for at in range(0, size, 4096):
    block[at] = 1
block.close()
"""
COLD_PAUSE = 6.0


def touch_and_free_1gb():
    subprocess.run([sys.executable, "-c", TOUCH_1GB], check=True)


def warm():
    touch_and_free_1gb()


def cold():
    touch_and_free_1gb()
    time.sleep(COLD_PAUSE)


class Timing64Test(harness.ProgramTest):
    WIDTH = HEIGHT = 8000

    def screen_size(self):
        # The source view and the result view's first columns.
        return 8300, 900

    def limit_ms(self, path, settle):
        """The benchmark's limit loop once, in its own process, after `settle`."""
        if not self.bench_open or not os.path.exists(self.bench_open):
            return None
        settle()
        run = subprocess.run([self.bench_open, "--limit", path], check=True, capture_output=True, text=True,
                             env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
        return float(run.stdout.split()[0])

    def test_open_64_megapixels_warm_and_cold(self):
        row = stripes(0).rgb * 2  # 8000 pixels
        gray = harness.Picture(self.WIDTH, 1, row).gray()
        path = self.path("huge.bmp")
        bmp.write_bmp24_rows(path, self.WIDTH, self.HEIGHT, lambda y: row)
        small = self.path("small.bmp")
        bmp.write_bmp24(small, harness.color_blocks(20, 10))

        program = self.start()
        self.x.move_frame(program.main, 0, 0)
        self.x.xdotool("windowsize", "--sync", program.main, 8250, 850)
        harness.wait_for(lambda: self.x.geometry(program.main).width == 8250, "the main window to grow")
        gray_left, top = program.result_view(self.WIDTH)
        want = harness.Picture(PATCH, PATCH, gray.rgb[: 3 * PATCH] * PATCH)

        # The first open pays once for what every later one finds ready
        # (the dialog's first showing, fonts): not part of the figures.
        program.open_file(small)
        figures = {}
        for state, settle in (("warm", warm), ("cold", cold)):
            program.wait_idle()
            pressed = program.open_file(path, before_enter=settle)
            figures[state] = program.wait_idle() - pressed
            # The gray picture is there, as far as it shows.
            self.assertPicture(self.x.screenshot(), want, gray_left, top, f"the result view after the {state} open")
            # Nothing held of it before the next open.
            program.open_file(small)
        limits = {state: self.limit_ms(path, settle) for state, settle in (("warm", warm), ("cold", cold))}
        for state in ("warm", "cold"):
            limit = limits[state]
            beside = f", limit loop {limit:.0f} ms ({figures[state] * 1000 / limit:.2f}x)" if limit else ""
            print(f"\nopen 64MP {state}: {figures[state] * 1000:.0f} ms to idle{beside}", flush=True)


if __name__ == "__main__":
    harness.main()
