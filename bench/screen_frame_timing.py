"""What a screen profile adds to a frame as a user meets it: from a key to
the changed patch on the screen, under Xvfb + openbox with the real binary
(tests/e2e/harness.py), at best fit, 100 %, 50 %, 12.5 % and 200 %.

Three conditions, each on an X server of its own, taken in turn round by
round (the order rotated each round; a fresh program each round, so that
only one holds the picture at a time):
  (a) untagged   a 64 MP photo-like BMP, no profile on the screen
  (b) p3         the same pixels in a BMP V5 with an embedded Display P3
                 profile, no profile on the screen
  (c) p3+screen  that BMP, the screen's profile (Adobe RGB primaries,
                 gamma 1.8) set on the root window (`_ICC_PROFILE`) first
At each zoom: Ctrl+= and Ctrl+- (a step in and back), Page Down and Page Up
(not at best fit, which does not scroll); each key pressed through XTEST,
timed until a read of a row (zoom) or a column (scroll) of the screen
differs from before the key. Each zoom's first step in and back in a round
is untimed (the levels it needs are built then). Medians and ratios to (a)
are printed. Figures to read, not a test. A program holds about 1.1 GB:

  python3 bench/screen_frame_timing.py --binary build/dev/graypeel \\
      --icc-picture build/dev/tests/e2e/e2e_icc_picture [--rounds 8] [--reps 2]
"""

import argparse
import math
import os
import random
import statistics
import subprocess
import struct
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402

CTRL = 0xFFE3
KEY_0, KEY_1, KEY_EQUAL, KEY_MINUS = 0x30, 0x31, 0x3D, 0x2D
PAGE_UP, PAGE_DOWN = 0xFF55, 0xFF56
POLL = 0.0005  # seconds between reads of the screen

# Each zoom: how to reach it from 100 % (Ctrl+1 first), and whether it scrolls.
ZOOMS = (("best fit", [(CTRL, KEY_0)], False),
         ("100 %", [], True),
         ("50 %", [(CTRL, KEY_MINUS)] * 3, True),
         ("12.5 %", [(CTRL, KEY_MINUS)] * 9, True),
         ("200 %", [(CTRL, KEY_EQUAL)] * 3, True))
KEYS = (("Ctrl+=", (CTRL, KEY_EQUAL), "row"), ("Ctrl+-", (CTRL, KEY_MINUS), "row"),
        ("Page Down", (PAGE_DOWN,), "column"), ("Page Up", (PAGE_UP,), "column"))
CONDITIONS = ("untagged", "p3", "p3+screen")


def photo_rows(width, height, seed=40):
    """row(y): r, g, b bytes that look like a photograph to a converter:
    smooth tones a channel, each ramp with its own phase, under a few levels
    of noise, lifted by a slow wave down the picture."""
    rng = random.Random(seed)
    textures = []
    for t in range(24):
        rgb = bytearray(3 * width)
        for c in range(3):
            phase = rng.random() * 6.28
            rgb[c::3] = bytes(int(90 + 60 * math.sin(phase + 5.0 * x / width)) + rng.randrange(8)
                              for x in range(width))
        textures.append(bytes(rgb))
    lifts = [bytes(min(255, max(0, v + d)) for v in range(256)) for d in range(-40, 41, 4)]
    chosen = [rng.randrange(len(textures)) for _ in range(height)]
    return lambda y: textures[chosen[y]].translate(lifts[int(10 + 10 * math.sin(9.0 * y / height))])


