"""The open dialog under a real window manager: a preview that keeps up with
the keyboard over huge files, typed paths taken at the first Enter, and files
cut short while they are previewed or opened."""

import os
import struct
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bmp  # noqa: E402
import harness  # noqa: E402

PANE_SIDE = 200  # the preview pane's picture is at most this on either side
PREVIEW_DEADLINE = 1.0  # seconds from the last key to the newest picture in the pane
PEAK_MEMORY_LIMIT_KB = 1024 * 1024

MAGENTA, GREEN, ORANGE, BLACK = (255, 0, 255), (0, 200, 0), (255, 128, 0), (0, 0, 0)


def flat(width, height, rgb):
    return harness.Picture(width, height, bytes(rgb) * (width * height))


def write_flat_large(path, width, height, rgb):
    """A 24-bit file of one colour, written a row at a time."""
    row = bytes(rgb) * width
    bmp.write_bmp24_rows(path, width, height, lambda y: row)


def write_claiming(path, width, height, size=1024):
    """A 24-bit file whose header announces width x height but that holds
    only `size` bytes in all."""
    offset = 54
    with open(path, "wb") as f:
        f.write(struct.pack("<2sIHHI", b"BM", size, 0, 0, offset))
        f.write(struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, 0, 2835, 2835, 0, 0))
        f.write(bytes(range(256)) * ((size - offset) // 256) + bytes((size - offset) % 256))


def peak_memory_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise AssertionError("no VmHWM in /proc status")


class DialogTest(harness.ProgramTest):
    def folder(self):
        path = self.path("pictures")
        os.makedirs(path, exist_ok=True)
        return path

    def open_dialog(self):
        """Opens the file dialog from the menu; returns its window, focused."""
        self.program.open_menu_item()
        dialog = self.program.find_window("^Open$", what="the file dialog")
        self.x.xdotool("windowactivate", "--sync", dialog)
        harness.wait_for(lambda: self.x.xdotool("getactivewindow").strip() == str(dialog),
                         "the file dialog to get focus")
        return dialog

    def cancel_dialog(self, dialog):
        """Escape, twice if the completer's list took the first."""
        for _ in range(2):
            self.x.key("Escape")
            try:
                harness.wait_for(lambda: not self.x.is_viewable(dialog), "the dialog to close", timeout=2)
                return
            except AssertionError:
                pass
        self.fail("Escape did not close the file dialog")

    def count_in(self, wid, rgb):
        """How many pixels of the window's area on screen have exactly `rgb`."""
        g = self.x.geometry(wid)
        patch = self.x.connection().patch(g.x, g.y, g.width, g.height)
        data, pattern = patch.rgb, bytes(rgb)
        return sum(1 for i in range(0, len(data), 3) if data[i : i + 3] == pattern) if data.count(pattern) else 0

    def wait_shown_picture(self, picture, what, timeout=harness.DEFAULT_TIMEOUT):
        """The source view shows the top-left of `picture` (up to 64 x 64)."""
        x, y = self.program.source_view()
        w, h = min(picture.width, 64), min(picture.height, 64)
        want = harness.Picture(w, h, b"".join(picture.row(r)[: 3 * w] for r in range(h)))
        harness.wait_for(lambda: self.x.connection().patch(x, y, w, h).rgb == want.rgb, what, timeout)

    def test_preview_keeps_up_with_the_keys_over_huge_files(self):
        folder = self.folder()
        first = os.path.join(folder, "a_small.bmp")
        bmp.write_bmp24(first, flat(64, 64, MAGENTA))
        write_flat_large(os.path.join(folder, "b_64mp.bmp"), 8000, 8000, GREEN)
        write_claiming(os.path.join(folder, "c_claims_23000.bmp"), 23000, 23000)
        bmp.write_bmp24(os.path.join(folder, "d_small.bmp"), flat(64, 64, ORANGE))

        program = self.start()
        program.open_file(first)
        self.wait_shown_picture(flat(64, 64, MAGENTA), "the first picture in the source view")

        # The dialog opens again in that folder on that file, previewed at once.
        dialog = self.open_dialog()
        harness.wait_for(lambda: self.count_in(dialog, MAGENTA) >= 64 * 64,
                         "the file the dialog opens on in its preview pane", timeout=5)

        # Into the file list, to its top, and down to the last file.
        self.x.key("shift+Tab")
        self.x.key("Home")
        self.x.key("Down")
        self.x.key("Down")
        pressed = time.monotonic()
        self.x.key("Down")
        harness.wait_for(lambda: self.count_in(dialog, ORANGE) >= 64 * 64,
                         "the last file's picture in the preview pane", timeout=5, interval=0.01)
        latency = time.monotonic() - pressed
        peak = peak_memory_kb(program.pid)
        print(f"\npreview after the last key: {latency * 1000:.0f} ms; peak resident memory: "
              f"{peak / 1024:.0f} MB", file=sys.stderr)
        self.assertLess(latency, PREVIEW_DEADLINE, "the preview lagged behind the keys")
        self.assertLess(peak, PEAK_MEMORY_LIMIT_KB, "previewing took too much memory")
        self.assertEqual(self.count_in(dialog, GREEN), 0, "an older selection's picture is still shown")

        self.cancel_dialog(dialog)
        self.assertTrue(program.alive())

    def test_typed_full_path_opens_at_the_first_enter(self):
        folder = self.folder()
        names = ["pal1.bmp", "pal1bg.bmp", "pal1wb.bmp", "pal4.bmp", "pal4gs.bmp", "pal4rle.bmp",
                 "pal8.bmp", "pal8gs.bmp", "pal8os2.bmp", "pal8rle.bmp", "pal8w124.bmp"]
        pictures = {}
        for i, name in enumerate(names):
            colors = harness.BLOCK_COLORS[i * 2:] + harness.BLOCK_COLORS[: i * 2]
            pictures[name] = harness.color_blocks(120, 60, columns=4, rows=2, colors=colors)
            bmp.write_bmp24(os.path.join(folder, name), pictures[name])

        program = self.start()
        program.open_file(os.path.join(folder, "pal1.bmp"))
        program.wait_picture(pictures["pal1.bmp"].gray(), *program.result_view(120), "pal1.bmp opened")

        for attempt, name in enumerate(["pal4.bmp", "pal8.bmp", "pal4gs.bmp", "pal8gs.bmp", "pal1bg.bmp",
                                        "pal8w124.bmp", "pal4rle.bmp", "pal8.bmp", "pal1wb.bmp", "pal4.bmp"]):
            dialog = self.open_dialog()
            # The pointer rests where the completer's list comes up, just
            # under the name box near the dialog's foot.
            g = self.x.geometry(dialog)
            self.x.xdotool("mousemove", "--sync", g.x + g.width * (2 + attempt % 3) // 8,
                           g.y + g.height - 40 + 8 * (attempt % 4))
            self.x.type_text(os.path.join(folder, name))
            harness.settle()
            # A hand on the mouse is never quite still.
            self.x.xdotool("mousemove_relative", "--sync", "--", 1, 1)
            harness.settle()
            self.x.key("Return")
            try:
                harness.wait_for(lambda: not self.x.is_viewable(dialog), "the dialog to close", timeout=3)
            except AssertionError:
                self.fail(f"try {attempt + 1}: the first Enter after typing {name} did not confirm it")
            program.wait_picture(pictures[name].gray(), *program.result_view(120),
                                 f"try {attempt + 1}: {name} in the result view")

    def test_file_cut_while_previewed_or_opened(self):
        folder = self.folder()
        small = os.path.join(folder, "small.bmp")
        big = os.path.join(folder, "big.bmp")
        bmp.write_bmp24(small, flat(64, 64, MAGENTA))
        write_flat_large(big, 8000, 8000, GREEN)
        cut = 64 * 1024

        program = self.start()
        program.open_file(small)
        self.wait_shown_picture(flat(64, 64, MAGENTA), "the small picture in the source view")

        # Cut while the pane reads it: the program goes on; shown again, the
        # short file previews black or not at all.
        dialog = self.open_dialog()
        self.x.type_text("big.bmp")
        os.truncate(big, cut)
        harness.settle()
        self.x.key("ctrl+a")
        self.x.type_text("small.bmp")
        harness.wait_for(lambda: self.count_in(dialog, MAGENTA) >= 64 * 64, "the small file previewed")
        black_before = self.count_in(dialog, BLACK)
        self.x.key("ctrl+a")
        self.x.type_text("big.bmp")
        # Its own preview, not only the pane emptied: what is left of its rows
        # lies below every sampled row, so its 200 x 200 thumbnail is black
        # (most of it on screen; the pane's edge may hide a few rows).
        harness.wait_for(lambda: self.count_in(dialog, BLACK) >= black_before + 180 * 180,
                         "the cut file previewed")
        self.assertEqual(self.count_in(dialog, MAGENTA), 0, "the small file's preview is still shown")
        self.assertTrue(program.alive(), "the program ended while previewing a file cut short")
        self.assertEqual(self.count_in(dialog, GREEN), 0, "the cut file previewed with pixels it lost")
        self.cancel_dialog(dialog)

        # Cut while the open reads it: the picture with black where data is
        # missing, or an error box; the program goes on either way.
        write_flat_large(big, 8000, 8000, GREEN)
        dialog = self.open_dialog()
        self.x.type_text(big)
        harness.settle()
        self.x.key("Return")
        os.truncate(big, cut)
        x, y = program.source_view()

        def outcome():
            if not program.alive():
                raise AssertionError(f"the program ended while opening a file cut short: {program.log()}")
            if program.windows("^graypeel$"):
                return "error box"
            seen = self.x.connection().patch(x, y, 16, 16).rgb
            if seen in (bytes(GREEN) * 256, bytes(3 * 256)):
                return "picture"
            return None

        result = harness.wait_for(outcome, "the open of the cut file to end", timeout=40)
        if result == "error box":
            program.press_enter(program.error_box())
        self.assertTrue(program.alive())
        # Still at work: the small picture opens.
        program.open_file(small)
        self.wait_shown_picture(flat(64, 64, MAGENTA), "the small picture after the cut file")


if __name__ == "__main__":
    harness.main()
