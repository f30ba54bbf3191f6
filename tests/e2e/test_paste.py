"""Pastes at once, as a clipboard manager reads every new copy while the
person pastes into an editor: right after Ctrl+C on a picture whose PNG
goes out in pieces while it is encoded, two or three readers of image/png
start together and one of them is killed a moment later (before its first
piece, midway, or near the end); each of the others gets the exact picture.
One of the readers left is our own, which checks every step of the transfer
by pieces; the rest are `xclip`."""

import os
import random
import sys
import threading

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

PIECE = 256 * 1024


class PasteTest(harness.ProgramTest):
    def test_pastes_at_once_each_get_the_whole_picture_though_one_reader_is_killed(self):
        # Photo-like, in gray (r = g = b, so each pixel's level is its
        # value): a PNG of about 8 MB, some 30 pieces, whose encode the
        # readers catch up with and then wait for.
        width, height = 4000, 4000
        levels = harness.photo_like_levels(width, height, 32)
        program = self.start_on_levels("photo.bmp", width, height, levels)
        self.x.xdotool("windowactivate", "--sync", program.main)
        harness.wait_for(lambda: self.x.xdotool("getactivewindow").strip() == str(program.main),
                         "the main window to get focus")

        def assert_levels(png, what):
            self.assertTrue(png and png.startswith(b"\x89PNG"), f"{what}: no PNG")
            shot = harness.decode_picture(png, what)
            self.assertEqual((shot.width, shot.height), (width, height), what)
            self.assertTrue(shot.data[0::3] == levels, f"{what}: not the gray picture")

        random_delay = random.Random(7)
        # (readers kept, when the other is killed: seconds after they start)
        rounds = [(1, 0.0), (1, 0.02), (1, 0.08), (2, 0.05), (1, random_delay.uniform(0, 0.3)),
                  (2, random_delay.uniform(0, 0.3))]
        reader = harness.XConnection(self.x.display)
        for kept, delay in rounds:
            what = f"{kept + 1} pastes at once, one killed after {delay:.3f} s"
            self.x.copy()
            killed = self.x.paste()
            others = [self.x.paste() for _ in range(kept - 1)]
            killer = threading.Timer(delay, killed.kill)
            killer.start()
            try:
                png, pieces = reader.read_selection("CLIPBOARD", "image/png")
            except TimeoutError:
                self.fail(f"{what}: our reader's paste stopped")
            killer.join()
            assert_levels(png, f"{what}: our reader's paste")
            self.assertGreater(len(pieces), 4, what)
            self.assertLessEqual(max(pieces), PIECE, f"{what}: a piece larger than readers take fast")
            for i, other in enumerate(others):
                pasted, took = other.wait(10)
                self.assertIsNotNone(pasted, f"{what}: xclip {i} got nothing in {took:.1f} s")
                assert_levels(pasted, f"{what}: xclip {i}'s paste")

        # Two xclip readers, one killed: the other gets it whole.
        for delay in (0.0, 0.05, random_delay.uniform(0, 0.3)):
            what = f"two xclip pastes at once, one killed after {delay:.3f} s"
            self.x.copy()
            killed, kept = self.x.paste(), self.x.paste()
            killer = threading.Timer(delay, killed.kill)
            killer.start()
            pasted, took = kept.wait(10)
            killer.join()
            self.assertIsNotNone(pasted, f"{what}: the other got nothing in {took:.1f} s")
            assert_levels(pasted, f"{what}: the other's paste")
        reader.close()
        self.assertEqual(program.close_main_window(), 0, program.log())


if __name__ == "__main__":
    harness.main()