def write_bmps(untagged, tagged, width, height, profile):
    """The same pixels twice: a plain 24-bit BMP, and a BMP V5 whose embedded
    profile (after the pixels) is `profile`."""
    stride = (width * 3 + 3) // 4 * 4
    size = stride * height
    plain = open(untagged, "wb")
    v5 = open(tagged, "wb")
    with plain, v5:
        plain.write(struct.pack("<2sIHHI", b"BM", 54 + size, 0, 0, 54))
        plain.write(struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, size, 2835, 2835, 0, 0))
        offset = 14 + 124
        v5.write(struct.pack("<2sIHHI", b"BM", offset + size + len(profile), 0, 0, offset))
        v5.write(struct.pack("<IiiHHIIiiII", 124, width, height, 1, 24, 0, size, 2835, 2835, 0, 0))
        v5.write(struct.pack("<4I", 0, 0, 0, 0))  # masks (none at 24 bits)
        v5.write(struct.pack("<I", 0x4D424544))  # 'MBED': an embedded profile
        v5.write(b"\0" * 48)  # endpoints and gammas, unused
        # intent (perceptual), the profile's offset from the info header, its size
        v5.write(struct.pack("<IIII", 4, 124 + size, len(profile), 0))
        row = photo_rows(width, height)
        pad = b"\0" * (stride - 3 * width)
        for y in reversed(range(height)):
            rgb = row(y)
            bgr = bytearray(len(rgb))
            bgr[0::3], bgr[1::3], bgr[2::3] = rgb[2::3], rgb[1::3], rgb[0::3]
            bgr += pad
            plain.write(bgr)
            v5.write(bgr)
        v5.write(profile)


class Condition:
    """An X server, with the screen's profile when given, for one picture."""

    def __init__(self, name, workdir, binary, picture, screen_profile):
        self.name = name
        self.binary, self.picture = binary, picture
        self.x = harness.XServer(workdir)
        self.probe = self.x.connection()
        if screen_profile:
            self.probe.set_property(self.probe.root, "_ICC_PROFILE", "CARDINAL", screen_profile)
        self.program = None
        self.times = {}

    def start(self):
        self.program = harness.Program(self.x, self.binary, (self.picture,))
        self.program.wait_idle(quiet=0.5, timeout=300)
        self.activate()

    def stop(self):
        if self.program.close_main_window() != 0:
            raise AssertionError(f"{self.name}: the program failed: {self.program.log()}")

    def activate(self):
        self.x.xdotool("windowactivate", "--sync", self.program.main)

    def keys(self, *presses):
        """Untimed keys, each waited out."""
        for keys in presses:
            self.probe.press_keys(*keys)
            self.program.wait_idle(quiet=0.3, timeout=300)

    def spot(self, kind):
        cx, cy = self.program.client_origin()
        sx, sy = self.program.source_view()
        if kind == "row":
            return (sx, sy + 3, harness.SCREEN_SIZE[0] - sx, 1)
        return (cx + 300, cy + 10, 1, 500)

    def timed(self, zoom, key, keys, kind, keep=True):
        spot = self.spot(kind)
        before = self.probe.patch(*spot).rgb
        pressed = self.probe.press_keys(*keys)
        seen = harness.wait_for(lambda: self.probe.patch(*spot).rgb != before and time.monotonic(),
                                f"{self.name}: {key} at {zoom}", timeout=30, interval=POLL)
        if keep:
            self.times.setdefault((zoom, key), []).append((seen - pressed) * 1000)
        self.program.wait_idle(quiet=0.2, timeout=120)

    def close(self):
        self.x.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", required=True)
    parser.add_argument("--icc-picture", required=True, help="tests' e2e_icc_picture (writes the profiles)")
    parser.add_argument("--rounds", type=int, default=8, help="fresh programs a condition")
    parser.add_argument("--reps", type=int, default=2, help="timed keys of each kind a zoom and round")
    parser.add_argument("--size", type=int, nargs=2, default=(8000, 8000))
    parser.add_argument("--pictures", help="a folder to keep the two pictures in between runs")
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)

    tmp = tempfile.TemporaryDirectory(prefix="graypeel-screenframe-")
    folder = args.pictures or tmp.name
    os.makedirs(folder, exist_ok=True)
    profiles = {}
    for space in ("p3", "adobe18"):
        out = os.path.join(tmp.name, space + ".icc")
        subprocess.run([args.icc_picture, "profile", space, out], check=True)
        with open(out, "rb") as f:
            profiles[space] = f.read()
    width, height = args.size
    untagged = os.path.join(folder, f"photo-{width}x{height}.bmp")
    tagged = os.path.join(folder, f"photo-{width}x{height}-p3.bmp")
    if not (os.path.exists(untagged) and os.path.exists(tagged)):
        started = time.monotonic()
        write_bmps(untagged, tagged, width, height, profiles["p3"])
        print(f"pictures written in {time.monotonic() - started:.0f} s", flush=True)

    conditions = []
    try:
        for name, picture, screen in zip(CONDITIONS, (untagged, tagged, tagged), (None, None, profiles["adobe18"])):
            workdir = os.path.join(tmp.name, name.replace("+", "-"))
            os.makedirs(workdir)
            conditions.append(Condition(name, workdir, binary, picture, screen))
        for rnd in range(args.rounds):
            turn = conditions[rnd % 3:] + conditions[:rnd % 3]
            for c in turn:
                c.start()
                if rnd == 0:
                    check_colours(c)
                measure(c, args.reps)
                c.stop()
            print(f"round {rnd + 1} of {args.rounds} done, {time.strftime('%H:%M:%S')}", flush=True)
        print("colours at best fit, first 40 pixels of each view's row 5 (the same in every round):")
        a, b, s = (SHOTS[n] for n in CONDITIONS)
        print(f"  source view: p3 differs from untagged: {a[0] != b[0]}, p3+screen from p3: {b[0] != s[0]}")
        print(f"  gray view: p3 the same as untagged: {a[1] == b[1]}, p3+screen differs from p3: {b[1] != s[1]}")
        report(conditions, args.rounds * args.reps)
    finally:
        for c in conditions:
            c.close()
        tmp.cleanup()


