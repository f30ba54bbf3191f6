"""Opening each rarer kind of BMP file through the menu: OS/2 RLE24 and
Huffman 1D, 64 bits a pixel, an OS/2 bitmap array, embedded JPEG and PNG.
Each shows its picture and its exact gray levels."""

import os
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bmp  # noqa: E402
import harness  # noqa: E402

GRAYS = [(level, level, level) for level in (0, 255, 37, 128, 201, 9, 90, 250, 64, 173, 17, 222)]


class OpenRareTest(harness.ProgramTest):
    writer = None

    def write(self, kind, picture):
        plain = self.path(f"{kind}-plain.bmp")
        bmp.write_bmp24(plain, picture)
        path = self.path(f"{kind}.bmp")
        subprocess.run([self.writer, kind, plain, path], check=True, timeout=30)
        return path

    def test_each_kind_shows_its_picture_and_gray_levels(self):
        program = self.start()
        colours = harness.color_blocks(96, 40, columns=8, rows=4)
        # Flat 8 x 8 blocks of gray survive JPEG at quality 100 exactly.
        grays = harness.color_blocks(64, 32, columns=8, rows=4, colors=GRAYS * 3)
        two = harness.color_blocks(77, 30, columns=7, rows=3, colors=[(20, 40, 60), (230, 200, 170)] * 11)
        for kind, picture in [("rle24", colours), ("huffman", two), ("bits64", colours),
                              ("array", colours), ("jpeg", grays), ("png", colours)]:
            with self.subTest(kind=kind):
                program.open_file(self.write(kind, picture))
                shot = program.wait_picture(picture.gray(), *program.result_view(picture.width),
                                            f"the gray {kind} picture in the result view")
                self.assertPicture(shot, picture, *program.source_view(), f"source view ({kind})")
                self.assertPicture(shot, picture.gray(), *program.result_view(picture.width),
                                   f"result view ({kind})")


if __name__ == "__main__":
    for i, arg in enumerate(sys.argv):
        if arg == "--rare-writer":
            OpenRareTest.writer = os.path.abspath(sys.argv[i + 1])
            del sys.argv[i : i + 2]
            break
    harness.main()
