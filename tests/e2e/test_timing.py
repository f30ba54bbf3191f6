"""How long opening a 12-megapixel picture takes, from Enter in the file
dialog to the gray picture on screen. A figure to read, not an assertion:
the test passes whenever the pixels appear."""

import os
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


if __name__ == "__main__":
    harness.main()
