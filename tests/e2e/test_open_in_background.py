"""The open by content on the real program, from the keys: Ctrl+O, a typed
path and Enter for a big picture whose reads are slow (a preloaded module
makes every read of a file named "slow..." wait, as a slow disk or share
would). While it loads the window answers: Ctrl+I brings up the picture
information window, which is moved over the old picture and away again,
and the old picture shows again, repainted, before the new one is ready;
then the new one shows."""

import os
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bmp  # noqa: E402
import harness  # noqa: E402

RARE_WRITER = None
SLOW_READ = None
SLOW_READ_MS = 700  # each read: the open lasts a few seconds

BIG_WIDTH, BIG_HEIGHT = 6000, 4000


class OpenInBackgroundTest(harness.ProgramTest):
    def setUp(self):
        super().setUp()
        self.x.env["LD_PRELOAD"] = SLOW_READ
        self.x.env["SLOW_READ_MS"] = str(SLOW_READ_MS)

    def activate(self, window):
        self.x.xdotool("windowactivate", "--sync", window)
        harness.wait_for(lambda: self.x.xdotool("getactivewindow").strip() == str(window),
                         "the window to get focus")

    def write_big_png(self, name):
        """A PNG of flat blocks, BIG_WIDTH x BIG_HEIGHT; returns its path and
        its top-left corner as a picture."""
        colours = harness.BLOCK_COLORS
        columns, rows = 8, 4
        band_rows = []
        for band in range(rows):
            row = bytearray()
            for x in range(BIG_WIDTH):
                row += bytes(colours[band * columns + x * columns // BIG_WIDTH])
            band_rows.append(bytes(row))
        plain = self.path("big.plain.bmp")
        bmp.write_bmp24_rows(plain, BIG_WIDTH, BIG_HEIGHT,
                             lambda y: band_rows[y * rows // BIG_HEIGHT])
        path = self.path(name)
        subprocess.run([RARE_WRITER, "png-file", plain, path], check=True, timeout=120)
        os.remove(plain)
        corner = harness.Picture(60, 40, b"".join(band_rows[0][:180] for _ in range(40)))
        return path, corner

    def test_the_window_answers_and_repaints_while_a_big_picture_loads(self):
        listed = subprocess.run([RARE_WRITER, "formats"], check=True, timeout=30,
                                capture_output=True)
        if "PNG" not in listed.stdout.decode().split("\n"):
            self.skipTest("no PNG decoder in this build's formats table")
        old = harness.color_blocks(200, 100)
        bmp.write_bmp24(self.path("old.bmp"), old)
        big, corner = self.write_big_png("slow big.png")
        program = self.start(self.path("old.bmp"))
        program.wait_picture(old, *program.source_view(), "the first picture")

        # Ctrl+O, the typed path, Enter: the dialog goes, the load begins.
        dialog = program.type_into_ctrl_o_dialog(big)
        self.x.key("Return")
        program.wait_gone(dialog, "the file dialog")

        # The loop runs: a key brings up a window of the program.
        self.activate(program.main)
        self.x.key("ctrl+i")
        info = program.find_window("^Picture information$", what="the information window",
                                   timeout=5)
        # Over the old picture, then away: the old picture is painted again.
        left, top = program.source_view()
        self.x.move_frame(info, left - 20, top - 40)
        harness.wait_for(
            lambda: self.x.screenshot().mismatch(old, left, top) is not None,
            "the information window to cover the picture", timeout=5)
        self.x.move_frame(info, left + 500, top + 300)
        program.wait_picture(old, left, top, "the old picture, repainted during the load",
                             timeout=3)
        self.assertTrue(self.x.screenshot().mismatch(corner, left, top) is not None,
                        "the new picture is not yet there: the load is still under way")

        program.wait_picture(corner, left, top, "the big picture, once loaded", timeout=120)
        self.assertEqual(program.close_main_window(), 0, program.log())


if __name__ == "__main__":
    args = sys.argv[1:]
    for option in ("--rare-writer", "--slow-read"):
        i = args.index(option)
        value = os.path.abspath(args[i + 1])
        del args[i:i + 2]
        if option == "--rare-writer":
            RARE_WRITER = value
        else:
            SLOW_READ = value
    sys.argv[1:] = args
    harness.main()
