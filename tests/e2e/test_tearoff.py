"""Tearing the gray result off into always-on-top preview windows."""

import os
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bmp  # noqa: E402
import harness  # noqa: E402

CAPTION = "^ Algorithm: Gray color $"
PREVIEW_LEFT, PREVIEW_TOP = 307, 216  # the preview's designed outer top-left


class TearOffTest(harness.ProgramTest):
    def open_picture(self, picture, name, writer=bmp.write_bmp24):
        writer(self.path(name), picture)
        self.program.open_file(self.path(name))
        self.program.wait_picture(picture.gray(), *self.program.result_view(picture.width),
                                  f"the gray {name} in the result view")

    def drag(self, points):
        """Presses the left button at the first point, moves through the
        rest and releases at the last."""
        x, y = points[0]
        self.x.xdotool("mousemove", "--sync", x, y, "mousedown", 1)
        for x, y in points[1:]:
            self.x.xdotool("mousemove", "--sync", x, y)
        self.x.xdotool("mouseup", 1)
        harness.settle()

    def tear_off(self, picture):
        """Drags from the middle of the result view up and out of it; returns
        the new preview window."""
        before = self.program.windows(CAPTION)
        rx, ry = self.program.result_view(picture.width)
        x, y = rx + picture.width // 2, ry + picture.height // 2
        self.drag([(x, y)] + [(x, y - step) for step in range(10, picture.height // 2 + 20, 10)])
        return self.program.find_window(CAPTION, what="the new preview window", exclude=before)

    def assert_preview_place(self, window, picture):
        """The client area has the picture's size; openbox puts the frame's
        top-left at the designed outer top-left."""
        client = self.x.geometry(window)
        self.assertEqual((client.width, client.height), (picture.width, picture.height), "preview client size")
        frame = self.x.frame(window)
        self.assertEqual((frame.x, frame.y), (PREVIEW_LEFT, PREVIEW_TOP), "preview frame's top-left")
        return client

    def test_tear_off_two_pictures(self):
        program = self.start()
        # Both pictures at least 105 x 105: the preview's design-time empty
        # view of that size lies underneath, and a smaller picture would
        # make the window show scroll bars over part of it.
        first = harness.color_blocks(200, 120)
        self.open_picture(first, "first.bmp")

        # Pressed and released inside the picture's interior, then moved out
        # with no button held: no window. (Checked below: the next tear-off
        # must bring exactly one new window.)
        rx, ry = self.program.result_view(first.width)
        self.drag([(rx + 50, ry + 50), (rx + 60, ry + 40), (rx + 70, ry + 30)])
        self.x.xdotool("mousemove", "--sync", rx + 70, ry - 20)

        preview = self.tear_off(first)
        place = self.assert_preview_place(preview, first)
        program.wait_picture(first.gray(), place.x, place.y, "the gray picture in the preview")

        # Activating the main window leaves the preview above it.
        main = self.x.geometry(program.main)
        self.assertTrue(main.overlaps(self.x.frame(preview)), "the preview should overlap the main window")
        self.x.click(main.x + main.width - 100, main.y + main.height - 100)
        harness.wait_for(lambda: self.x.xdotool("getactivewindow").strip() == str(program.main),
                         "the main window to be active")
        program.wait_picture(first.gray(), place.x, place.y, "the preview above the activated main window")

        # A second, different picture torn off: a new window at the same place.
        second = harness.color_blocks(163, 111, columns=5, rows=2, colors=harness.BLOCK_COLORS[20:])
        self.open_picture(second, "second.bmp", bmp.write_bmp8)
        upper = self.tear_off(second)
        self.assertNotEqual(upper, preview)
        upper_place = self.assert_preview_place(upper, second)
        program.wait_picture(second.gray(), upper_place.x, upper_place.y, "the second gray picture on top")

        # Moved aside, the upper window uncovers the first; each shows its own.
        moved = self.x.move_frame(upper, 800, 600)
        program.wait_pictures("each preview to show its own picture, side by side",
                              [(first.gray(), place.x, place.y, None), (second.gray(), moved.x, moved.y, None)])

        # Back on top of the first: the first still shows its own picture
        # where the second does not cover it.
        back = self.x.move_frame(upper, PREVIEW_LEFT, PREVIEW_TOP)
        program.wait_pictures("each preview to show its own picture, one above the other",
                              [(second.gray(), back.x, back.y, None),
                               (first.gray(), place.x, place.y, self.x.frame(upper))])

        # Closing the main window ends the program, previews and all.
        self.assertEqual(program.close_main_window(), 0, program.log())

    def test_idle_with_three_previews_uses_no_cpu(self):
        """A preview's paint handler assigns a picture; that must never keep
        a window repainting itself. With three previews open and nothing
        happening, the program gets (almost) no CPU time."""
        program = self.start()
        picture = harness.color_blocks(150, 120)
        self.open_picture(picture, "idle.bmp")
        previews = []
        for _ in range(3):
            previews.append(self.tear_off(picture))
        for window in previews:
            place = self.x.geometry(window)
            program.wait_picture(picture.gray(), place.x, place.y, "the gray picture in a preview")
        program.wait_idle()

        def cpu_ticks():
            with open(f"/proc/{program.pid}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            return int(fields[11]) + int(fields[12])  # utime + stime

        seconds = 5
        before = cpu_ticks()
        time.sleep(seconds)
        used = cpu_ticks() - before
        ticks_per_second = os.sysconf("SC_CLK_TCK")
        print(f"idle with 3 previews: {used * 1000 // ticks_per_second} ms of CPU in {seconds} s")
        # A repaint loop keeps a core busy (hundreds of ticks); allow stray events.
        self.assertLess(used, ticks_per_second // 4, "the program should be idle")
        self.assertEqual(program.close_main_window(), 0, program.log())


if __name__ == "__main__":
    harness.main()
