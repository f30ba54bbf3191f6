"""Zooming the main window's views from the keys and the wheel, on a real X
server: best fit shows a 64-megapixel picture whole, 100 % gives back the
window the open command made, Ctrl+wheel keeps the pointed pixel under the
pointer, Ctrl+T tears off as the gesture does, and fine stripes shrunk show
mid gray, in a preview torn off at once too. Timings the tests take on the
way are printed (docs/performance.md)."""

import os
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bmp  # noqa: E402
import harness  # noqa: E402

CTRL, SHIFT = 0xFFE3, 0xFFE1
KEY_0, KEY_1, KEY_EQUAL, KEY_T = 0x30, 0x31, 0x3D, 0x74
PAGE_UP = 0xFF55

# The four quadrants of the big picture, and their gray levels.
QUADRANTS = ((200, 30, 30), (30, 200, 30), (30, 30, 200), (220, 220, 40))


def level(rgb):
    r, g, b = rgb
    return (28 * b + 151 * g + 77 * r) >> 8


def near(got, want, tolerance=2):
    return all(abs(a - b) <= tolerance for a, b in zip(got, want))


class ZoomTest(harness.ProgramTest):
    def start_and_open(self, path, first_pixel):
        """Starts the program, opens `path` from the menu and waits until the
        source view shows `first_pixel` at its top-left and the program is
        idle."""
        program = self.start()
        program.open_file(path)
        sx, sy = program.source_view()
        probe = self.x.connection()
        harness.wait_for(lambda: near(probe.patch(sx, sy, 1, 1).pixel(0, 0), first_pixel, 0),
                         "the picture in the source view", timeout=120)
        program.wait_idle()
        return program

    def open_blocks(self, width, height):
        """A new program showing colour blocks of width x height, and the blocks."""
        picture = harness.color_blocks(width, height)
        path = self.path("blocks.bmp")
        bmp.write_bmp24(path, picture)
        return self.start_and_open(path, picture.pixel(0, 0)), picture

    def run_from_keys(self, probe, keys, shown, what, timeout=30):
        """Presses `keys` and polls the screen until `shown()` holds; the
        seconds from the key to the first poll that saw it."""
        pressed = probe.press_keys(*keys)
        seen = harness.wait_for(lambda: shown() and time.monotonic(), what, timeout=timeout, interval=0.0005)
        return seen - pressed

    def view_extent(self, probe, program, background):
        """The width the source view shows now: the run of non-background
        pixels from its left edge along a row through it."""
        sx, sy = program.source_view()
        row = probe.patch(sx, sy + 2, harness.SCREEN_SIZE[0] - sx, 1)
        width = 0
        while width < row.width and row.pixel(width, 0) != background:
            width += 1
        return width

    def test_best_fit_shows_a_64_megapixel_picture_whole_and_100_percent_gives_the_layout_back(self):
        width = height = 8000
        half = width // 2
        rows = [bytes(QUADRANTS[0]) * half + bytes(QUADRANTS[1]) * half,
                bytes(QUADRANTS[2]) * half + bytes(QUADRANTS[3]) * half]
        # Away from the corners the blue of each row says which row it is,
        # so that any scroll changes what shows.

        def row(y):
            if y < 200 or y >= height - 200:
                return rows[y >= half]
            left, right = QUADRANTS[2 * (y >= half)], QUADRANTS[2 * (y >= half) + 1]
            blue = y * 7 % 256
            return bytes((left[0], left[1], blue)) * half + bytes((right[0], right[1], blue)) * half

        path = self.path("quadrants.bmp")
        bmp.write_bmp24_rows(path, width, height, row)
        program = self.start_and_open(path, QUADRANTS[0])
        probe = self.x.connection()
        cx, cy = program.client_origin()
        background = probe.patch(cx + 5, cy + 5, 1, 1).pixel(0, 0)
        sx, sy = program.source_view()
        self.x.xdotool("windowactivate", "--sync", program.main)

        # Best fit: the bottom-right corner of the picture comes into view.
        def fitted():
            shown = self.view_extent(probe, program, background)
            if not 50 < shown < 430:
                return False
            corner = probe.patch(sx + shown - 3, sy + shown - 3, 1, 1).pixel(0, 0)
            return near(corner, QUADRANTS[3], 8)

        fit_s = self.run_from_keys(probe, (CTRL, KEY_0), fitted, "the best-fit frame")
        print(f"\n64 MP: Ctrl+0 to the first fitted frame on screen: {fit_s * 1000:.1f} ms", flush=True)
        program.wait_idle()
        shown = self.view_extent(probe, program, background)
        gx = sx + shown + harness.VIEW_GAP
        inset = 3
        for (x, y), rgb in zip(((inset, inset), (shown - inset, inset), (inset, shown - inset),
                                (shown - inset, shown - inset)), QUADRANTS):
            got = probe.patch(sx + x, sy + y, 1, 1).pixel(0, 0)
            self.assertTrue(near(got, rgb), f"source view at {x},{y}: {got}, want {rgb}")
            gray = probe.patch(gx + x, sy + y, 1, 1).pixel(0, 0)
            self.assertTrue(near(gray, (level(rgb),) * 3), f"result view at {x},{y}: {gray}, want {level(rgb)}")
        # Both views and the label within the client area: no scroll bars.
        g = self.x.geometry(program.main)
        self.assertLessEqual(gx + shown, g.x + g.width)

        # A zoom step: the source view grows past where it ended.
        edge = probe.patch(sx + shown + 4, sy + 20, 1, 1)
        step_s = self.run_from_keys(probe, (CTRL, KEY_EQUAL),
                                    lambda: probe.patch(sx + shown + 4, sy + 20, 1, 1).rgb != edge.rgb,
                                    "the zoomed-in frame")
        print(f"64 MP: Ctrl+= from best fit to the changed patch on screen: {step_s * 1000:.1f} ms", flush=True)
        program.wait_idle()

        # 100 %: the picture's top-left pixels at their own size, scrolled to the middle of what showed.
        self.run_from_keys(probe, (CTRL, KEY_1), lambda: self.view_extent(probe, program, background) >= 790,
                           "the 100 % frame")
        program.wait_idle()
        # A scroll: Page Up brings other rows into view (100 % kept the middle
        # of what showed, low in the picture: there are pages above).
        spot = (sx + 30, sy + 40, 8, 8)
        before = probe.patch(*spot).rgb
        scroll_times = []
        for _ in range(3):
            before = probe.patch(*spot).rgb
            scroll_times.append(self.run_from_keys(probe, (PAGE_UP,), lambda: probe.patch(*spot).rgb != before,
                                                   "the scrolled frame"))
            program.wait_idle()
        print("64 MP at 100 %: Page Up to the changed patch on screen: "
              + ", ".join(f"{t * 1000:.1f}" for t in scroll_times) + " ms", flush=True)
        self.assertTrue(program.alive())

    def test_100_percent_gives_back_the_designed_window(self):
        program, picture = self.open_blocks(200, 100)
        sx, sy = program.source_view()
        gx, gy = program.result_view(picture.width)
        designed = program.wait_pictures("the start-up layout",
                                          [(picture, sx, sy, None), (picture.gray(), gx, gy, None)])
        self.x.xdotool("windowactivate", "--sync", program.main)
        for _ in range(4):
            self.x.key("ctrl+equal")
        # At 252 %: each picture pixel a square of two or three screen pixels.
        probe = self.x.connection()
        harness.wait_for(lambda: probe.patch(sx + 2 * 252 - 1, sy + 10, 1, 1).rgb != designed.row(
            sx + 2 * 252 - 1, sy + 10, 1), "the enlarged views")
        self.x.key("ctrl+1")
        cx, cy = program.client_origin()

        def same_client(shot):
            # Views, label and the form around them, as the open left them.
            return all(shot.row(cx, cy + y, 560) == designed.row(cx, cy + y, 560) for y in range(200))

        program.wait_pictures("the start-up layout again", [(picture, sx, sy, None), (picture.gray(), gx, gy, None)])
        program.wait_idle()
        self.assertTrue(same_client(self.x.screenshot()), "the client area after Ctrl+1")
        # And best fit of a picture that fits is 100 %.
        self.x.key("ctrl+0")
        program.wait_idle()
        self.assertTrue(same_client(self.x.screenshot()), "the client area after Ctrl+0")

    def test_ctrl_wheel_keeps_the_pointed_pixel_under_the_pointer(self):
        # Each pixel's colour says where it is: red and green its column and
        # row, blue their high bits.
        width, height = 1000, 700

        def row(y):
            return b"".join(bytes((x & 255, y & 255, (x >> 8) << 4 | (y >> 8))) for x in range(width))

        path = self.path("coded.bmp")
        bmp.write_bmp24_rows(path, width, height, row)
        program = self.start_and_open(path, (0, 0, 0))
        probe = self.x.connection()
        sx, sy = program.source_view()
        px, py = sx + 300, sy + 200

        def pointed():
            r, g, b = probe.patch(px, py, 1, 1).pixel(0, 0)
            return r | (b >> 4) << 8, g | (b & 15) << 8

        self.assertEqual(pointed(), (300, 200))
        probe.move_pointer(px, py)  # the server has it when this returns
        for notches in (1, 2, 3, -1):
            expected = pointed()
            probe.wheel(notches, CTRL)
            program.wait_idle()
            got = pointed()
            self.assertTrue(abs(got[0] - expected[0]) <= 1 and abs(got[1] - expected[1]) <= 1,
                            f"after {notches} notch(es): pixel {got} under the pointer, was {expected}")
        # It did zoom: a screen pixel beside the pointed one shows the same picture pixel.
        r, g, b = probe.patch(px + 1, py, 1, 1).pixel(0, 0)
        self.assertLessEqual(abs((r | (b >> 4) << 8) - pointed()[0]), 1)

    def test_ctrl_t_opens_a_preview_as_the_gesture_does(self):
        program, picture = self.open_blocks(200, 120)
        self.x.xdotool("windowactivate", "--sync", program.main)
        before = program.windows(harness.PREVIEW_CAPTION)
        self.x.key("ctrl+t")
        keyed = program.find_window(harness.PREVIEW_CAPTION, what="the preview Ctrl+T opens", exclude=before)
        place = self.x.geometry(keyed)
        self.assertEqual((place.width, place.height), (200, 120))
        frame = self.x.frame(keyed)
        self.assertEqual((frame.x, frame.y), (307, 216))
        program.wait_picture(picture.gray(), place.x, place.y, "the gray picture in the keyed preview")
        self.x.move_frame(keyed, 700, 600)
        dragged = program.tear_off(picture)
        self.assertEqual((self.x.geometry(dragged).width, self.x.geometry(dragged).height), (200, 120))
        self.assertEqual(self.x.frame(dragged).x, 307)

        # At 200 % both open the result view's shown size, its pixels as squares.
        self.x.xdotool("windowactivate", "--sync", program.main)
        for _ in range(3):
            self.x.key("ctrl+equal")
        program.wait_idle()
        before = program.windows(harness.PREVIEW_CAPTION)
        self.x.key("ctrl+t")
        big = program.find_window(harness.PREVIEW_CAPTION, what="the preview at 200 %", exclude=before)
        place = self.x.geometry(big)
        self.assertEqual((place.width, place.height), (400, 240))
        gray = picture.gray()
        doubled = harness.Picture.from_function(400, 240, lambda x, y: gray.pixel(x // 2, y // 2))
        program.wait_picture(doubled, place.x, place.y, "the gray picture at 200 % in the preview")

    def stripes(self):
        """A 64 MP file of 1-pixel black and white columns."""
        width = height = 8000
        row = b"\0\0\0\xff\xff\xff" * (width // 2)
        path = self.path("stripes.bmp")
        bmp.write_bmp24_rows(path, width, height, lambda y: row)
        return path

    @staticmethod
    def uniform(probe, x, y, w, h):
        return all(125 <= v <= 130 for v in probe.patch(x, y, w, h).rgb)

    def test_fine_stripes_at_best_fit_and_in_a_shrunk_preview_are_mid_gray(self):
        path = self.stripes()
        program = self.start_and_open(path, (0, 0, 0))
        probe = self.x.connection()
        sx, sy = program.source_view()
        self.x.xdotool("windowactivate", "--sync", program.main)
        cx, cy = program.client_origin()
        background = probe.patch(cx + 5, cy + 5, 1, 1).pixel(0, 0)

        def uniform(x, y, w, h):
            return self.uniform(probe, x, y, w, h)

        def fitted_and_gray():
            shown = self.view_extent(probe, program, background)
            return 50 < shown < 430 and uniform(sx, sy, shown, shown)

        gray_s = self.run_from_keys(probe, (CTRL, KEY_0), fitted_and_gray, "uniform mid gray at best fit")
        print(f"\n64 MP stripes: Ctrl+0 to the whole fitted frame mid gray: {gray_s * 1000:.0f} ms", flush=True)
        program.wait_idle()
        shown = self.view_extent(probe, program, background)
        gx = sx + shown + harness.VIEW_GAP
        self.assertTrue(uniform(gx, sy, shown, shown), "the result view at best fit")

        before = program.windows(harness.PREVIEW_CAPTION)
        self.x.key("ctrl+t")
        preview = program.find_window(harness.PREVIEW_CAPTION, what="the shrunk preview", exclude=before)
        place = self.x.geometry(preview)
        self.assertEqual((place.width, place.height), (shown, shown))
        harness.wait_for(lambda: uniform(place.x, place.y, place.width, place.height),
                         "uniform mid gray in the shrunk preview")

    def test_a_preview_torn_off_as_the_views_shrink_ends_mid_gray(self):
        """Ctrl+T at once after Ctrl+0, before the result view has started
        its reduced levels: the preview ends averaged as well."""
        path = self.stripes()
        program = self.start_and_open(path, (0, 0, 0))
        probe = self.x.connection()
        self.x.xdotool("windowactivate", "--sync", program.main)
        before = program.windows(harness.PREVIEW_CAPTION)
        probe.press_keys(CTRL, KEY_0)
        probe.press_keys(CTRL, KEY_T)
        preview = program.find_window(harness.PREVIEW_CAPTION, what="the shrunk preview", exclude=before)
        place = self.x.geometry(preview)
        self.assertLess(place.width, 430)
        harness.wait_for(lambda: self.uniform(probe, place.x, place.y, place.width, place.height),
                         "uniform mid gray in the preview torn off at once")


class HiDpiZoomTest(harness.ProgramTest):
    """At QT_SCALE_FACTOR=2 the zoom is in the layout's pixels: 200 % shows a
    picture pixel as 4 x 4 screen pixels, where 100 % shows it as 2 x 2."""

    def test_zoom_and_best_fit_at_scale_2(self):
        self.x.env["QT_SCALE_FACTOR"] = "2"
        picture = harness.color_blocks(200, 100)
        path = self.path("blocks.bmp")
        bmp.write_bmp24(path, picture)
        program = self.start(path)  # opened through the open command, as from the menu
        program.wait_idle()
        # At its designed place, twice as far at this scale, the window is mostly off the screen.
        self.x.move_frame(program.main, 0, 0)
        g = self.x.geometry(program.main)
        left, top = g.x + 2 * harness.SOURCE_LEFT, g.y + 2 * (harness.MENU_BAR_HEIGHT + harness.VIEW_TOP)
        probe = self.x.connection()

        def shows(scale):
            # The middle of each block's squares, in the source view and the result view.
            gray = picture.gray()
            gray_left = left + scale * (200 + harness.VIEW_GAP)
            for bx in range(8):
                for by in range(4):
                    x, y = bx * 25 + 12, by * 25 + 12
                    if probe.patch(left + scale * x + 1, top + scale * y + 1, 1, 1).pixel(0, 0) != picture.pixel(x, y):
                        return False
                    if gray_left + scale * 200 < harness.SCREEN_SIZE[0] and probe.patch(
                            gray_left + scale * x + 1, top + scale * y + 1, 1, 1).pixel(0, 0) != gray.pixel(x, y):
                        return False
            return True

        program.wait_idle()
        harness.wait_for(lambda: shows(2), "the picture at 100 % (2 screen pixels a pixel)")
        self.x.xdotool("windowactivate", "--sync", program.main)
        for _ in range(3):
            self.x.key("ctrl+equal")
        # The zoom kept the middle of what showed in place: back to the top-left.
        for _ in range(30):
            probe.press_keys(0xFF51)  # Left
            probe.press_keys(0xFF52)  # Up
        harness.wait_for(lambda: shows(4), "the picture at 200 % (4 screen pixels a pixel)")
        self.x.key("ctrl+1")
        harness.wait_for(lambda: shows(2), "the picture at 100 % again")


if __name__ == "__main__":
    harness.main()
