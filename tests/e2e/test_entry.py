"""The desktop entry as a file manager runs it: its Exec line with a file in
place of %f, the program found on PATH, opens that file at start.

  test_entry.py --binary PATH/graypeel --desktop-entry ENTRY.desktop
(the program's folder goes in front of PATH)."""

import argparse
import os
import shlex
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bmp  # noqa: E402
import harness  # noqa: E402

ENTRY = None


def exec_line(entry):
    with open(entry, encoding="utf-8") as f:
        in_group = False
        for line in f:
            line = line.strip()
            if line.startswith("["):
                in_group = line == "[Desktop Entry]"
            elif in_group and line.startswith("Exec="):
                return line[len("Exec="):]
    raise AssertionError(f"{entry} has no Exec line")


class EntryTest(harness.ProgramTest):
    def test_exec_line_with_a_file_for_percent_f_opens_it(self):
        picture = harness.color_blocks(180, 90)
        path = self.path("from the file manager.bmp")  # a blank, as file names have
        bmp.write_bmp24(path, picture)
        words = shlex.split(exec_line(ENTRY))
        self.assertEqual(words.count("%f"), 1, f"one %f in {words}")
        command = [path if word == "%f" else word for word in words]
        self.x.env["PATH"] = os.path.dirname(self.binary) + os.pathsep + self.x.env.get("PATH", "")
        self.assertEqual(command[0], "graypeel", "the entry starts the program by name")
        program = harness.Program.__new__(harness.Program)
        program.x = self.x
        program.proc = self.x._spawn(command, "program.log", env=self.x.env, cwd="/")
        program.main = program.find_window("^Form1$", what="the main window")
        self.program = program
        program.wait_pictures("the file and its gray version", [
            (picture, *program.source_view(), None),
            (picture.gray(), *program.result_view(picture.width), None),
        ])
        self.assertEqual(program.close_main_window(), 0, program.log())


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--desktop-entry", required=True)
    args, rest = parser.parse_known_args()
    ENTRY = os.path.abspath(args.desktop_entry)
    sys.argv = [sys.argv[0]] + rest
    harness.main()
