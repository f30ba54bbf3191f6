"""Pictures out without a frozen window: a big save in the background while
the window repaints, Escape in its progress window, closing the program
during a save, a copied picture pasted by another program (a big one in
pieces while it is still encoded), and a preview window's picture dragged
into other programs (and not into our own main window)."""

import os
import random
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bmp  # noqa: E402
import harness  # noqa: E402

DROP_TARGET = None
SLOW_WRITE = None
# Each write to a "slow..." file waits this long: a 12 MP save then lasts
# several seconds (its PNG goes out in about 40 writes).
SLOW_WRITE_MS = 150


def level(rgb):
    r, g, b = rgb
    return ((28 * b + 151 * g + 77 * r) >> 8) & 0xFF


class BigBlocks:
    """A 12 MP picture of 8 x 4 flat blocks, made a row at a time (a row of
    each block row), so that Python never walks its pixels."""

    def __init__(self, width=4000, height=3000, columns=8, rows=4):
        self.width, self.height, self.rows = width, height, rows
        colors = harness.BLOCK_COLORS
        self.rgb_rows, self.gray_rows = [], []
        for block_row in range(rows):
            spans = [(colors[block_row * columns + c], (c + 1) * width // columns - c * width // columns)
                     for c in range(columns)]
            self.rgb_rows.append(b"".join(bytes(color) * n for color, n in spans))
            self.gray_rows.append(b"".join(bytes([level(color)]) * n for color, n in spans))

    def block_row(self, y):
        return y * self.rows // self.height

    def write(self, path):
        bmp.write_bmp24_rows(path, self.width, self.height, lambda y: self.rgb_rows[self.block_row(y)])

    def top_left(self, width, height, gray=False):
        """Its top-left corner (inside the first block row) as a Picture."""
        rows = self.gray_rows if gray else self.rgb_rows
        if gray:
            row = bytes(v for v in rows[0][:width] for _ in range(3))
        else:
            row = rows[0][: width * 3]
        return harness.Picture(width, height, row * height)

    def assert_gray_file(self, test, path):
        """The file at `path` holds exactly the gray picture."""
        result = subprocess.run(["convert", path, "-depth", "8", "gray:-"], capture_output=True,
                                timeout=60)
        test.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        levels = result.stdout
        test.assertEqual(len(levels), self.width * self.height, "the saved picture's size")
        for y in range(self.height):
            if levels[y * self.width:(y + 1) * self.width] != self.gray_rows[self.block_row(y)]:
                test.fail(f"row {y} of {path} is not the gray picture's")


class OutTest(harness.ProgramTest):
    def setUp(self):
        super().setUp()
        # Only writes to files named "slow..." wait; the rest runs as ever.
        self.x.env["LD_PRELOAD"] = SLOW_WRITE
        self.x.env["SLOW_WRITE_MS"] = str(SLOW_WRITE_MS)

    def activate(self, window):
        self.x.xdotool("windowactivate", "--sync", window)
        harness.wait_for(lambda: self.x.xdotool("getactivewindow").strip() == str(window),
                         "the window to get focus")

    def save_from(self, window, path, replace=False):
        """Ctrl+S in the window, the full path typed over the proposed name,
        Enter (and Yes to the question whether to replace the file)."""
        self.activate(window)
        self.x.key("ctrl+s")
        dialog = self.program.find_window("^Save As$", what="the save dialog")
        self.activate(dialog)
        self.x.key("ctrl+a")
        self.x.type_text(path)
        harness.settle()
        self.x.key("Return")
        if replace:
            question = self.program.find_window("^Save As$", what="the replace question", exclude=[dialog])
            self.activate(question)
            self.x.key("y")
        self.program.wait_gone(dialog, "the save dialog")

    def start_big(self):
        big = BigBlocks()
        big.write(self.path("big.bmp"))
        program = self.start(self.path("big.bmp"))
        program.wait_picture(big.top_left(120, 80), *program.source_view(), "the big picture's corner",
                             timeout=60)
        return program, big

    def progress_window(self):
        return self.program.find_window("^Saving$", what="the save's progress window")

    def leftovers(self):
        """Files in the test's folder besides the pictures it wrote itself."""
        return sorted(n for n in os.listdir(self.dir) if n.startswith("."))

    def start_drop_target(self, mode, x, y):
        out = self.path(f"dropped-{mode}")
        log = self.path(f"drop-{mode}.log")
        with open(log, "wb") as f:
            proc = subprocess.Popen([DROP_TARGET, mode, out], env=self.x.env, stdout=f,
                                    stderr=subprocess.STDOUT, preexec_fn=harness._die_with_parent)
        self.addCleanup(harness.terminate, proc)
        window = harness.wait_for(lambda: (self.x.search("^drop target$", pid=proc.pid) or [None])[0],
                                  "the drop target's window")
        self.move(window, x, y)
        return window, out, log, proc

    def move(self, window, x, y):
        """Moves another program's window to about (x, y)."""
        self.x.xdotool("windowmove", "--sync", window, x, y)

        def arrived():
            g = self.x.geometry(window)
            return abs(g.x - x) < 40 and abs(g.y - y) < 60

        harness.wait_for(arrived, f"the window to move to ({x}, {y})")

    def test_a_big_save_runs_while_the_window_repaints(self):
        program, big = self.start_big()
        target = self.path("slow-big.png")
        self.save_from(program.main, target)
        progress = self.progress_window()
        self.assertEqual(self.x.window_name(progress), "Saving")

        # Another program's window covers the main window's picture and goes:
        # the picture is painted again while the save still runs.
        sx, sy = program.source_view()
        cover, _, _, _ = self.start_drop_target("png", sx - 10, sy - 40)
        corner = big.top_left(120, 80)
        harness.wait_for(lambda: self.x.screenshot().mismatch(corner, sx, sy), "the other window over the picture")
        self.move(cover, 900, 700)
        program.wait_picture(corner, sx, sy, "the picture painted again during the save",
                             timeout=3)
        self.assertTrue(self.x.is_viewable(progress), "the save ended before the repaint was seen")
        self.assertFalse(os.path.exists(target), "the target appeared before the save was complete")

        harness.wait_for(lambda: not self.x.is_viewable(progress), "the save to end", timeout=60)
        big.assert_gray_file(self, target)
        self.assertEqual(self.leftovers(), [])
        self.assertEqual(program.close_main_window(), 0, program.log())

    def test_escape_in_the_progress_window_cancels_and_closing_ends_a_save(self):
        program, _ = self.start_big()
        kept = self.path("slow-kept.png")
        with open(kept, "wb") as f:
            f.write(b"kept")
        self.save_from(program.main, kept, replace=True)
        progress = self.progress_window()
        self.activate(progress)
        self.x.key("Escape")
        program.wait_gone(progress, "the progress window")
        harness.wait_for(lambda: self.leftovers() == [], "the temporary file to go")
        with open(kept, "rb") as f:
            self.assertEqual(f.read(), b"kept")

        # Closing the main window during a save asks nothing and leaves nothing.
        fresh = self.path("slow-fresh.png")
        self.save_from(program.main, fresh)
        self.progress_window()
        self.assertEqual(program.close_main_window(), 0, program.log())
        self.assertFalse(os.path.exists(fresh))
        self.assertEqual(self.leftovers(), [])

    def test_a_copied_picture_pastes_pixel_exact(self):
        picture = harness.color_blocks(360, 240, columns=8, rows=4)
        bmp.write_bmp24(self.path("copy.bmp"), picture)
        program = self.start(self.path("copy.bmp"))
        program.wait_picture(picture.gray(), *program.result_view(picture.width), "the gray picture")
        self.activate(program.main)
        self.x.copy()

        def pasted():
            result = self.x.run("xclip", "-selection", "clipboard", "-t", "image/png", "-o", check=False)
            return result.stdout if result.returncode == 0 and result.stdout.startswith(b"\x89PNG") else None

        shot = harness.decode_picture(harness.wait_for(pasted, "a PNG on the clipboard"), "the clipboard's PNG")
        self.assertEqual((shot.width, shot.height), (picture.width, picture.height))
        self.assertPicture(shot, picture.gray(), 0, 0, "the pasted picture")
        self.assertEqual(program.close_main_window(), 0, program.log())

    def test_a_big_copy_pastes_in_pieces_while_it_is_encoded(self):
        # Noise in gray (r = g = b, so each pixel's level is its value): a
        # PNG of about 3 MB, which goes out by pieces.
        width, height = 2000, 1500
        levels = random.Random(26).randbytes(width * height)
        program = self.start_on_levels("noise.bmp", width, height, levels)

        def gray(png, what):
            self.assertTrue(png and png.startswith(b"\x89PNG"), f"{what} is no PNG")
            result = subprocess.run(["convert", "-", "-depth", "8", "gray:-"], input=png, capture_output=True,
                                    timeout=60)
            self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
            return result.stdout

        self.activate(program.main)
        self.x.copy()
        reader = harness.XConnection(self.x.display)
        png, pieces = reader.read_selection("CLIPBOARD", "image/png")
        self.assertTrue(gray(png, "the paste") == levels, "the pasted picture is not the gray picture")
        self.assertGreater(len(pieces), 4)
        self.assertLessEqual(max(pieces), 256 * 1024, "a piece larger than readers take fast")

        # A reader that goes away midway: the next paste is whole all the same.
        quitter = harness.XConnection(self.x.display)
        _, pieces = quitter.read_selection("CLIPBOARD", "image/png", stop_after=2)
        self.assertEqual(len(pieces), 2)
        png, _ = reader.read_selection("CLIPBOARD", "image/png")
        self.assertTrue(gray(png, "the paste after") == levels, "the paste after is not the gray picture")

        # The other types stay as they were.
        targets = self.x.run("xclip", "-selection", "clipboard", "-t", "TARGETS", "-o").stdout.split()
        self.assertIn(b"image/png", targets)
        self.assertIn(b"image/bmp", targets)
        bmp_bytes, _ = reader.read_selection("CLIPBOARD", "image/bmp")
        shot = harness.decode_picture(bmp_bytes, "the paste as image/bmp")
        self.assertEqual(shot.data[0::3], levels, "the picture pasted as image/bmp")
        reader.close()
        self.assertEqual(program.close_main_window(), 0, program.log())

    def drag(self, start, end):
        self.x.xdotool("mousemove", "--sync", *start, "mousedown", 1)
        for i in range(1, 21):
            self.x.xdotool("mousemove", "--sync", start[0] + (end[0] - start[0]) * i // 20,
                           start[1] + (end[1] - start[1]) * i // 20)
            harness.settle()
        self.x.xdotool("mouseup", 1)

    def test_a_previews_picture_drags_into_other_programs_not_into_the_main_window(self):
        picture = harness.color_blocks(240, 160, columns=8, rows=4)
        bmp.write_bmp24(self.path("drag.bmp"), picture)
        program = self.start(self.path("drag.bmp"))
        program.wait_picture(picture.gray(), *program.result_view(picture.width), "the gray picture")
        preview = self.program.tear_off(picture)
        place = self.x.move_frame(preview, 100, 600)
        from_preview = (place.x + place.width // 2, place.y + place.height // 2)

        for mode in ("png", "files"):
            window, out, log, proc = self.start_drop_target(mode, 700, 600)
            g = self.x.geometry(window)
            self.drag(from_preview, (g.x + g.width // 2, g.y + g.height // 2))

            def took():
                with open(log, "rb") as f:
                    words = f.read().split()
                return words[-1] if len(words) >= 2 and words[-2] == b"took" else None

            size = int(harness.wait_for(took, f"the {mode} drop target to take the drop"))
            with open(out, "rb") as f:
                dropped = f.read()
            self.assertEqual(len(dropped), size)
            shot = harness.decode_picture(dropped, f"what the {mode} drop target took")
            self.assertEqual((shot.width, shot.height), (picture.width, picture.height))
            self.assertPicture(shot, picture.gray(), 0, 0, f"the picture the {mode} drop target took")
            harness.terminate(proc)

        # Dropped on our own main window, it is no file to open: nothing happens.
        cx, cy = program.client_origin()
        self.drag(from_preview, (cx + 300, cy + 300))
        harness.settle()
        for _ in range(20):
            self.assertEqual(program.windows("^graypeel$"), [], "an error box came up")
            harness.settle()
        program.wait_picture(picture, *program.source_view(), "the source picture, unchanged")
        self.assertEqual(program.close_main_window(), 0, program.log())


if __name__ == "__main__":
    args = sys.argv[1:]
    for option in ("--drop-target", "--slow-write"):
        i = args.index(option)
        value = os.path.abspath(args[i + 1])
        del args[i:i + 2]
        if option == "--drop-target":
            DROP_TARGET = value
        else:
            SLOW_WRITE = value
    sys.argv[1:] = args
    harness.main()
