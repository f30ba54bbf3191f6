"""Writes BMP fixtures: 24-bit and 8-bit palette, bottom-up as most files
are stored, rows padded to 4 bytes."""

import struct


def _write(path, bits, width, height, palette, row_bytes):
    """`row_bytes(y)` gives row y (0 = top) unpadded; rows go bottom-up."""
    stride = (width * bits + 31) // 32 * 4
    offset = 14 + 40 + len(palette)
    size = stride * height
    with open(path, "wb") as f:
        f.write(struct.pack("<2sIHHI", b"BM", offset + size, 0, 0, offset))
        f.write(struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, size, 2835, 2835,
                            len(palette) // 4, 0))
        f.write(palette)
        for y in reversed(range(height)):
            f.write(row_bytes(y).ljust(stride, b"\0"))


def _bgr(rgb):
    bgr = bytearray(len(rgb))
    bgr[0::3], bgr[1::3], bgr[2::3] = rgb[2::3], rgb[1::3], rgb[0::3]
    return bytes(bgr)


def write_bmp24_rows(path, width, height, row_rgb):
    """A 24-bit file whose row y is `row_rgb(y)` (r, g, b bytes): large
    pictures are written without holding them whole."""
    _write(path, 24, width, height, b"", lambda y: _bgr(row_rgb(y)))


def write_bmp24(path, picture):
    write_bmp24_rows(path, picture.width, picture.height, picture.row)


def write_bmp8(path, picture):
    """An 8-bit palette file; the picture must use at most 256 colours."""
    colors = sorted({picture.rgb[i : i + 3] for i in range(0, len(picture.rgb), 3)})
    if len(colors) > 256:
        raise ValueError("more than 256 colours")
    index = {c: i for i, c in enumerate(colors)}
    palette = b"".join(bytes((c[2], c[1], c[0], 0)) for c in colors)

    def row(y):
        rgb = picture.row(y)
        return bytes(index[rgb[i : i + 3]] for i in range(0, len(rgb), 3))

    _write(path, 8, picture.width, picture.height, palette, row)
