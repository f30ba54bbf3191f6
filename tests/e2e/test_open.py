"""Opening pictures through the menu and the file dialog, as a user does."""

import os
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bmp  # noqa: E402
import harness  # noqa: E402

LABEL_GAP = 5  # between the result view and the label
LABEL_HEIGHT = 13

# A 12-megapixel picture: big enough for the reader's second thread and the
# threaded conversion.
LARGE_WIDTH, LARGE_HEIGHT = 4000, 3000
STRIPE = LARGE_WIDTH // len(harness.BLOCK_COLORS)
PATCH = 16


def stripes(shift):
    """One row: vertical stripes of the block colours, rotated by `shift`."""
    colors = harness.BLOCK_COLORS[shift:] + harness.BLOCK_COLORS[:shift]
    return harness.Picture(LARGE_WIDTH, 1, b"".join(bytes(c) * STRIPE for c in colors))


def band(y):
    return y * 3 // LARGE_HEIGHT  # three bands of rows, each with its own rotation


def dark(r, g, b):
    return max(r, g, b) < 100


class OpenTest(harness.ProgramTest):
    def assert_shows(self, shot, picture, what):
        """The source view shows `picture`, the result view its gray levels."""
        self.assertPicture(shot, picture, *self.program.source_view(), f"source view ({what})")
        self.assertPicture(shot, picture.gray(), *self.program.result_view(picture.width), f"result view ({what})")

    def wait_gray(self, picture, what):
        return self.program.wait_picture(picture.gray(), *self.program.result_view(picture.width),
                                         f"the gray {what} in the result view")

    def test_open_shows_picture_gray_version_and_label(self):
        program = self.start()
        cx, cy = program.client_origin()
        # The design-time label "Label1" at (176, 160), where after the open
        # only background remains. (The window is mapped before it is drawn.)
        old_label = (cx + 176, cy + 160, 84, LABEL_HEIGHT)
        harness.wait_for(lambda: self.x.screenshot().count(*old_label, dark), "the label 'Label1' before any open")

        picture = harness.color_blocks(200, 100)
        path = self.path("blocks.bmp")
        bmp.write_bmp24(path, picture)
        program.open_file(path)
        shot = self.wait_gray(picture, "colour blocks")
        self.assert_shows(shot, picture, "24-bit colour blocks")

        # The label moved to (66 + w, 53 + h) and reads " Algorithm: Gray
        # color ": its ink spans far more than "Label1" would.
        label_left, view_top = program.result_view(picture.width)
        label_top = view_top + picture.height + LABEL_GAP
        ink = [x for x in range(label_left, label_left + 300)
               if shot.count(x, label_top, 1, LABEL_HEIGHT, dark)]
        self.assertTrue(ink, "no text drawn where the label should stand")
        self.assertGreater(ink[-1] - ink[0], 100, "the label's text is too short for ' Algorithm: Gray color '")
        # A blank's width before the first letter (the "L" of "Label1" starts
        # one pixel in).
        self.assertGreaterEqual(ink[0] - label_left, 3, "the caption should start with a blank")
        self.assertEqual(shot.count(*old_label, dark), 0, "the label was not moved from its design-time place")

    def test_palette_picture_then_smaller_picture(self):
        program = self.start()
        # An 8-bit palette file with a width that needs row padding.
        first = harness.color_blocks(203, 97, columns=7, rows=3)
        bmp.write_bmp8(self.path("palette.bmp"), first)
        program.open_file(self.path("palette.bmp"))
        self.assert_shows(self.wait_gray(first, "palette picture"), first, "8-bit palette")

        # A smaller picture after a larger one leaves no remains of it.
        second = harness.color_blocks(61, 41, columns=4, rows=2, colors=harness.BLOCK_COLORS[11:])
        bmp.write_bmp24(self.path("small.bmp"), second)
        program.open_file(self.path("small.bmp"))
        shot = self.wait_gray(second, "smaller picture")
        self.assert_shows(shot, second, "smaller picture")
        cx, cy = program.client_origin()
        background = shot.pixel(cx + 5, cy + 5)
        source_left, view_top = program.source_view()
        old_right = program.result_view(first.width)[0] + first.width
        old_bottom = view_top + first.height
        new_bottom = view_top + second.height
        label_left = program.result_view(second.width)[0]
        below_label = new_bottom + LABEL_GAP + LABEL_HEIGHT + 3
        right_of_result = label_left + second.width
        for left, top, right, bottom, where in [
            (right_of_result, view_top, old_right, new_bottom, "right of the result view"),
            (source_left, new_bottom, label_left, old_bottom, "below the source view"),
            (label_left, below_label, old_right, old_bottom, "below the label"),
        ]:
            self.assertEqual(shot.count(left, top, right - left, bottom - top, lambda *p: p != background), 0,
                             f"remains of the larger picture {where}")

    def test_load_errors_show_error_box_and_program_goes_on(self):
        program = self.start()
        path = self.path("notes.bmp")
        with open(path, "wb") as f:
            f.write(b"These are notes, not a picture.\n" * 4)
        program.open_file(path)

        box = program.error_box()
        self.assertEqual(self.x.window_name(box), "graypeel")
        program.wait_message_text(box, "Bitmap image is not valid.")
        program.press_enter(box)
        self.assertTrue(program.alive(), "the program ended after the error box")

        # A typed name of no existing file is taken by the dialog; loading
        # it fails with the full path in the message.
        missing = self.path("missing.bmp")
        program.open_file(missing)
        box = program.error_box()
        program.wait_message_text(box, f"Cannot open file {missing}.")
        program.press_enter(box)

        # Still responding: a good file opens and shows.
        picture = harness.color_blocks(120, 60, columns=4, rows=2)
        bmp.write_bmp24(self.path("good.bmp"), picture)
        program.open_file(self.path("good.bmp"))
        self.assert_shows(self.wait_gray(picture, "good picture"), picture, "after the error")


