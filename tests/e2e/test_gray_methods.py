"""Choosing how the gray is made: each method from the "Algorithm" menu by
its keys, the label, the gray on the screen, tear-offs named by their method
and the earlier previews left as they were; the method chosen on the command
line."""

import math
import os
import re
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bmp  # noqa: E402
import harness  # noqa: E402

LABEL_GAP, LABEL_HEIGHT = 5, 13
FORM_FONT_PIXELS = 11  # the main window's font height


def _decode(c):
    c = c / 255.0
    return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4


def _luminance(r, g, b):
    return 0.2126 * _decode(r) + 0.7152 * _decode(g) + 0.0722 * _decode(b)


def _srgb_level(y):
    e = 12.92 * y if y <= 0.0031308 else 1.055 * y ** (1 / 2.4) - 0.055
    return math.floor(255 * e + 0.5)


def _cie_level(y):
    d = 6 / 29
    f = y ** (1 / 3) if y > d ** 3 else y / (3 * d * d) + 4 / 29
    return math.floor(255 * (116 * f - 16) / 100 + 0.5)


# (name in the menu and label, short name, the item's mnemonic, level of r, g, b),
# each level from its definition, halves rounded up.
METHODS = [
    ("Gray color", "gray", "g", lambda r, g, b: (28 * b + 151 * g + 77 * r) >> 8),
    ("Luma (BT.709)", "luma", "u", lambda r, g, b: (2126 * r + 7152 * g + 722 * b + 5000) // 10000),
    ("Luminance (linear light)", "luminance", "m", lambda r, g, b: _srgb_level(_luminance(r, g, b))),
    ("Lightness (HSL)", "lightness", "i", lambda r, g, b: (max(r, g, b) + min(r, g, b) + 1) // 2),
    ("Average", "average", "a", lambda r, g, b: (2 * (r + g + b) + 3) // 6),
    ("Value (HSV)", "value", "v", lambda r, g, b: max(r, g, b)),
    ("CIE lightness (L*)", "cie-lightness", "c", lambda r, g, b: _cie_level(_luminance(r, g, b))),
]


def gray_by(picture, level):
    out = bytearray(len(picture.rgb))
    cache = {}
    for i in range(0, len(picture.rgb), 3):
        key = picture.rgb[i : i + 3]
        v = cache.get(key)
        if v is None:
            v = cache[key] = level(*key)
        out[i] = out[i + 1] = out[i + 2] = v
    return harness.Picture(picture.width, picture.height, out)


def ink_mask(shot, area):
    """The dark text pixels of `area`, relative to their own top-left."""
    bounds = harness._ink_bounds(shot, area)
    if bounds is None:
        return frozenset()
    mask = set()
    for y in range(bounds.height):
        row = shot.row(bounds.x, bounds.y + y, bounds.width)
        for x in range(bounds.width):
            if harness._text_ink(row[3 * x], row[3 * x + 1], row[3 * x + 2]):
                mask.add((x, y))
    return frozenset(mask)


def caption_of(name):
    return f" Algorithm: {name} "


class GrayMethodsTest(harness.ProgramTest):
    def expected_label(self, text):
        drawn = harness.Screenshot(self.x.run(harness.TEXT_RENDER, "--form-font", str(FORM_FONT_PIXELS), text).stdout)
        return ink_mask(drawn, harness.Geometry(0, 0, drawn.width, drawn.height))

    def wait_label(self, picture, text):
        """Waits until the label under the result view reads `text`, as the
        same font draws it."""
        want = self.expected_label(text)
        self.assertTrue(want, f"the text renderer drew no ink for {text!r}")
        left, top = self.program.result_view(picture.width)
        area = harness.Geometry(left, top + picture.height + LABEL_GAP, 320, LABEL_HEIGHT + 2)
        harness.wait_for(lambda: ink_mask(self.x.screenshot(), area) == want, f"the label to read {text!r}")

    def choose(self, key):
        """Alt+A opens "Algorithm"; the item's mnemonic chooses it."""
        self.x.xdotool("windowactivate", "--sync", self.program.main)
        before = set(self.x.search(pid=self.program.pid))
        self.x.key("alt+a")
        harness.wait_for(lambda: [w for w in self.x.search(pid=self.program.pid) if w not in before],
                         'the "Algorithm" drop-down menu')
        # Open, the menu gets the keys that follow (Qt sends them to it).
        self.x.key(key)

    def test_each_method_from_the_menu(self):
        picture = harness.color_blocks(200, 120)
        bmp.write_bmp24(self.path("blocks.bmp"), picture)
        program = self.start(self.path("blocks.bmp"))
        view = program.result_view(picture.width)
        program.wait_picture(picture.gray(), *view, "the program's own gray at start")
        self.wait_label(picture, caption_of("Gray color"))

        torn = []  # (window, its gray, its caption) in tear-off order
        for name, short, key, level in METHODS[1:] + METHODS[:1]:
            with self.subTest(method=short):
                gray = gray_by(picture, level)
                self.choose(key)
                program.wait_picture(gray, *view, f"the {short} gray in the result view")
                self.wait_label(picture, caption_of(name))
                preview = program.tear_off(picture, caption="^" + re.escape(caption_of(name)) + "$", gray=gray)
                # Side by side, below the main window's views: a row of them.
                slot = len(torn)
                client = self.x.move_frame(preview, 5 + (slot % 5) * 250, 560 + (slot // 5) * 200)
                torn.append((preview, gray, caption_of(name), client))
                program.wait_pictures(f"every preview's own gray after {short}",
                                      [(g, c.x, c.y, None) for _, g, _, c in torn])
                for window, _, caption, _ in torn:
                    self.assertEqual(self.x.window_name(window), caption)
        # The last choice, the program's own, shows the start's gray again.
        program.wait_picture(picture.gray(), *view, "the program's own gray again")

    def test_the_command_line_chooses_the_method(self):
        picture = harness.color_blocks(200, 120)
        bmp.write_bmp24(self.path("blocks.bmp"), picture)
        program = self.start("--algorithm", "luminance", self.path("blocks.bmp"))
        program.wait_picture(gray_by(picture, METHODS[2][3]), *program.result_view(picture.width),
                             "the luminance gray at start")
        self.wait_label(picture, caption_of("Luminance (linear light)"))

    def test_an_unknown_method_is_an_error(self):
        result = subprocess.run([self.binary, "--algorithm", "nonsense"], capture_output=True, timeout=20,
                                env=dict(os.environ, DISPLAY=self.x.display))
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"unknown gray method 'nonsense'", result.stderr)
        self.assertEqual(result.stdout, b"")


if __name__ == "__main__":
    harness.main()
