"""Tagged pictures in their own colours, on a real X server: eight kinds of
tagged picture of ten colour blocks, and a BMP whose red and green are swapped
and whose embedded profile swaps them back, each made here with a profile
written here from primaries and curves. For each: the program's own gray
exactly on the stored values, luminance and L* (`--algorithm luminance`,
`--algorithm cie-lightness`) within a level of the true relative luminance
in the picture's own space, computed here in doubles; and (ShownColoursTest,
a test of its own) the source view within 2 levels of the colours converted
for an sRGB screen. A BMP whose linked profile names a FIFO opens as sRGB and
the FIFO is never opened, watched with inotify.

Encoders: PNG, TIFF and BMP are written here byte by byte; JPEG by
libjpeg-turbo's cjpeg (its -icc option), lossless WebP by Pillow."""

import ctypes
import errno
import math
import os
import struct
import subprocess
import sys
import zlib

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

# Pillow is Debian's python3-pil, for /usr/bin/python3 (the tests' Python may be another).
PILLOW_PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable

# ---------------------------------------------------------------------------
# Colour science in doubles: primaries, Bradford, curves.

D50 = (0.9642, 1.0, 0.8249)
D65 = (0.3127, 0.3290)
SRGB = ((0.64, 0.33), (0.30, 0.60), (0.15, 0.06), D65)
DISPLAY_P3 = ((0.680, 0.320), (0.265, 0.690), (0.150, 0.060), D65)
ADOBE_RGB = ((0.64, 0.33), (0.21, 0.71), (0.15, 0.06), D65)


def mul(m, v):
    return tuple(sum(m[i][k] * v[k] for k in range(3)) for i in range(3))


def mat_mul(a, b):
    return tuple(tuple(sum(a[i][k] * b[k][j] for k in range(3)) for j in range(3)) for i in range(3))


