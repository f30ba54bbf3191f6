"""Everyday pictures given on the command line (`graypeel FILE`), as a
person has them: written at test time by other programs' encoders
(ImageMagick's `convert`, Pillow for a camera's EXIF turn, libjxl's `cjxl`).

Each of the 18 kinds shows in the source view as the format's own decoder
gives the file (djpeg, heif-convert, djxl; ImageMagick's for PNG, TIFF,
WebP, GIF and PPM; 16-bit samples read at 16 bits and rounded by the
program's rule): exact for the lossless kinds, within LOSSY_LEVELS for the
lossy ones; the result view shows exactly the program's own gray of the
source view as read back; a JPEG whose EXIF says "turn a quarter" shows
portrait.

Bad files of every format (bytes inverted in the middle, cut at a half and
at a tenth, a giant header) leave the program running with an error box
naming the file and a reason in the program's words, or a picture: for a
damaged file only one its format's own decoder takes, shown as it gives it;
for a cut file the rows it holds as in the whole file. The peak resident
memory (VmHWM) stays under PEAK_LIMIT, and a giant is refused holding no
more than a small open does.

One X server, window manager and D-Bus session bus serve every case; each
case is one run of the program, closed with Alt+F4 and exit code 0. The box's
text is read through AT-SPI: Qt's message box text can be neither selected
nor copied here, and a long one wraps, so e2e_text_render's single line
cannot stand for it. A table of the cases, their outcome, peak and largest
difference is printed at the end."""

import contextlib
import json
import math
import os
import random
import re
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bmp  # noqa: E402
import harness  # noqa: E402
import test_accessibility  # noqa: E402  (its session bus and AT-SPI reader)

LOSSY_LEVELS = 4
PEAK_LIMIT = 400 << 20
# What a refused giant may hold beyond the small open's peak: the
# program's own start-up varies by a few megabytes run to run.
GIANT_SLACK = 32 << 20
# Debian's interpreter, for Pillow (python3-pil installs there).
PILLOW_PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable


def run(*args, stdin=None):
    result = subprocess.run([str(a) for a in args], input=stdin, capture_output=True, timeout=60)
    if result.returncode != 0:
        raise AssertionError(f"{' '.join(str(a) for a in args)} failed: {result.stderr.decode(errors='replace')}")
    return result.stdout


def parse_ppm(data):
    """(width, height, maxval, samples) of a binary PPM (P6) or PGM (P5)."""
    tokens, pos = [], 0
    while len(tokens) < 4:
        match = harness._PPM_TOKEN.match(data, pos)
        tokens.append(match.group(2))
        pos = match.end()
    width, height, maxval = (int(t) for t in tokens[1:])
    return tokens[0], width, height, maxval, data[pos + 1:]


def ppm_picture(data):
    """An 8-bit PPM's (or PGM's) pixels as a Picture."""
    magic, width, height, maxval, samples = parse_ppm(data)
    assert magic in (b"P5", b"P6") and maxval == 255, (magic, maxval)
    if magic == b"P5":
        gray = samples[: width * height]
        rgb = bytearray(3 * len(gray))
        rgb[0::3] = rgb[1::3] = rgb[2::3] = gray
        return harness.Picture(width, height, rgb)
    return harness.Picture(width, height, samples[: width * height * 3])


def decoded(path, *options):
    """ImageMagick's decode of the file at 8 bits a sample."""
    return ppm_picture(run("convert", path, *options, "-depth", "8", "ppm:-"))


