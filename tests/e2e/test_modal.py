"""The program's modal windows (the open dialog, the error box) come up above
a large always-on-top preview and stay there while they are up; afterwards
the preview is on top again."""

import os
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bmp  # noqa: E402
import harness  # noqa: E402

CAPTION = "^ Algorithm: Gray color $"
# A flat gray whose level is its own (the weights sum to 256): the preview's
# pixels are exactly this, and no dialog draws a large area of it.
GRAY = (77, 77, 77)
WIDTH, HEIGHT = 700, 600  # the torn-off preview covers the main window's centre


def intersection(a, b):
    x, y = max(a.x, b.x), max(a.y, b.y)
    right, bottom = min(a.x + a.width, b.x + b.width), min(a.y + a.height, b.y + b.height)
    if right <= x or bottom <= y:
        return None
    return harness.Geometry(x, y, right - x, bottom - y)


class ModalTest(harness.ProgramTest):
    def preview_share(self, area):
        """The share of the area's pixels that show the preview's gray."""
        patch = self.x.connection().patch(area.x, area.y, area.width, area.height)
        data, pattern = patch.rgb, bytes(GRAY)
        same = sum(1 for i in range(0, len(data), 3) if data[i : i + 3] == pattern)
        return same / (area.width * area.height)

    def assert_above_preview(self, wid, preview, what):
        """The window's area over the preview shows the window, not the
        preview, and keeps doing so."""
        overlap = intersection(self.x.geometry(wid), self.x.geometry(preview))
        self.assertIsNotNone(overlap, f"{what} does not overlap the preview: the check would prove nothing")
        self.assertGreater(overlap.width * overlap.height, 20000, f"{what} overlaps the preview too little")
        shares = []

        def uncovered():
            shares.append(self.preview_share(overlap))
            return shares[-1] < 0.02

        try:
            harness.wait_for(uncovered, f"{what} above the preview", timeout=5)
        except AssertionError:
            self.fail(f"{what} is under the preview: {shares[-1]:.0%} of {overlap} shows the preview")

    def tear_off_large(self):
        program = self.program
        path = self.path("gray.bmp")
        bmp.write_bmp24_rows(path, WIDTH, HEIGHT, lambda y: bytes(GRAY) * WIDTH)
        program.open_file(path)
        sx, sy = program.source_view()
        harness.wait_for(lambda: self.x.connection().patch(sx, sy, 32, 32).rgb == bytes(GRAY) * 1024,
                         "the picture in the source view")
        # Only a strip of the result view is inside the window: press there
        # and drag up and out of the picture.
        rx, ry = program.result_view(WIDTH)
        main = self.x.geometry(program.main)
        x = min(rx + 20, main.x + main.width - 10)
        self.assertGreater(x, rx, "no part of the result view is visible")
        harness.wait_for(lambda: self.x.connection().patch(x, ry + 10, 1, 1).rgb == bytes(GRAY),
                         "the gray result in the view")
        y = ry + 150
        self.x.xdotool("mousemove", "--sync", x, y, "mousedown", 1)
        for step in range(10, 180, 10):
            self.x.xdotool("mousemove", "--sync", x, y - step)
        self.x.xdotool("mouseup", 1)
        preview = program.find_window(CAPTION, what="the preview window")
        g = self.x.geometry(preview)
        self.assertEqual((g.width, g.height), (WIDTH, HEIGHT))
        harness.wait_for(lambda: self.preview_share(g) > 0.95, "the preview's picture on screen")
        return preview

    def test_dialog_and_error_box_above_a_large_preview(self):
        program = self.start()
        preview = self.tear_off_large()
        main = self.x.geometry(program.main)
        self.assertTrue(self.x.geometry(preview).contains(main.x + main.width // 2, main.y + main.height // 2),
                        "the preview does not cover the main window's centre")

        # The dialog's own pane previews the file it opens on: let that be
        # another picture than the preview's gray.
        other = harness.color_blocks(120, 60, columns=4, rows=2)
        bmp.write_bmp24(self.path("other.bmp"), other)
        program.open_file(self.path("other.bmp"))
        # (Its views are under the preview: nothing to see there.)

        program.open_menu_item()
        dialog = program.find_window("^Open$", what="the file dialog")
        self.assert_above_preview(dialog, preview, "the open dialog")
        # A click on the preview does not bury the dialog.
        d, p = self.x.geometry(dialog), self.x.geometry(preview)
        spot = next(((x, y) for y in range(p.y + 10, p.y + p.height, 20) for x in range(p.x + 10, p.x + p.width, 20)
                     if not d.contains(x, y)), None)
        self.assertIsNotNone(spot, "the dialog covers the whole preview")
        self.x.click(*spot)
        self.assert_above_preview(dialog, preview, "the open dialog after a click on the preview")
        self.x.xdotool("windowactivate", "--sync", dialog)
        self.x.key("Escape")
        program.wait_gone(dialog, "the file dialog")

        missing = self.path("missing.bmp")
        program.open_file(missing)
        box = program.error_box()
        self.assert_above_preview(box, preview, "the error box")
        program.wait_message_text(box, f"Cannot open file {missing}.")
        program.press_enter(box)

        # The preview is on top of the main window again, even once the
        # main window is active.
        self.x.xdotool("windowactivate", "--sync", program.main)
        overlap = intersection(main, self.x.geometry(preview))
        harness.wait_for(lambda: self.preview_share(overlap) > 0.95, "the preview above the main window again")
        self.assertTrue(program.alive())


if __name__ == "__main__":
    harness.main()
