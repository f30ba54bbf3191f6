"""Pictures in and out beyond the menu: a file on the command line, a file
dropped from another program, the gray picture copied to the clipboard and
saved to a file."""

import os
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bmp  # noqa: E402
import harness  # noqa: E402


class InOutTest(harness.ProgramTest):
    def shows(self, picture, what):
        """Waits for the picture in the source view and its gray version in
        the result view."""
        program = self.program
        return program.wait_pictures(f"{what} and its gray version", [
            (picture, *program.source_view(), None),
            (picture.gray(), *program.result_view(picture.width), None),
        ])

    def activate(self, window):
        self.x.xdotool("windowactivate", "--sync", window)
        harness.wait_for(lambda: self.x.xdotool("getactivewindow").strip() == str(window),
                         "the window to get focus")

    def assert_file_picture(self, path, picture, what):
        with open(path, "rb") as f:
            shot = harness.decode_picture(f.read(), what)
        self.assertEqual((shot.width, shot.height), (picture.width, picture.height), what)
        self.assertPicture(shot, picture, 0, 0, what)

    def test_file_argument_opens_at_start(self):
        picture = harness.color_blocks(200, 100)
        bmp.write_bmp24(self.path("blocks.bmp"), picture)
        # Relative to the folder the program starts in, which is self.dir.
        program = self.start("blocks.bmp")
        self.shows(picture, "the picture given on the command line")
        self.assertEqual(program.close_main_window(), 0, program.log())

    def test_missing_file_argument_shows_the_error_and_runs_on(self):
        missing = self.path("missing.bmp")
        program = self.start(missing)
        box = program.error_box()
        program.wait_message_text(box, f"Cannot open file {missing}.")
        program.press_enter(box)
        self.assertTrue(program.alive(), "the program ended after the error box")
        picture = harness.color_blocks(120, 60, columns=4, rows=2)
        bmp.write_bmp24(self.path("good.bmp"), picture)
        program.open_file(self.path("good.bmp"))
        self.shows(picture, "a picture opened afterwards")
        self.assertEqual(program.close_main_window(), 0, program.log())

    def drag_onto_main_window(self, *addresses):
        """Drags the addresses from a separate X client onto the main
        window's client area; returns what the drag source says the target
        did."""
        log = os.path.join(self.dir, "drag.log")
        with open(log, "wb") as out:
            source = subprocess.Popen([self.drag_source, *addresses], env=self.x.env, stdout=out,
                                      stderr=subprocess.STDOUT, preexec_fn=harness._die_with_parent)
        self.addCleanup(harness.terminate, source)
        window = harness.wait_for(lambda: (self.x.search("^drag source$", pid=source.pid) or [None])[0],
                                  "the drag source's window")
        # Away from the main window, whose place is its designed one.
        self.x.xdotool("windowmove", "--sync", window, 20, 850)
        g = self.x.geometry(window)
        harness.wait_for(lambda: self.x.geometry(window).y >= 800, "the drag source to move")
        g = self.x.geometry(window)
        self.x.xdotool("mousemove", "--sync", g.x + g.width // 2, g.y + g.height // 2, "mousedown", 1)
        cx, cy = self.program.client_origin()
        target = (cx + 500, cy + 300)
        start = (g.x + g.width // 2, g.y + g.height // 2)
        for i in range(1, 21):
            x = start[0] + (target[0] - start[0]) * i // 20
            y = start[1] + (target[1] - start[1]) * i // 20
            self.x.xdotool("mousemove", "--sync", x, y)
            harness.settle()
        self.x.xdotool("mouseup", 1)

        def said():
            with open(log, "rb") as f:
                words = f.read().decode(errors="replace").split()
            return words[-1] if words else None

        return harness.wait_for(said, "the drag to end")

    def test_a_file_dragged_from_another_program_opens(self):
        program = self.start()
        picture = harness.color_blocks(160, 90, columns=4, rows=3)
        path = self.path("dragged.bmp")
        bmp.write_bmp24(path, picture)
        other = self.path("other.bmp")
        bmp.write_bmp24(other, harness.color_blocks(40, 40, columns=2, rows=2))

        # No local file: refused, and the window stays as it was.
        program.wait_drawn()
        before = self.x.screenshot()
        self.assertEqual(self.drag_onto_main_window("https://example.org/picture.bmp"), "ignored")
        g = self.x.geometry(program.main)
        after = self.x.screenshot()
        client = harness.Picture(g.width, g.height - harness.MENU_BAR_HEIGHT, b"".join(
            before.row(g.x, g.y + harness.MENU_BAR_HEIGHT + y, g.width)
            for y in range(g.height - harness.MENU_BAR_HEIGHT)))
        self.assertPicture(after, client, g.x, g.y + harness.MENU_BAR_HEIGHT, "the main window after a refused drop")

        # Two files: the first opens; the file is copied, never moved.
        self.assertEqual(self.drag_onto_main_window("file://" + path, "file://" + other), "copy")
        self.shows(picture, "the dropped picture")
        self.assertTrue(os.path.exists(path))
        self.assertEqual(program.close_main_window(), 0, program.log())

    def test_ctrl_c_in_a_preview_copies_its_gray_pixels(self):
        picture = harness.color_blocks(150, 110)
        bmp.write_bmp24(self.path("copy.bmp"), picture)
        program = self.start(self.path("copy.bmp"))
        self.shows(picture, "the picture")
        preview = self.program.tear_off(picture)
        self.activate(preview)
        self.x.copy()

        def pasted():
            result = self.x.run("xclip", "-selection", "clipboard", "-t", "image/png", "-o", check=False)
            return result.stdout if result.returncode == 0 and result.stdout.startswith(b"\x89PNG") else None

        png = harness.wait_for(pasted, "a PNG on the clipboard")
        shot = harness.decode_picture(png, "the clipboard's PNG")
        self.assertEqual((shot.width, shot.height), (picture.width, picture.height))
        self.assertPicture(shot, picture.gray(), 0, 0, "the clipboard's picture")
        self.assertEqual(program.close_main_window(), 0, program.log())

    def save_from(self, window, path):
        """Ctrl+S in the window, the full path typed over the proposed name,
        Enter."""
        self.activate(window)
        self.x.key("ctrl+s")
        dialog = self.program.find_window("^Save As$", what="the save dialog")
        self.activate(dialog)
        self.x.key("ctrl+a")
        self.x.type_text(path)
        harness.settle()
        self.x.key("Return")
        self.program.wait_gone(dialog, "the save dialog")

    def test_ctrl_s_in_a_preview_saves_its_gray_pixels(self):
        picture = harness.color_blocks(170, 120, columns=8, rows=4)
        bmp.write_bmp24(self.path("save.bmp"), picture)
        program = self.start(self.path("save.bmp"))
        self.shows(picture, "the picture")
        preview = self.program.tear_off(picture)

        for name in ("saved.png", "saved.bmp"):
            target = self.path(name)
            self.save_from(preview, target)
            harness.wait_for(lambda: os.path.exists(target), f"{name} to be written")
            self.assert_file_picture(target, picture.gray(), f"the pixels of {name}")

        # A folder nobody may write to: root is kept out by the immutable
        # attribute, anyone else by the folder's mode.
        # A short path: the box's text must fit on one line to be compared.
        locked = tempfile.mkdtemp(prefix="gp", dir="/tmp")
        self.addCleanup(os.rmdir, locked)
        if os.geteuid() == 0:
            if subprocess.run(["chattr", "+i", locked], capture_output=True).returncode != 0:
                self.skipTest("chattr +i is refused here")
            self.addCleanup(subprocess.run, ["chattr", "-i", locked])
        else:
            os.chmod(locked, 0o555)
            self.addCleanup(os.chmod, locked, 0o755)
        # EPERM for root, EACCES for anyone else: one reason, in the program's words.
        reason = "No permission to write"
        target = os.path.join(locked, "x.png")
        self.save_from(preview, target)
        box = program.error_box()
        program.wait_message_text(box, f"Cannot save file {target}: {reason}.")
        program.press_enter(box)
        self.assertEqual(os.listdir(locked), [], "the failed save left something behind")
        self.assertTrue(program.alive())
        self.assertEqual(program.close_main_window(), 0, program.log())


if __name__ == "__main__":
    harness.main()