def decoded_16_rounded(path):
    """ImageMagick's decode at 16 bits a sample, each rounded to 8 as the
    program rounds: (v * 255 + 32767) / 65535."""
    magic, width, height, maxval, samples = parse_ppm(run("convert", path, "-depth", "16", "ppm:-"))
    assert magic == b"P6" and maxval == 65535, (magic, maxval)
    values = struct.unpack(f">{width * height * 3}H", samples[: width * height * 6])
    return harness.Picture(width, height, bytes((v * 255 + 32767) // 65535 for v in values))


def decoded_jpeg(path):
    """libjpeg-turbo's own decode (djpeg: the library's defaults), which
    goes on past damage with a warning (exit code 2) as the library does."""
    result = subprocess.run(["djpeg", "-pnm", path], capture_output=True, timeout=60)
    if result.returncode not in (0, 2) or not result.stdout:
        raise AssertionError(f"djpeg {path} failed: {result.stderr.decode(errors='replace')}")
    return ppm_picture(result.stdout)


def turned_quarter_clockwise(picture):
    """The picture as EXIF orientation 6 says to show it."""
    w, h = picture.width, picture.height
    return harness.Picture.from_function(h, w, lambda x, y: picture.pixel(y, h - 1 - x))


def decoded_heif(path):
    """libheif's own decode to RGB (ImageMagick's HEIC coder takes the
    planes as Y, Cb, Cr and converts them itself)."""
    out = path + ".heif-convert.png"
    run("heif-convert", path, out)
    return decoded(out)


def decoded_jxl(path):
    out = path + ".djxl.ppm"
    run("djxl", path, out)
    with open(out, "rb") as f:
        return ppm_picture(f.read())


def max_difference(a, b):
    return max(abs(p - q) for p, q in zip(a.rgb, b.rgb))


def ppm_bytes(picture):
    return f"P6\n{picture.width} {picture.height}\n255\n".encode() + picture.rgb


def everyday_picture():
    """64 x 48, photo-like: smooth ramps and a wave, two flat blocks with
    sharp edges (where lossy coders and chroma subsampling differ most)."""
    def color_at(x, y):
        if 8 <= x < 24 and 8 <= y < 20:
            return 200, 30, 60
        if 40 <= x < 56 and 28 <= y < 40:
            return 20, 180, 90
        return x * 4, y * 5, int(128 + 100 * math.sin(x / 9 + y / 7))

    return harness.Picture.from_function(64, 48, color_at)


def everyday_ppm16():
    """The same kind of picture at 16 bits a sample (big-endian), every low
    byte used: the rounding to 8 bits shows."""
    samples = bytearray()
    for y in range(48):
        for x in range(64):
            samples += struct.pack(">HHH", x * 1030 + y * 7, y * 1390 + x * 3,
                                   int(32768 + 30000 * math.sin(x / 9 + y / 7)))
    return b"P6\n64 48\n65535\n" + bytes(samples)


def noisy_picture(width=256, height=192):
    """Photo-like tones in colour under a grain no coder can drop, so that
    a file's coded data are most of its bytes and its middle lies in them."""
    rng = random.Random(7)
    planes = [harness.photo_like_levels(width, height, seed) for seed in (1, 2, 3)]
    rgb = bytearray(width * height * 3)
    rgb[0::3], rgb[1::3], rgb[2::3] = planes
    grain = bytes(rng.randrange(48) for _ in range(len(rgb)))
    return harness.Picture(width, height, bytes(min(255, v + n) for v, n in zip(rgb, grain)))


# What a file is: checked on the fixture, so that an encoder's changed
# default cannot make a case test another kind than it names.

def png_header(data):
    """(bit depth, colour type, interlace) of a PNG's IHDR."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR"
    return data[24], data[25], data[28]


def jpeg_frame(data):
    """(SOF marker, component count) of a JPEG's first frame header."""
    pos = 2
    while pos + 4 <= len(data):
        marker, length = data[pos + 1], struct.unpack_from(">H", data, pos + 2)[0]
        if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            return marker, data[pos + 9]
        pos += 2 + length
    raise AssertionError("no frame header")


def identify(path, fmt):
    return run("identify", "-format", fmt, path).decode()


def riff_first_chunk(data):
    assert data[:4] == b"RIFF" and data[8:12] == b"WEBP"
    return data[12:16]


def ftyp_brand(data):
    assert data[4:8] == b"ftyp"
    return data[8:12]


class Kind:
    """One everyday kind: how the file is written, what it must be, and
    its reference decode."""

    def __init__(self, name, file_name, write, check, reference, lossy=False, keeps=False, portrait=False):
        self.name, self.file_name = name, file_name
        self.write, self.check, self.reference = write, check, reference
        self.lossy, self.keeps, self.portrait = lossy, keeps, portrait


# ImageMagick marks its PNGs' sRGB as gAMA 0.45455 and sRGB's cHRM, which
# the program takes as sRGB; cjxl would carry them over as a pure 2.2 curve,
# so the PNG a JPEG XL is made from goes without them (these kinds are about
# pixels).
PNG_UNTAGGED = ("-define", "png:exclude-chunk=gAMA,cHRM")


def convert_to(*options, coder=""):
    """`convert` from the picture with the options, into the file (coder:
    ImageMagick's prefix for a kind of its format, as "PNG8:")."""
    def write(test, path):
        run("convert", test.source_ppm, *options, coder + path)
    return write


def convert16_to(*options, coder=""):
    def write(test, path):
        run("convert", test.source_ppm16, *options, coder + path)
    return write


def pillow_exif_jpeg(test, path):
    # A camera's picture: stored as the sensor read it, with EXIF
    # orientation 6 (turn a quarter clockwise to show).
    script = ("import sys\nfrom PIL import Image\nimage = Image.open(sys.argv[1])\nexif = Image.Exif()\n"
              "exif[0x0112] = 6\nimage.save(sys.argv[2], quality=90, exif=exif)\n")
    run(PILLOW_PYTHON, "-c", script, test.source_ppm, path)


def cjxl_lossless(test, path):
    png = path + ".png"
    run("convert", test.source_ppm, *PNG_UNTAGGED, "PNG24:" + png)
    run("cjxl", "-d", "0", png, path)


def copy_ppm(test, path):
    with open(test.source_ppm, "rb") as f, open(path, "wb") as out:
        out.write(f.read())


def expect(condition, what):
    if not condition:
        raise AssertionError(f"the fixture is not {what}")


KINDS = [
    Kind("8-bit PNG", "photo8.png", convert_to(coder="PNG24:"),
         lambda d, p: expect(png_header(d)[:2] == (8, 2), "8-bit RGB"), decoded, keeps=True),
    Kind("16-bit PNG", "photo16.png", convert16_to(coder="PNG48:"),
         lambda d, p: expect(png_header(d)[:2] == (16, 2), "16-bit RGB"), decoded_16_rounded),
    Kind("palette PNG", "palette.png", convert_to(coder="PNG8:"),
         lambda d, p: expect(png_header(d)[1] == 3, "palette"), decoded),
    Kind("gray PNG", "gray.png", convert_to("-colorspace", "Gray", "-depth", "8"),
         lambda d, p: expect(png_header(d)[:2] == (8, 0), "8-bit gray"), decoded),
    Kind("baseline JPEG", "baseline.jpg", convert_to("-quality", "90"),
         lambda d, p: expect(jpeg_frame(d) == (0xC0, 3), "baseline YCbCr"), decoded_jpeg, lossy=True),
    Kind("progressive JPEG", "progressive.jpg", convert_to("-quality", "90", "-interlace", "Plane"),
         lambda d, p: expect(jpeg_frame(d) == (0xC2, 3), "progressive YCbCr"), decoded_jpeg, lossy=True),
    Kind("gray JPEG", "gray.jpg", convert_to("-quality", "90", "-colorspace", "Gray"),
         lambda d, p: expect(jpeg_frame(d) == (0xC0, 1), "baseline gray"), decoded_jpeg, lossy=True),
    Kind("EXIF-turned JPEG", "camera.jpg", pillow_exif_jpeg,
         lambda d, p: expect(identify(p, "%[orientation]") == "RightTop" and jpeg_frame(d)[0] == 0xC0,
                             "a baseline JPEG with EXIF orientation 6"),
         lambda p: turned_quarter_clockwise(decoded_jpeg(p)), lossy=True, portrait=True),
    Kind("LZW TIFF", "scan.tif", convert_to("-compress", "LZW"),
         lambda d, p: expect(identify(p, "%C %z") == "LZW 8", "8-bit LZW"), decoded, keeps=True),
    Kind("16-bit TIFF", "scan16.tif", convert16_to("-depth", "16"),
         lambda d, p: expect(identify(p, "%z") == "16", "16-bit"), decoded_16_rounded),
    Kind("lossless WebP", "lossless.webp", convert_to("-define", "webp:lossless=true"),
         lambda d, p: expect(riff_first_chunk(d) == b"VP8L", "VP8L"), decoded, keeps=True),
    Kind("lossy WebP", "lossy.webp", convert_to("-quality", "80"),
         lambda d, p: expect(riff_first_chunk(d) == b"VP8 ", "VP8"), decoded, lossy=True),
    Kind("GIF", "web.gif", convert_to(),
         lambda d, p: expect(d[:6] in (b"GIF87a", b"GIF89a"), "a GIF"), decoded),
    Kind("HEIC", "phone.heic", convert_to("-quality", "80"),
         lambda d, p: expect(ftyp_brand(d) == b"heic", "HEIC"), decoded_heif, lossy=True),
    Kind("AVIF", "phone.avif", convert_to("-quality", "80"),
         lambda d, p: expect(ftyp_brand(d) == b"avif", "AVIF"), decoded_heif, lossy=True),
    Kind("lossless JPEG XL", "lossless.jxl", cjxl_lossless,
         lambda d, p: expect(d[:2] == b"\xff\x0a" or d[4:8] == b"JXL ", "JPEG XL"), decoded_jxl, keeps=True),
    Kind("PPM", "photo.ppm", copy_ppm,
         lambda d, p: expect(d[:2] == b"P6", "a binary PPM"), decoded, keeps=True),
]


# Bad files -------------------------------------------------------------------

def flipped_in_the_middle(data, count=16):
    """`count` bytes in the middle of the file inverted."""
    middle = len(data) // 2
    return data[:middle] + bytes(b ^ 0xFF for b in data[middle:middle + count]) + data[middle + count:]


def png_chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def giant_png(good):
    # 200000 x 200000 RGB, valid chunks, a few bytes of data.
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", 200000, 200000, 8, 2, 0, 0, 0))
            + png_chunk(b"IDAT", zlib.compress(b"\0" * 64)) + png_chunk(b"IEND", b""))


def giant_jpeg(good):
    # The file's own frame header announcing 65000 x 65000.
    data = bytearray(good)
    pos = 2
    while True:
        marker, length = data[pos + 1], struct.unpack_from(">H", data, pos + 2)[0]
        if marker == 0xC0:
            struct.pack_into(">HH", data, pos + 5, 65000, 65000)
            return bytes(data)
        pos += 2 + length


def giant_bmp(good):
    return (struct.pack("<2sIHHI", b"BM", 14 + 40 + 16, 0, 0, 54)
            + struct.pack("<IiiHHIIiiII", 40, 200000, 200000, 1, 24, 0, 0, 2835, 2835, 0, 0) + b"\0" * 16)


def giant_pnm(good):
    return b"P6\n200000 200000\n255\n" + b"\0" * 16


def giant_gif(good):
    # The logical screen and the first image both 65535 x 65535.
    data = bytearray(good)
    struct.pack_into("<HH", data, 6, 65535, 65535)
    pos = 13 + (3 << ((data[10] & 7) + 1) if data[10] & 0x80 else 0)
    while data[pos] == 0x21:  # extensions: label, then sub-blocks
        pos += 2
        while data[pos]:
            pos += data[pos] + 1
        pos += 1
    assert data[pos] == 0x2C, "no image descriptor"
    struct.pack_into("<HH", data, pos + 5, 65535, 65535)
    return bytes(data)


def giant_tiff(good):
    # ImageWidth and ImageLength rewritten as LONG 200000.
    data = bytearray(good)
    order = "<" if data[:2] == b"II" else ">"
    ifd = struct.unpack_from(order + "I", data, 4)[0]
    count = struct.unpack_from(order + "H", data, ifd)[0]
    for i in range(count):
        entry = ifd + 2 + 12 * i
        tag = struct.unpack_from(order + "H", data, entry)[0]
        if tag in (256, 257):
            struct.pack_into(order + "HHII", data, entry, tag, 4, 1, 200000)
    return bytes(data)


def giant_webp(good):
    # An animation on a canvas of 65535 x 65535 (libwebp takes no canvas of
    # 2^32 pixels or more, nor a still picture of another size than its
    # canvas), whose first frame is the file's own small picture.
    frame_chunk = good[12:]
    width, height = struct.unpack_from("<HH", frame_chunk, 8 + 6)
    vp8x = b"VP8X" + struct.pack("<I", 10) + bytes((0x02, 0, 0, 0)) + (65535 - 1).to_bytes(3, "little") * 2
    anim = b"ANIM" + struct.pack("<I", 6) + b"\0" * 6
    anmf_body = (b"\0" * 6 + ((width & 0x3FFF) - 1).to_bytes(3, "little")
                 + ((height & 0x3FFF) - 1).to_bytes(3, "little") + (100).to_bytes(3, "little") + b"\0" + frame_chunk)
    anmf = b"ANMF" + struct.pack("<I", len(anmf_body)) + anmf_body + b"\0" * (len(anmf_body) & 1)
    body = b"WEBP" + vp8x + anim + anmf
    return b"RIFF" + struct.pack("<I", len(body)) + body


def giant_heif(good):
    # The primary picture's ispe property announcing 60000 x 60000.
    data = bytearray(good)
    pos = data.find(b"ispe")
    assert pos > 0, "no ispe"
    struct.pack_into(">II", data, pos + 8, 60000, 60000)
    return bytes(data)


def giant_jxl(good):
    # A bare codestream: a size header of 2^30 x 2^30 (the widest field)
    # and default metadata, then a few bytes of nothing.
    bits = [0]  # not small
    def field(value, count):
        bits.extend((value >> i) & 1 for i in range(count))
    field(3, 2), field(2**30 - 1, 30)  # height: selector 3, 30 bits of height - 1
    field(0, 3)  # no ratio: the width follows
    field(3, 2), field(2**30 - 1, 30)
    field(1, 1)  # metadata all default
    bits += [0] * (-len(bits) % 8)
    body = bytes(sum(bits[i + j] << j for j in range(8)) for i in range(0, len(bits), 8))
    return b"\xff\x0a" + body + b"\0" * 32


def write_bmp(test, path):
    bmp.write_bmp24(path, test.noisy)


def write_pnm(test, path):
    with open(path, "wb") as f:
        f.write(ppm_bytes(test.noisy))


def noisy_convert(*options, coder=""):
    def write(test, path):
        run("convert", test.noisy_ppm, *options, coder + path)
    return write


def noisy_cjxl(test, path):
    png = path + ".png"
    run("convert", test.noisy_ppm, *PNG_UNTAGGED, "PNG24:" + png)
    run("cjxl", "-d", "0", png, path)


class BadFormat:
    """A format's bad files: a good file written as a person has one
    (`write`), a giant forged from it (`forge`); the decoder that is the
    reference for what a picture shown of a damaged or cut file must be, and
    whether the file stores its rows bottom first (a cut keeps the bottom)."""

    def __init__(self, name, suffix, write, forge, reference=None, lossy=False, bottom_up=False):
        self.name, self.suffix, self.write, self.forge = name, suffix, write, forge
        self.reference = reference or decoded
        self.lossy, self.bottom_up = lossy, bottom_up


BAD_FORMATS = [
    BadFormat("BMP", "bmp", write_bmp, giant_bmp, bottom_up=True),
    BadFormat("PNG", "png", noisy_convert(coder="PNG24:"), giant_png),
    BadFormat("JPEG", "jpg", noisy_convert("-quality", "90"), giant_jpeg, reference=decoded_jpeg, lossy=True),
    BadFormat("PNM", "ppm", write_pnm, giant_pnm),
    BadFormat("GIF", "gif", noisy_convert(), giant_gif),
    BadFormat("TIFF", "tif", noisy_convert("-compress", "LZW"), giant_tiff),
    BadFormat("WebP", "webp", noisy_convert("-quality", "80"), giant_webp, lossy=True),
    BadFormat("HEIF", "heic", noisy_convert("-quality", "80"), giant_heif, reference=decoded_heif, lossy=True),
    BadFormat("AVIF", "avif", noisy_convert("-quality", "80"), giant_heif, reference=decoded_heif, lossy=True),
    BadFormat("JPEG XL", "jxl", noisy_cjxl, giant_jxl, reference=decoded_jxl),
]

# Cut files whose decoder gives no row, shown as a black picture with no
# box (webp_decoder.cpp keeps a frame cut before its first row; jxl_decoder.cpp
# one cut before its first group).
# The reasons an open gives, in the program's words (graphics/exceptions.cpp),
# after "PATH: ". A format's name, where a reason has one, must be the file's.
REASONS = [
    r"Stream read error",
    r"Bitmap image is not valid",
    r"Unsupported bitmap .+",
    r"Bitmap (dimensions|colour masks) are not valid",
    r"Embedded (JPEG|PNG) stream is not valid: .+",
    r"The file is not a picture in any format the program reads",
    r"The (?P<format>.+?) picture is damaged: .+",
    r"The program does not read this kind of (?P<format>.+?) picture: .+",
    r"The picture is too large: .+",
    r"Not enough memory for .+",
]
# A line a library prints where a check fails: "./lib/jxl/decode.cc:1972: ...".
LIBRARY_TRACE = re.compile(r"\S+\.(c|cc|cpp|h):\d+: ")
# A giant refused by the budget names its size.
GIANT_REASONS = [r"Not enough memory for a picture of (?P<size>\d+ x \d+) pixels: it needs .+, .+ available",
                 r"The picture is too large: .+"]


def named_reason(text, path):
    """The reason of a box's text "PATH: REASON", with the full stop the
    program adds after a letter or digit (never after a quote or a
    parenthesis) taken off; None when the text does not name the file or
    ends otherwise."""
    if not text.startswith(path + ": "):
        return None
    reason = text[len(path) + 2:]
    if reason.endswith("."):
        reason = reason[:-1]
        return reason if reason[-1] > "." else None
    return reason if reason[-1] < "." else None


def peak_bytes(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmHWM")


class EverydayPicturesTest(harness.ProgramTest):
    """One X server for every case (each case one run of the program)."""

    outcomes = []  # (case, what it gave, peak bytes, max difference): printed at the end

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="graypeel-e2e-")
        cls.x = harness.XServer(cls.tmp.name)
        test_accessibility.start_session_bus(cls.x)
        cls.dir = cls.tmp.name
        picture = everyday_picture()
        cls.picture = picture
        cls.source_ppm = os.path.join(cls.dir, "source.ppm")
        with open(cls.source_ppm, "wb") as f:
            f.write(ppm_bytes(picture))
        cls.source_ppm16 = os.path.join(cls.dir, "source16.ppm")
        with open(cls.source_ppm16, "wb") as f:
            f.write(everyday_ppm16())
        cls.noisy = noisy_picture()
        cls.noisy_ppm = os.path.join(cls.dir, "noisy.ppm")
        with open(cls.noisy_ppm, "wb") as f:
            f.write(ppm_bytes(cls.noisy))

    @classmethod
    def tearDownClass(cls):
        cls.x.close()
        cls.tmp.cleanup()
        if cls.outcomes:
            print("\ncase | outcome | peak (VmHWM) | max difference", file=sys.stderr)
            for row in cls.outcomes:
                print(" | ".join(str(c) for c in row), file=sys.stderr)

    def setUp(self):
        pass  # the class's X server

    @contextlib.contextmanager
    def running(self, path):
        """`graypeel PATH`; ended at the case's end whatever happened, so that
        a failed case leaves no window over the next one's."""
        program = self.program = harness.Program(self.x, self.binary, [path])
        try:
            yield program
        finally:
            harness.terminate(program.proc)
            # Gone from the screen too: no case reads another's pixels.
            harness.wait_for(lambda: not self.x.is_viewable(program.main), "the main window to go")

    def read_view(self, shot, left, top, width, height):
        return harness.Picture(width, height, b"".join(shot.row(left, top + y, width) for y in range(height)))

    def box_text(self, program, box):
        """The error box's text as a screen reader reads it."""
        reader = [test_accessibility.READER_PYTHON, test_accessibility.READER, str(program.pid)]

        def label():
            result = self.x.run(*reader, check=False)
            if result.returncode != 0:
                raise AssertionError("reading the AT-SPI tree failed: " + result.stderr.decode(errors="replace"))
            tree = json.loads(result.stdout)
            alerts = test_accessibility.nodes(tree, "alert", "graypeel")
            if len(alerts) != 1:
                return None
            labels = [n for n in test_accessibility.children(tree, alerts[0]) if n["role"] == "label" and n["name"]]
            return labels[0]["name"] if len(labels) == 1 else None

        return harness.wait_for(label, "the error box's text through AT-SPI", timeout=test_accessibility.TREE_TIMEOUT,
                                interval=0.1)

    def close(self, program):
        self.assertTrue(program.alive(), "the program ended")
        self.assertEqual(program.close_main_window(), 0, program.log())

    # The everyday kinds -------------------------------------------------------

    def test_each_everyday_kind_shows_as_its_decoder_gives_it(self):
        for kind in KINDS:
            with self.subTest(kind.name):
                path = os.path.join(self.dir, kind.file_name)
                kind.write(self, path)
                with open(path, "rb") as f:
                    kind.check(f.read(), path)
                reference = kind.reference(path)
                want = (self.picture.height, self.picture.width) if kind.portrait else \
                    (self.picture.width, self.picture.height)
                self.assertEqual((reference.width, reference.height), want, "the reference decode's size")
                if kind.keeps:
                    self.assertEqual(reference.rgb, self.picture.rgb, "a lossless file keeps the picture")
                if kind.name.startswith("16-bit"):
                    # ImageMagick's own 8-bit rounding, beside the program's rule.
                    self.outcomes.append((kind.name, "ImageMagick's own 8-bit decode against the rule", "",
                                          max_difference(reference, decoded(path))))
                tolerance = LOSSY_LEVELS if kind.lossy else 0
                with self.running(path) as program:
                    difference = self.wait_shown(program, reference, tolerance, kind.name)
                    self.outcomes.append((kind.name, f"{reference.width} x {reference.height} shown",
                                          f"{peak_bytes(program.pid) >> 20} MB", difference))
                    self.close(program)

    def wait_shown(self, program, reference, tolerance, what):
        """Waits until the source view shows `reference` within `tolerance`
        levels and the result view exactly the gray of what the source view
        shows; returns the largest difference seen then."""
        left, top = program.source_view()
        gray_left, gray_top = program.result_view(reference.width)
        last = [None]

        def shown():
            if program.windows("^graypeel$"):
                raise AssertionError(f"an error box came up for the {what}")
            shot = self.x.screenshot()
            got = self.read_view(shot, left, top, reference.width, reference.height)
            difference = max_difference(got, reference)
            if difference > tolerance:
                last[0] = f"the source view differs by up to {difference} levels"
                return None
            last[0] = shot.mismatch(got.gray(), gray_left, gray_top)
            return None if last[0] else (difference,)

        try:
            return harness.wait_for(shown, f"the {what} in both views")[0]
        except AssertionError as error:
            raise AssertionError(f"{error}: {last[0]}") from None

    # Bad files ----------------------------------------------------------------

    def test_bad_files_of_every_format_leave_a_box_or_a_picture(self):
        self.bad_cases()

    def bad_cases(self):
        """Runs the program on each bad file of every format, a subtest each."""
        baseline = self.small_open_peak()
        for bad in BAD_FORMATS:
            good_path = os.path.join(self.dir, f"good.{bad.suffix}")
            bad.write(self, good_path)
            with open(good_path, "rb") as f:
                good = f.read()
            good_picture = bad.reference(good_path)
            for damage, data in (("damaged", flipped_in_the_middle(good)), ("cut at half", good[: len(good) // 2]),
                                 ("cut at a tenth", good[: len(good) // 10]), ("giant header", bad.forge(good))):
                with self.subTest(f"{bad.name} {damage}"):
                    path = os.path.join(self.dir, f"{damage.replace(' ', '-')}.{bad.suffix}")
                    with open(path, "wb") as f:
                        f.write(data)
                    with self.running(path) as program:
                        self.bad_file(program, path, bad, damage, good_picture, baseline)

    _small_open_peak = None

    def small_open_peak(self):
        """The peak of a small picture's open, for what a refused giant may
        hold (measured once)."""
        cls = EverydayPicturesTest
        if cls._small_open_peak is None:
            path = os.path.join(self.dir, "small.bmp")
            write_bmp(self, path)
            with self.running(path) as program:
                self.wait_shown(program, self.noisy, 0, "small BMP")
                cls._small_open_peak = peak_bytes(program.pid)
                self.outcomes.append(("small BMP (baseline)", "shown", f"{cls._small_open_peak >> 20} MB", 0))
                self.close(program)
        return cls._small_open_peak

    def wait_box_or_picture(self, program, width, height, what, picture_allowed):
        """("box", its window), or ("picture", the source view read back) once
        a picture of width x height shows in it with its exact gray beside."""
        left, top = program.source_view()
        cx, cy = program.client_origin()

        def outcome():
            boxes = program.windows("^graypeel$")
            if boxes:
                return "box", boxes[0]
            if not picture_allowed:
                return None
            shot = self.x.screenshot()
            background = shot.pixel(cx + 8, cy + harness.VIEW_TOP + 4)  # left of the view: the window's own
            got = self.read_view(shot, left, top, width, height)
            painted = sum(got.rgb[i:i + 3] != bytes(background) for i in range(0, len(got.rgb), 3))
            if painted < width * height // 4 or shot.mismatch(got.gray(), *program.result_view(width)):
                return None
            return "picture", got

        found = harness.wait_for(outcome, f"an error box or a picture for the {what}")
        if found[0] == "picture":
            # Once the open is done: no box may follow, and the picture stays.
            program.wait_idle()
            found = outcome()
            if found is None or found[0] != "picture":
                raise AssertionError(f"the picture of the {what} was followed by {found and found[0]}")
        return found

    def bad_file(self, program, path, bad, damage, good_picture, baseline):
        what = f"{bad.name} file {damage}"
        width, height = good_picture.width, good_picture.height
        tolerance = LOSSY_LEVELS if bad.lossy else 0
        outcome, detail = self.wait_box_or_picture(program, width, height, what, damage != "giant header")
        note = ""
        if outcome == "picture":
            got = detail
            if damage == "damaged":
                # Only where the format cannot tell: its own decoder takes the
                # file, and the program shows what it gives.
                try:
                    reference = bad.reference(path)
                except AssertionError as refused:
                    self.fail(f"a picture of the {what}, which its format's own decoder refuses: {refused}")
                difference = max_difference(got, reference)
                self.assertLessEqual(difference, tolerance, f"the picture of the {what} against its decoder's")
                note = f"as its decoder gives it (max difference {difference})"
            else:
                # The rows the file holds show as in the whole file (a half
                # holds at least a quarter's); a decoder that gives none
                # gives a box instead.
                kept = rows_kept(got, good_picture, tolerance, bad.bottom_up)
                self.assertGreaterEqual(kept, height // 4 if damage == "cut at half" else 1,
                                        f"rows of the {what} shown as in the whole file")
                note = f"{kept} of {height} rows as in the whole file"
        peak = peak_bytes(program.pid)
        self.assertLessEqual(peak, PEAK_LIMIT, f"peak resident memory for the {what}")
        if outcome == "box":
            text = self.box_text(program, detail)
            # By content every box names the file, a BMP's "Stream read
            # error" too.
            reason = named_reason(text, path)
            self.assertIsNotNone(reason, f"{text!r}: does not name the file")
            matches = [re.fullmatch(r, reason) for r in (GIANT_REASONS if damage == "giant header" else REASONS)]
            match = next((m for m in matches if m), None)
            self.assertIsNotNone(match, f"{text!r}: not a reason in the program's words")
            if match.groupdict().get("format"):
                self.assertEqual(match.group("format"), bad.name, text)
            if damage == "giant header":
                self.assertLessEqual(peak, baseline + GIANT_SLACK, "a refused giant holds no more than a small open")
            note = reason
            program.press_enter(detail)
        # No library writes to the terminal (libjxl's failure traces among
        # them): no line of a source file and its line number in the log.
        traces = [line for line in program.log().splitlines() if LIBRARY_TRACE.match(line)]
        self.assertEqual(traces, [], f"the program's output for the {what}")
        self.outcomes.append((what, f"{outcome}: {note}", f"{peak >> 20} MB", ""))
        self.close(program)


def rows_kept(shown, whole, tolerance, bottom_up):
    """How many rows from the file's start (the top, or the bottom of a
    bottom-up file) show within `tolerance` of the whole file's."""
    rows = range(whole.height - 1, -1, -1) if bottom_up else range(whole.height)
    kept = 0
    for y in rows:
        if max(abs(p - q) for p, q in zip(shown.row(y), whole.row(y))) > tolerance:
            break
        kept += 1
    return kept


if __name__ == "__main__":
    harness.main()
