"""Closing the main window ends the program with exit code 0."""

import os
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402


class CloseTest(harness.ProgramTest):
    def test_close_at_once_exits_with_zero(self):
        program = self.start()
        self.assertEqual(program.close_main_window(), 0, program.log())

    def test_close_after_cancelled_open_exits_with_zero(self):
        program = self.start()
        program.open_menu_item()
        dialog = program.find_window("^Open$", what="the file dialog")
        self.x.xdotool("windowactivate", "--sync", dialog)
        self.x.key("Escape")
        program.wait_gone(dialog, "the file dialog")
        self.assertEqual(program.close_main_window(), 0, program.log())


if __name__ == "__main__":
    harness.main()
