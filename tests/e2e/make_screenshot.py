"""Makes docs/screenshot.png: the main window after opening a colourful
picture, on a private Xvfb display with openbox, cropped to the window and
its frame.

    python3 tests/e2e/make_screenshot.py --binary build/graypeel
"""

import argparse
import colorsys
import os
import struct
import sys
import tempfile
import zlib

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bmp  # noqa: E402
import harness  # noqa: E402


def rainbow(width, height):
    """Hues from left to right, from full colour at the top to pale at the
    bottom, over a dark band: something for the gray version to show."""
    def color_at(x, y):
        if y >= height - height // 8:
            level = x * 255 // (width - 1)
            return level, level, level
        saturation = 1.0 - 0.7 * y / height
        r, g, b = colorsys.hsv_to_rgb(x / width, saturation, 1.0)
        return round(r * 255), round(g * 255), round(b * 255)

    return harness.Picture.from_function(width, height, color_at)


def write_png(path, picture):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\0" + picture.row(y) for y in range(picture.height))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", picture.width, picture.height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def main():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", required=True, help="the graypeel executable")
    parser.add_argument("--output", default=os.path.join(root, "docs", "screenshot.png"))
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="graypeel-shot-") as workdir:
        x = harness.XServer(workdir)
        try:
            program = harness.Program(x, os.path.abspath(args.binary))
            picture = rainbow(320, 200)
            path = os.path.join(workdir, "rainbow.bmp")
            bmp.write_bmp24(path, picture)
            program.open_file(path)
            program.wait_picture(picture.gray(), *program.result_view(picture.width), "the gray picture")
            # Let the pointer not hover over anything that would highlight.
            x.xdotool("mousemove", "--sync", 0, 0)
            harness.settle()
            shot = x.screenshot()
            frame = x.frame(program.main)
            crop = harness.Picture(frame.width, frame.height,
                                   b"".join(shot.row(frame.x, frame.y + y, frame.width) for y in range(frame.height)))
            os.makedirs(os.path.dirname(os.path.abspath(args.output)), exist_ok=True)
            write_png(args.output, crop)
            print(f"wrote {args.output} ({frame.width}x{frame.height})")
        finally:
            x.close()


if __name__ == "__main__":
    main()