class LargeOpenTest(harness.ProgramTest):
    def screen_size(self):
        # Room for both views side by side: 56 + 4000 + 10 + 4000 pixels.
        return 8300, 3200

    def test_open_12_megapixels_shows_every_pixel(self):
        rows = [stripes(shift) for shift in (0, 11, 23)]
        gray_rows = [row.gray() for row in rows]
        path = self.path("large.bmp")
        bmp.write_bmp24_rows(path, LARGE_WIDTH, LARGE_HEIGHT, lambda y: rows[band(y)].rgb)

        program = self.start()
        self.x.move_frame(program.main, 0, 0)
        self.x.xdotool("windowsize", "--sync", program.main, 8250, 3150)
        harness.wait_for(lambda: self.x.geometry(program.main).width == 8250, "the main window to grow")
        source_left, top = program.source_view()
        gray_left, _ = program.result_view(LARGE_WIDTH)

        # The gray view's first and last patch show once the whole conversion
        # has run and the window has been repainted.
        def patch(row, x):
            return row.rgb[3 * x : 3 * (x + PATCH)] * PATCH

        corners = [(gray_left, top, patch(gray_rows[0], 0)),
                   (gray_left + LARGE_WIDTH - PATCH, top + LARGE_HEIGHT - PATCH,
                    patch(gray_rows[-1], LARGE_WIDTH - PATCH))]
        probe = self.x.connection()

        def gray_on_screen():
            return all(probe.patch(x, y, PATCH, PATCH).rgb == want for x, y, want in corners)

        program.open_file(path)
        harness.wait_for(gray_on_screen, "the gray 12-megapixel picture", timeout=60)

        # Every pixel of both views, once the rows between the corners are
        # drawn too.
        last = [None]

        def every_row():
            shot = self.x.screenshot()
            for y in range(LARGE_HEIGHT):
                if shot.row(source_left, top + y, LARGE_WIDTH) != rows[band(y)].rgb:
                    last[0] = f"source view row {y} differs from the picture"
                    return False
                if shot.row(gray_left, top + y, LARGE_WIDTH) != gray_rows[band(y)].rgb:
                    last[0] = f"result view row {y} differs from the gray picture"
                    return False
            return True

        try:
            harness.wait_for(every_row, "every row of both views", timeout=60)
        except AssertionError as error:
            self.fail(f"{error}: {last[0]}")


if __name__ == "__main__":
    harness.main()