def inverse(m):
    (a, b, c), (d, e, f), (g, h, i) = m
    det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g)
    return ((( e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det),
            ((f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det),
            ((d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det))


def xyz_of(xy):
    x, y = xy
    return (x / y, 1.0, (1 - x - y) / y)


def rgb_to_xyz(primaries):
    """Linear RGB to XYZ in the primaries' own white, white Y = 1."""
    r, g, b = (xyz_of(p) for p in primaries[:3])
    m = ((r[0], g[0], b[0]), (r[1], g[1], b[1]), (r[2], g[2], b[2]))
    s = mul(inverse(m), xyz_of(primaries[3]))
    return tuple(tuple(m[i][j] * s[j] for j in range(3)) for i in range(3))


def bradford(source, target):
    b = ((0.8951, 0.2664, -0.1614), (-0.7502, 1.7135, 0.0367), (0.0389, -0.0685, 1.0296))
    cs, ct = mul(b, source), mul(b, target)
    d = ((ct[0] / cs[0], 0, 0), (0, ct[1] / cs[1], 0), (0, 0, ct[2] / cs[2]))
    return mat_mul(inverse(b), mat_mul(d, b))


def srgb_decode(c):
    return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4


def srgb_encode(y):
    return 12.92 * y if y <= 0.0031308 else 1.055 * y ** (1 / 2.4) - 0.055


SRGB_CURVE = ("srgb", None)


def gamma_curve(g):
    return ("gamma", g)


def decode(curve, c):
    kind, g = curve
    return srgb_decode(c) if kind == "srgb" else c ** g


class Space:
    """A picture's colour space as the reference sees it: primaries, a curve
    a channel, and which stored channel holds which primary (`order`: the
    swapped BMP stores green first)."""

    def __init__(self, primaries, curve, order=(0, 1, 2)):
        self.primaries = primaries
        self.curves = (curve, curve, curve)
        self.order = order
        self.matrix = rgb_to_xyz(primaries)

    def linear(self, stored):
        """Linear light of each primary, red first."""
        light = [0.0, 0.0, 0.0]
        for channel, primary in enumerate(self.order):
            light[primary] = decode(self.curves[channel], stored[channel] / 255.0)
        return light

    def luminance(self, stored):
        return mul(self.matrix, self.linear(stored))[1]

    def on_srgb_screen(self, stored):
        """Relative colorimetric to sRGB: whites matched, clipped, encoded."""
        white = mul(self.matrix, (1, 1, 1))
        adapt = bradford(white, mul(rgb_to_xyz(SRGB), (1, 1, 1)))
        linear = mul(inverse(rgb_to_xyz(SRGB)), mul(adapt, mul(self.matrix, self.linear(stored))))
        return tuple(round(255 * srgb_encode(min(1.0, max(0.0, v)))) for v in linear)


def luminance_level(y):
    return math.floor(255 * srgb_encode(y) + 0.5)


def cie_level(y):
    d = 6 / 29
    f = y ** (1 / 3) if y > d ** 3 else y / (3 * d * d) + 4 / 29
    return math.floor(255 * (116 * f - 16) / 100 + 0.5)


def own_level(r, g, b):
    """The program's own "Gray color" of stored values."""
    return (28 * b + 151 * g + 77 * r) >> 8


# ---------------------------------------------------------------------------
# ICC profiles written here: matrix/TRC, version 2 or 4.

def _s15(v):
    return struct.pack(">i", round(v * 65536))


def _xyz_tag(v):
    return b"XYZ \0\0\0\0" + b"".join(_s15(c) for c in v)


def _curve_tag(curve):
    kind, g = curve
    if kind == "srgb":  # parametricCurveType, function 3
        return b"para\0\0\0\0" + struct.pack(">HH", 3, 0) + b"".join(
            _s15(v) for v in (2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045))
    return b"curv\0\0\0\0" + struct.pack(">IH", 1, round(g * 256))  # u8Fixed8


def _description_tag(text, v4):
    if v4:
        utf16 = text.encode("utf-16-be")
        return b"mluc\0\0\0\0" + struct.pack(">II", 1, 12) + b"enUS" + struct.pack(">II", len(utf16), 28) + utf16
    ascii_text = text.encode("ascii") + b"\0"
    return (b"desc\0\0\0\0" + struct.pack(">I", len(ascii_text)) + ascii_text + struct.pack(">IIHB", 0, 0, 0, 0)
            + b"\0" * 67)


def icc_profile(space, description, v4=True):
    """A display profile of `space`: colorants adapted to D50 with Bradford
    from the primaries' white, in the stored channels' order."""
    adapt = bradford(mul(space.matrix, (1, 1, 1)), D50)
    m = mat_mul(adapt, space.matrix)
    colorants = [tuple(m[i][space.order[channel]] for i in range(3)) for channel in range(3)]
    tags = [(b"desc", _description_tag(description, v4)), (b"wtpt", _xyz_tag(D50)),
            (b"rXYZ", _xyz_tag(colorants[0])), (b"gXYZ", _xyz_tag(colorants[1])),
            (b"bXYZ", _xyz_tag(colorants[2]))]
    tags += [(sig, _curve_tag(space.curves[i])) for i, sig in enumerate((b"rTRC", b"gTRC", b"bTRC"))]
    tags.append((b"chad", b"sf32\0\0\0\0" + b"".join(_s15(v) for row in adapt for v in row)))
    start = 128 + 4 + 12 * len(tags)
    table, data = b"", b""
    for sig, body in tags:
        data += b"\0" * (-len(data) % 4)
        table += sig + struct.pack(">II", start + len(data), len(body))
        data += body
    data += b"\0" * (-len(data) % 4)
    header = struct.pack(">II", start + len(data), 0) + struct.pack(">I", 0x04300000 if v4 else 0x02100000)
    header += b"mntrRGB XYZ " + struct.pack(">6H", 2024, 1, 1, 0, 0, 0) + b"acsp" + b"\0" * 28
    header += b"".join(_s15(c) for c in D50) + b"\0" * 4
    header = header.ljust(128, b"\0")
    return header + struct.pack(">I", len(tags)) + table + data


# ---------------------------------------------------------------------------
# The picture: ten blocks of colour, 16 pixels square (whole JPEG blocks).

BLOCKS = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255), (0, 0, 0),
          (200, 120, 50), (30, 60, 90), (128, 128, 128), (10, 200, 90), (250, 5, 130)]
BLOCK, COLUMNS = 16, 5
WIDTH, HEIGHT = BLOCK * COLUMNS, BLOCK * 2


def blocks(colours=BLOCKS):
    return harness.Picture.from_function(WIDTH, HEIGHT, lambda x, y: colours[y // BLOCK * COLUMNS + x // BLOCK])


def _png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def write_png(path, picture, chunks):
    """An 8-bit RGB PNG with `chunks` ((type, data)) before its pixels."""
    rows = b"".join(b"\0" + picture.row(y) for y in range(picture.height))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(_png_chunk(b"IHDR", struct.pack(">IIBBBBB", picture.width, picture.height, 8, 2, 0, 0, 0)))
        for kind, data in chunks:
            f.write(_png_chunk(kind, data))
        f.write(_png_chunk(b"IDAT", zlib.compress(rows)))
        f.write(_png_chunk(b"IEND", b""))


def iccp_chunk(profile, name=b"profile"):
    return (b"iCCP", name + b"\0\0" + zlib.compress(profile))


def write_tiff(path, picture, profile):
    """A baseline uncompressed 8-bit RGB TIFF, one strip, with the profile
    (tag 34675), little-endian."""
    pixels = picture.rgb
    entries = []  # (tag, type, count, value bytes)

    def entry(tag, kind, values):
        fmt = {3: "H", 4: "I", 7: "B"}[kind]
        data = struct.pack("<%d%s" % (len(values), fmt), *values)
        entries.append((tag, kind, len(values), data))

    count = 11
    ifd_size = 2 + count * 12 + 4
    data_at = 8 + ifd_size
    bits_at = data_at
    profile_at = bits_at + 6
    pixels_at = profile_at + len(profile) + len(profile) % 2
    entry(256, 4, [picture.width])
    entry(257, 4, [picture.height])
    entry(258, 3, [8, 8, 8])
    entry(259, 3, [1])
    entry(262, 3, [2])
    entry(273, 4, [pixels_at])
    entry(277, 3, [3])
    entry(278, 4, [picture.height])
    entry(279, 4, [len(pixels)])
    entry(284, 3, [1])
    entry(34675, 7, list(profile))
    assert len(entries) == count
    ifd = struct.pack("<H", count)
    for tag, kind, n, data in entries:
        if tag == 258:
            value = struct.pack("<I", bits_at)
        elif tag == 34675:
            value = struct.pack("<I", profile_at)
        else:
            value = data.ljust(4, b"\0")
        ifd += struct.pack("<HHI", tag, kind, n) + value
    ifd += struct.pack("<I", 0)
    with open(path, "wb") as f:
        f.write(b"II*\0" + struct.pack("<I", 8) + ifd)
        f.write(struct.pack("<3H", 8, 8, 8))
        f.write(profile + b"\0" * (len(profile) % 2))
        f.write(pixels)


LCS_CALIBRATED_RGB, LCS_SRGB = 0, 0x73524742
PROFILE_LINKED, PROFILE_EMBEDDED = 0x4C494E4B, 0x4D424544


def write_bmp(path, picture, header_size, cs_type, endpoints=(0,) * 9, gammas=(0, 0, 0), profile=b""):
    """A 24-bit BMP with a V4 (108) or V5 (124) header; a V5 header's profile
    (embedded or linked) follows the pixels."""
    stride = (picture.width * 3 + 3) // 4 * 4
    offset = 14 + header_size
    size = stride * picture.height
    header = struct.pack("<IiiHHIIiiII", header_size, picture.width, picture.height, 1, 24, 0, size, 2835, 2835, 0, 0)
    header += struct.pack("<IIII", 0, 0, 0, 0)  # masks, unused for BI_RGB
    header += struct.pack("<I", cs_type) + struct.pack("<9i", *endpoints) + struct.pack("<3I", *gammas)
    if header_size >= 124:
        header += struct.pack("<IIII", 4, header_size + size if profile else 0, len(profile), 0)
    assert len(header) == header_size
    rows = b""
    for y in reversed(range(picture.height)):
        rgb = picture.row(y)
        bgr = bytearray(len(rgb))
        bgr[0::3], bgr[1::3], bgr[2::3] = rgb[2::3], rgb[1::3], rgb[0::3]
        rows += bytes(bgr).ljust(stride, b"\0")
    with open(path, "wb") as f:
        f.write(struct.pack("<2sIHHI", b"BM", offset + size + len(profile), 0, 0, offset))
        f.write(header + rows + profile)


def calibrated_fields(space, gamma):
    """A V4 header's endpoints (each primary's XYZ, white Y 1, 2.30 fixed
    point) and gammas (16.16)."""
    endpoints = []
    for c in range(3):
        endpoints += [round(space.matrix[i][c] * (1 << 30)) for i in range(3)]
    return endpoints, [round(gamma * 65536)] * 3


def run(*args, stdin=None):
    result = subprocess.run([str(a) for a in args], input=stdin, capture_output=True, timeout=60)
    if result.returncode != 0:
        raise AssertionError(f"{args[0]} failed: {result.stderr.decode(errors='replace')}")
    return result.stdout


def ppm(picture):
    return b"P6\n%d %d\n255\n" % (picture.width, picture.height) + picture.rgb


def write_jpeg(path, picture, profile):
    """cjpeg at quality 100, 4:4:4, the profile in APP2 markers."""
    with open(path + ".icc", "wb") as f:
        f.write(profile)
    with open(path + ".ppm", "wb") as f:
        f.write(ppm(picture))
    run("cjpeg", "-quality", "100", "-sample", "1x1", "-icc", path + ".icc", "-outfile", path, path + ".ppm")


def jpeg_stored(path):
    """The stored values as libjpeg decodes them (djpeg: the program's very
    library and defaults)."""
    shot = harness.Screenshot(run("djpeg", "-pnm", path))
    return harness.Picture(shot.width, shot.height, shot.data[: shot.width * shot.height * 3])


def write_webp_lossless(path, picture, profile):
    script = ("import sys\nfrom PIL import Image\n"
              "w, h, out, icc = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], open(sys.argv[4], 'rb').read()\n"
              "Image.frombytes('RGB', (w, h), sys.stdin.buffer.read()).save(out, 'WEBP', lossless=True, "
              "quality=100, exact=True, icc_profile=icc)\n")
    with open(path + ".icc", "wb") as f:
        f.write(profile)
    run(PILLOW_PYTHON, "-c", script, picture.width, picture.height, path, path + ".icc", stdin=picture.rgb)


# ---------------------------------------------------------------------------
# The kinds: how each is written, its stored values, its space.

P3 = Space(DISPLAY_P3, SRGB_CURVE)
ADOBE = Space(ADOBE_RGB, gamma_curve(563 / 256))  # Adobe RGB (1998)'s own gamma, as curv stores it
P3_GAMMA_22 = Space(DISPLAY_P3, gamma_curve(2.2))
P3_PNG_GAMMA = Space(DISPLAY_P3, gamma_curve(100000 / 45455))
SRGB_SPACE = Space(SRGB, SRGB_CURVE)
# Stored green, red, blue: the profile's first channel is green's.
SWAPPED = Space(SRGB, SRGB_CURVE, order=(1, 0, 2))


def _swap_red_green(picture):
    rgb = bytearray(picture.rgb)
    rgb[0::3], rgb[1::3] = picture.rgb[1::3], picture.rgb[0::3]
    return harness.Picture(picture.width, picture.height, rgb)


def _chrm(primaries):
    (rx, ry), (gx, gy), (bx, by), (wx, wy) = primaries
    return (b"cHRM", struct.pack(">8I", *(round(v * 100000) for v in (wx, wy, rx, ry, gx, gy, bx, by))))


def make_kind(kind, directory):
    """Writes the kind's file; returns (path, stored picture, space)."""
    picture = blocks()
    path = os.path.join(directory, kind)
    if kind == "p3.png":
        write_png(path, picture, [iccp_chunk(icc_profile(P3, "Display P3", v4=False))])
        return path, picture, P3
    if kind == "p3.jpg":
        write_jpeg(path, picture, icc_profile(P3, "Display P3", v4=False))
        return path, jpeg_stored(path), P3
    if kind == "p3.webp":
        write_webp_lossless(path, picture, icc_profile(P3, "Display P3"))
        return path, picture, P3
    if kind == "adobe.tif":
        write_tiff(path, picture, icc_profile(ADOBE, "Adobe RGB (1998)"))
        return path, picture, ADOBE
    if kind == "p3-v5.bmp":
        write_bmp(path, picture, 124, PROFILE_EMBEDDED, profile=icc_profile(P3, "Display P3"))
        return path, picture, P3
    if kind == "p3-calibrated.bmp":
        endpoints, gammas = calibrated_fields(P3, 2.2)
        write_bmp(path, picture, 108, LCS_CALIBRATED_RGB, endpoints, gammas)
        return path, picture, P3_GAMMA_22
    if kind == "chrm-gama.png":
        write_png(path, picture, [(b"gAMA", struct.pack(">I", 45455)), _chrm(DISPLAY_P3)])
        return path, picture, P3_PNG_GAMMA
    if kind == "srgb-chunk.png":
        write_png(path, picture, [(b"sRGB", b"\0")])
        return path, picture, SRGB_SPACE
    if kind == "swapped.bmp":
        stored = _swap_red_green(picture)
        write_bmp(path, stored, 124, PROFILE_EMBEDDED, profile=icc_profile(SWAPPED, "green red blue"))
        return path, stored, SWAPPED
    raise ValueError(kind)


KINDS = ["p3.png", "p3.jpg", "p3.webp", "adobe.tif", "p3-v5.bmp", "p3-calibrated.bmp", "chrm-gama.png",
         "srgb-chunk.png", "swapped.bmp"]


def gray_picture(stored, level):
    out = bytearray(len(stored.rgb))
    for i in range(0, len(stored.rgb), 3):
        out[i] = out[i + 1] = out[i + 2] = level(tuple(stored.rgb[i:i + 3]))
    return harness.Picture(stored.width, stored.height, out)


def worst_difference(shot, picture, left, top):
    """The largest difference of a sample on screen from `picture`'s at
    (left, top), and the first pixel where it is: (difference, description)."""
    worst, where = 0, ""
    for y in range(picture.height):
        got = shot.row(left, top + y, picture.width)
        want = picture.row(y)
        for i in range(len(want)):
            d = abs(got[i] - want[i])
            if d > worst:
                x = i // 3
                worst = d
                where = (f"picture ({x}, {y}): got {tuple(got[3 * x:3 * x + 3])}, "
                         f"want {tuple(want[3 * x:3 * x + 3])}")
    return worst, where


class ColoursTestBase(harness.ProgramTest):
    def wait_near(self, program, picture, left, top, tolerance, what):
        """Waits until `picture` is on screen at (left, top) within
        `tolerance` levels a sample."""
        last = [None]

        def near():
            shot = self.x.screenshot()
            worst, where = worst_difference(shot, picture, left, top)
            last[0] = f"{worst} levels off at {where}"
            return worst <= tolerance

        try:
            harness.wait_for(near, what, timeout=20)
        except AssertionError as error:
            raise AssertionError(f"{error}: {last[0]}") from None

    def start_with(self, method, path):
        return self.start(*(("--algorithm", method, path) if method else (path,)))


class GrayLevelsTest(ColoursTestBase):
    """The program's own gray on the stored values; luminance and L* in the
    picture's space."""

    def check_kind(self, kind):
        path, stored, space = make_kind(kind, self.dir)
        # sRGB gives today's levels byte for byte; tagged kinds within a level.
        exact = space is SRGB_SPACE
        cases = [
            (None, lambda p: own_level(*p), 0, "the program's own gray on the stored values"),
            ("luminance", lambda p: luminance_level(space.luminance(p)), 0 if exact else 1,
             "luminance in the picture's space"),
            ("cie-lightness", lambda p: cie_level(space.luminance(p)), 0 if exact else 1,
             "L* in the picture's space"),
        ]
        for method, level, tolerance, what in cases:
            with self.subTest(method=method or "gray"):
                program = self.start_with(method, path)
                gray = gray_picture(stored, level)
                view = program.result_view(stored.width)
                self.wait_near(program, gray, *view, tolerance, f"{what} ({kind})")
                if kind.endswith(".bmp"):
                    # "Open" > "*.Bmp" reads the pixels alone, and the colour fields apart.
                    program.open_file(path)
                    self.wait_near(program, gray, *view, tolerance, f"{what} ({kind}, through *.Bmp)")
                program.close_main_window()


class ShownColoursTest(ColoursTestBase):
    """The source view: the picture's colours converted for an sRGB screen
    (no profile on the root window)."""

    def check_kind(self, kind):
        path, stored, space = make_kind(kind, self.dir)
        rgb = bytearray(len(stored.rgb))
        for i in range(0, len(stored.rgb), 3):
            rgb[i:i + 3] = bytes(space.on_srgb_screen(tuple(stored.rgb[i:i + 3])))
        shown = harness.Picture(stored.width, stored.height, rgb)
        program = self.start_with(None, path)
        self.wait_near(program, shown, *program.source_view(), 2, f"the source view of {kind} for an sRGB screen")
        program.close_main_window()


def _add_kind_tests(cls, prefix):
    for kind in KINDS:
        name = "test_" + prefix + "_" + kind.replace(".", "_").replace("-", "_")
        setattr(cls, name, lambda self, kind=kind: self.check_kind(kind))


_add_kind_tests(GrayLevelsTest, "levels")
_add_kind_tests(ShownColoursTest, "shown")


# ---------------------------------------------------------------------------
# A linked profile: a name, never followed.

IN_ACCESS, IN_OPEN, IN_NONBLOCK = 0x001, 0x020, 0o4000


class Inotify:
    def __init__(self, path):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(IN_NONBLOCK)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        if self.libc.inotify_add_watch(self.fd, path.encode(), IN_OPEN | IN_ACCESS) < 0:
            raise OSError(ctypes.get_errno(), "inotify_add_watch")

    def events(self):
        """Whatever happened to the file since the last call (bytes)."""
        try:
            return os.read(self.fd, 4096)
        except BlockingIOError:
            return b""
        except OSError as error:
            if error.errno == errno.EAGAIN:
                return b""
            raise

    def close(self):
        os.close(self.fd)


class LinkedProfileTest(ColoursTestBase):
    def test_a_linked_profile_naming_a_fifo_is_never_opened(self):
        fifo = self.path("profile.icc")
        os.mkfifo(fifo)
        watch = Inotify(fifo)
        self.addCleanup(watch.close)
        picture = blocks()
        path = self.path("linked.bmp")
        # The name as the format stores it: Windows code page, zero-ended.
        write_bmp(path, picture, 124, PROFILE_LINKED, profile=fifo.encode() + b"\0")
        luminance = gray_picture(picture, lambda p: luminance_level(SRGB_SPACE.luminance(p)))
        # By content (the command line), then through "Open" > "*.Bmp".
        program = self.start_with("luminance", path)
        program.wait_picture(picture, *program.source_view(), "the linked BMP's stored colours")
        program.wait_picture(luminance, *program.result_view(picture.width), "sRGB luminance")
        program.open_file(self.path("linked.bmp"))
        program.wait_picture(luminance, *program.result_view(picture.width), "sRGB luminance after *.Bmp")
        program.close_main_window()
        self.assertEqual(watch.events(), b"", "the linked profile was opened")
        # The watch sees an open when there is one.
        fd = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        os.close(fd)
        self.assertNotEqual(watch.events(), b"", "the watch sees no open")


if __name__ == "__main__":
    harness.main()