def measure(c, reps):
    for zoom, reach, scrolls in ZOOMS:
        c.keys((CTRL, KEY_1), *reach)
        keys = [k for k in KEYS if scrolls or k[2] == "row"]
        for rep in range(-1, reps):
            for key, presses, kind in keys:
                c.timed(zoom, key, presses, kind, keep=rep >= 0)
            if zoom == "best fit":
                c.keys((CTRL, KEY_0))  # a step in and out may end beside the fit


SHOTS = {}


def check_colours(c):
    """What the condition shows at best fit: a patch of each view."""
    c.keys((CTRL, KEY_0))
    sx, sy = c.program.source_view()
    cx, cy = c.program.client_origin()
    background = c.probe.patch(cx + 5, cy + 5, 1, 1).pixel(0, 0)
    row = c.probe.patch(sx, sy + 5, harness.SCREEN_SIZE[0] - sx, 1)
    n = 0
    while n < row.width and row.pixel(n, 0) != background:
        n += 1
    SHOTS[c.name] = (c.probe.patch(sx + 5, sy + 5, 40, 1).rgb, c.probe.patch(sx + n + 15, sy + 5, 40, 1).rgb)


def report(conditions, rounds):
    base = conditions[0].times
    print(f"\nkey to the changed patch on the screen, ms, median of {rounds} (min..max); ratio to untagged")
    print(f"{'zoom':10s} {'key':10s} " + " ".join(f"{c.name:>24s}" for c in conditions))
    for zoom, _, _ in ZOOMS:
        for key, _, _ in KEYS:
            if (zoom, key) not in base:
                continue
            cells = []
            a = statistics.median(base[(zoom, key)])
            for c in conditions:
                t = sorted(c.times[(zoom, key)])
                m = statistics.median(t)
                cells.append(f"{m:6.1f} ({t[0]:.1f}..{t[-1]:.1f}) {m / a:4.2f}")
            print(f"{zoom:10s} {key:10s} " + " ".join(f"{cell:>24s}" for cell in cells))
    for c in conditions:
        every = [v for t in c.times.values() for v in t]
        print(f"all keys, {c.name}: median {statistics.median(every):.1f} ms of {len(every)}")


if __name__ == "__main__":
    main()
