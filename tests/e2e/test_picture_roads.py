"""The roads a picture comes in by its content, on the real program: Ctrl+O
("Picture" > "Open picture..."), a typed path and Enter for a PNG and a
JPEG; `graypeel photo.png`; a PNG dropped from another program; and the
picture information window (Ctrl+I), its text read back from the
clipboard. A format whose decoder is not in this build's formats table
(`e2e_rare_writer formats` lists them) is skipped, saying so."""

import os
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bmp  # noqa: E402
import harness  # noqa: E402
import test_in_out  # noqa: E402  (its drag onto the main window)

GRAYS = [(level, level, level) for level in (0, 255, 37, 128, 201, 9, 90, 250, 64, 173, 17, 222)]


def human_bytes(count):
    """The program's wording of a file's size (HumanBytes)."""
    if count < 1000:
        return f"{count} bytes"
    value, units = count / 1000, ["kB", "MB", "GB", "TB"]
    unit = 0
    while value >= 999.95 and unit < len(units) - 1:
        value /= 1000
        unit += 1
    return f"{value:.1f} {units[unit]}"


class PictureRoadsTest(harness.ProgramTest):
    writer = None

    def write(self, kind, picture, name):
        """`picture` as a plain PNG or JPEG file made by the tests' encoders."""
        plain = self.path(name + ".plain.bmp")
        bmp.write_bmp24(plain, picture)
        path = self.path(name)
        subprocess.run([self.writer, kind, plain, path], check=True, timeout=30)
        return path

    def needs(self, format_name):
        """Skips the test (or subtest) unless the program reads the format."""
        listed = subprocess.run([self.writer, "formats"], check=True, timeout=30, capture_output=True)
        if format_name not in listed.stdout.decode().split("\n"):
            self.skipTest(f"no {format_name} decoder in this build's formats table")

    def shows(self, picture, what):
        """Waits until the picture and its gray version show exactly; an
        error box meanwhile fails at once."""
        program = self.program
        last = [None]

        def shown():
            if program.windows("^graypeel$"):
                raise AssertionError(f"an error box came up instead of {what}")
            shot = self.x.screenshot()
            last[0] = (shot.mismatch(picture, *program.source_view()) or
                       shot.mismatch(picture.gray(), *program.result_view(picture.width)))
            return last[0] is None

        try:
            harness.wait_for(shown, what)
        except AssertionError as error:
            raise AssertionError(f"{error}: {last[0]}") from None

    def press_on_main_window(self, keys):
        self.x.xdotool("windowactivate", "--sync", self.program.main)
        harness.wait_for(lambda: self.x.xdotool("getactivewindow").strip() == str(self.program.main),
                         "the main window to get focus")
        self.x.key(keys)

    def open_with_ctrl_o(self, path):
        """Ctrl+O, the full path typed into the dialog, Enter."""
        dialog = self.program.type_into_ctrl_o_dialog(path)
        self.x.key("Return")
        self.program.wait_gone(dialog, "the file dialog")

    def information_text(self):
        """Ctrl+I, then Ctrl+C in its window and the Copy button: the text
        both put on the clipboard (they must agree)."""
        program = self.program
        self.press_on_main_window("ctrl+i")
        window = program.find_window("^Picture information$", what="the information window")
        self.x.xdotool("windowactivate", "--sync", window)
        harness.wait_for(lambda: self.x.xdotool("getactivewindow").strip() == str(window),
                         "the information window to get focus")
        texts = []
        for copy in ("keys", "button"):
            if copy == "keys":
                self.x.key("ctrl+c")
            else:
                g = self.x.geometry(window)
                self.x.click(g.x + 8 + 37, g.y + 180 + 12)  # Copy1, as unit3.form places it
            harness.settle()
            data, _ = self.x.paste("UTF8_STRING").wait()
            self.assertIsNotNone(data, f"nothing to paste after the {copy}")
            texts.append(data.decode())
        self.assertEqual(texts[0], texts[1], "Ctrl+C and Copy put the same text")
        return texts[0]

    def test_ctrl_o_a_typed_path_and_enter_open_a_png_and_a_jpeg(self):
        program = self.start()
        png = harness.color_blocks(200, 100)
        # Flat 8 x 8 blocks of gray survive JPEG at quality 100 exactly.
        jpeg = harness.color_blocks(64, 32, columns=8, rows=4, colors=GRAYS * 3)
        # First a BMP named as a PNG: read by its content, not its name.
        bmp_picture = harness.color_blocks(120, 60, columns=4, rows=2)
        bmp.write_bmp24(self.path("a bmp.png"), bmp_picture)
        self.open_with_ctrl_o(self.path("a bmp.png"))
        self.shows(bmp_picture, "the BMP opened by Ctrl+O")
        for kind, picture, name, format_name in [("png-file", png, "photo.png", "PNG"),
                                                 ("jpeg-file", jpeg, "photo.jpg", "JPEG")]:
            with self.subTest(name):
                self.needs(format_name)
                self.open_with_ctrl_o(self.write(kind, picture, name))
                self.shows(picture, f"the {name} opened by Ctrl+O")
        self.assertEqual(program.close_main_window(), 0, program.log())

    def test_a_png_given_on_the_command_line_opens_at_start(self):
        self.needs("PNG")
        picture = harness.color_blocks(160, 80, columns=4, rows=4)
        self.write("png-file", picture, "photo.png")
        program = self.start("photo.png")  # relative to the folder it starts in
        self.shows(picture, "the PNG given on the command line")
        self.assertEqual(program.close_main_window(), 0, program.log())

    def test_a_png_dropped_from_another_program_opens(self):
        self.needs("PNG")
        program = self.start()
        picture = harness.color_blocks(150, 90, columns=5, rows=3)
        path = self.write("png-file", picture, "dropped.png")
        self.assertEqual(test_in_out.InOutTest.drag_onto_main_window(self, "file://" + path), "copy")
        self.shows(picture, "the dropped PNG")
        self.assertTrue(os.path.exists(path), "a drop copies, never moves")
        self.assertEqual(program.close_main_window(), 0, program.log())

    def test_the_information_window_tells_what_the_open_read(self):
        picture = harness.color_blocks(180, 90)
        path = self.path("info.bmp")
        bmp.write_bmp24(path, picture)
        program = self.start(path)  # by content, as the command line opens
        self.shows(picture, "the BMP given on the command line")
        size = os.path.getsize(path)
        self.assertEqual(self.information_text(),
                         "File: info.bmp\n"
                         f"Folder: {self.dir}\n"
                         "Format: BMP, 24-bit\n"
                         "Size: 180 x 90 stored, 180 x 90 shown (as stored)\n"
                         "Bits a sample: 8\n"
                         f"File size: {human_bytes(size)} ({size} bytes)\n"
                         "Colours: none\n")
        self.assertEqual(program.close_main_window(), 0, program.log())


if __name__ == "__main__":
    for i, arg in enumerate(sys.argv):
        if arg == "--rare-writer":
            PictureRoadsTest.writer = os.path.abspath(sys.argv[i + 1])
            del sys.argv[i : i + 2]
            break
    harness.main()
