"""The screen's colours on a real X server: a colour profile set on the root
window (`_ICC_PROFILE`, as colour managers set it) before the program starts,
a picture tagged with a profile given on the command line; the screen read
back within 2 levels of the tests' double-precision reference
(`e2e_icc_picture shown`, from tests/graphics/icc_writer.h). Without a
profile on the screen, untagged and sRGB-tagged pictures show byte for byte."""

import os
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bmp  # noqa: E402
import harness  # noqa: E402

TOLERANCE = 2  # levels


class ScreenColoursTest(harness.ProgramTest):
    icc_picture = None

    def helper(self, *args, stdin=None):
        return subprocess.run([self.icc_picture, *args], input=stdin, capture_output=True, check=True,
                              text=stdin is not None).stdout

    def tagged_png(self, name, space, picture):
        """The picture as a PNG tagged with `space`'s profile ("none": untagged)."""
        bmp.write_bmp24(self.path(name + ".bmp"), picture)
        self.helper("png", space, self.path(name + ".bmp"), self.path(name))
        return self.path(name)

    def set_screen_profile(self, space):
        self.helper("profile", space, self.path("screen.icc"))
        with open(self.path("screen.icc"), "rb") as f:
            data = f.read()
        x = self.x.connection()
        x.set_property(x.root, "_ICC_PROFILE", "CARDINAL", data)

    def reference(self, picture, picture_space, screen_space):
        """The picture as the screen should show it."""
        colours = sorted({picture.pixel(x, y) for y in range(picture.height) for x in range(picture.width)})
        lines = self.helper("shown", picture_space, screen_space,
                            stdin="".join(f"{r} {g} {b}\n" for r, g, b in colours)).split("\n")
        shown = {c: tuple(int(v) for v in line.split()) for c, line in zip(colours, lines)}
        return harness.Picture.from_function(picture.width, picture.height,
                                             lambda x, y: shown[picture.pixel(x, y)])

    def wait_near(self, placements, what):
        """Waits until every (picture, left, top) is on the screen within
        TOLERANCE levels a channel; returns the screenshot."""
        last = [None]

        def shown():
            shot = self.x.screenshot()
            for picture, left, top in placements:
                last[0] = self.far(shot, picture, left, top)
                if last[0]:
                    return None
            return shot

        try:
            return harness.wait_for(shown, what)
        except AssertionError as error:
            raise AssertionError(f"{error}: {last[0]}") from None

    @staticmethod
    def far(shot, picture, left, top):
        worst, where = 0, None
        for y in range(picture.height):
            row = (shot.row(y) if isinstance(shot, harness.Picture)
                   else shot.row(left, top + y, picture.width))
            want = picture.row(y)
            for i in range(len(want)):
                d = abs(row[i] - want[i])
                if d > worst:
                    worst, where = d, (i // 3, y, tuple(row[i - i % 3:i - i % 3 + 3]),
                                       tuple(want[i - i % 3:i - i % 3 + 3]))
        return None if worst <= TOLERANCE else f"{worst} levels off at {where} (shown, wanted)"

    def test_a_display_p3_picture_on_a_screen_with_a_profile(self):
        picture = harness.color_blocks(200, 100)
        path = self.tagged_png("p3.png", "p3", picture)
        self.set_screen_profile("adobe18")
        program = self.start(path)
        source = self.reference(picture, "p3", "adobe18")
        # The gray levels are the stored pixels' own, sRGB-encoded gray.
        gray = self.reference(picture.gray(), "srgb", "adobe18")
        # The reference differs from the bytes by more than the tolerance.
        self.assertIsNotNone(self.far(source, picture, 0, 0))
        self.assertIsNotNone(self.far(gray, picture.gray(), 0, 0))
        shot = self.wait_near([(source, *program.source_view()),
                               (gray, *program.result_view(picture.width))],
                              "the P3 picture and its gray in the screen's colours")
        self.assertIsNone(self.far(shot, source, *program.source_view()))
        # A colour manager takes the profile away: sRGB, the gray's bytes.
        x = self.x.connection()
        x.delete_property(x.root, "_ICC_PROFILE")
        program.wait_picture(picture.gray(), *program.result_view(picture.width),
                             "the gray's bytes once the screen has no profile")
        self.wait_near([(self.reference(picture, "p3", "srgb"), *program.source_view())],
                       "the P3 picture on an sRGB screen")
        self.assertEqual(program.close_main_window(), 0, program.log())

    def test_untagged_and_srgb_pictures_on_a_screen_without_a_profile_show_their_bytes(self):
        picture = harness.color_blocks(200, 100)
        for space in ("none", "srgb"):
            with self.subTest(space=space):
                self.shows_bytes(self.tagged_png(f"{space}.png", space, picture), picture)

    def test_a_screen_profile_that_cannot_be_used_is_srgb(self):
        """Damaged bytes, and a profile of the wrong kind of property: the
        program starts, and an untagged picture shows its bytes."""
        picture = harness.color_blocks(200, 100)
        path = self.tagged_png("plain.png", "none", picture)
        self.helper("profile", "adobe18", self.path("screen.icc"))
        with open(self.path("screen.icc"), "rb") as f:
            good = f.read()
        damaged = good[:128] + bytes((i * 151) % 256 for i in range(len(good) - 128))
        x = self.x.connection()
        for what, data, fmt in (("damaged", damaged, 8), ("cut short", good[:200], 8),
                                ("a profile as 32-bit units", good, 32)):
            with self.subTest(what=what):
                x.set_property(x.root, "_ICC_PROFILE", "CARDINAL", data, fmt)
                self.shows_bytes(path, picture)

    def shows_bytes(self, path, picture):
        program = self.start(path)
        program.wait_pictures("the picture and its gray exactly", [
            (picture, *program.source_view(), None),
            (picture.gray(), *program.result_view(picture.width), None),
        ])
        self.assertEqual(program.close_main_window(), 0, program.log())

if __name__ == "__main__":
    for i, arg in enumerate(sys.argv):
        if arg == "--icc-picture":
            ScreenColoursTest.icc_picture = os.path.abspath(sys.argv[i + 1])
            del sys.argv[i : i + 2]
            break
    harness.main()
