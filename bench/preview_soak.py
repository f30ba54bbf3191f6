#!/usr/bin/python3
"""A long look at one picture, with tear-offs closed again: the real program
under Xvfb + openbox on a 3 MP picture, ROUNDS rounds (12 by default) of
best fit (Ctrl+0), three zoom steps in (Ctrl+=), 100 % (Ctrl+1), the next
gray method (Alt+A and its letter), a tear-off (Ctrl+T) and the preview
closed again (Alt+F4), each key once the program has gone idle. Prints the
program's resident memory (VmRSS) after each round and how far the rounds
after the first two went above the second; exits 1 past 20 MB
(docs/performance.md). With --no-tear-offs the rounds leave out the
tear-off and the close, for comparison:

  bench/preview_soak.py build/dev/graypeel [ROUNDS] [--no-tear-offs]
"""
import os
import re
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import bmp  # noqa: E402
import harness  # noqa: E402

WIDTH, HEIGHT = 2000, 1500  # 3 MP
# The "Algorithm" menu's items in order, by their names and mnemonics.
METHODS = [("Gray color", "g"), ("Luma (BT.709)", "u"), ("Luminance (linear light)", "m"),
           ("Lightness (HSL)", "i"), ("Average", "a"), ("Value (HSV)", "v"), ("CIE lightness (L*)", "c")]
FIRST_ROUNDS = 2  # rounds that may still grow (caches, the first levels, the snapshot)
BOUND_MB = 20


def resident_mb(pid):
    with open(f"/proc/{pid}/status") as status:
        kb = int(re.search(r"^VmRSS:\s+(\d+) kB", status.read(), re.M).group(1))
    return kb / 1024


_RED = bytes(x * 255 // WIDTH for x in range(WIDTH))
_BLUE = bytes(i & 255 for i in range(WIDTH + HEIGHT))


def row(y):
    """Colour ramps that differ in every channel, so every method's gray differs."""
    rgb = bytearray(3 * WIDTH)
    rgb[0::3] = _RED
    rgb[1::3] = bytes((y * 255 // HEIGHT,)) * WIDTH
    rgb[2::3] = _BLUE[y:y + WIDTH]
    return bytes(rgb)


def main():
    args = [a for a in sys.argv[1:] if a != "--no-tear-offs"]
    tear_offs = len(args) == len(sys.argv) - 1
    binary = os.path.abspath(args[0])
    rounds = int(args[1]) if len(args) > 1 else 12
    with tempfile.TemporaryDirectory(prefix="graypeel-soak-") as workdir:
        picture = os.path.join(workdir, "soak.bmp")
        bmp.write_bmp24_rows(picture, WIDTH, HEIGHT, row)
        x = harness.XServer(workdir)
        try:
            program = harness.Program(x, binary, [picture])
            program.wait_idle(quiet=0.5, timeout=120)

            def activate(window):
                x.xdotool("windowactivate", "--sync", window)
                harness.wait_for(lambda: x.xdotool("getactivewindow").strip() == str(window),
                                 "the window to be active")

            def keys(*names):
                for name in names:
                    x.key(name)
                    program.wait_idle(quiet=0.3)

            start = resident_mb(program.pid)
            print(f"after the open: {start:.1f} MB")
            figures = []
            for n in range(1, rounds + 1):
                activate(program.main)
                keys("ctrl+0", "ctrl+equal", "ctrl+equal", "ctrl+equal", "ctrl+1")
                name, letter = METHODS[n % len(METHODS)]
                before = set(x.search(pid=program.pid))
                x.key("alt+a")
                harness.wait_for(lambda: [w for w in x.search(pid=program.pid) if w not in before],
                                 'the "Algorithm" drop-down menu')
                keys(letter)
                if tear_offs:
                    caption = "^" + re.escape(f" Algorithm: {name} ") + "$"
                    torn = program.windows(caption)
                    activate(program.main)
                    keys("ctrl+t")
                    preview = program.find_window(caption, what=f"the preview of {name}", exclude=torn)
                    program.wait_idle(quiet=0.3)
                    activate(preview)
                    x.key("alt+F4")
                    program.wait_gone(preview, "the preview")
                program.wait_idle(quiet=0.5)
                figures.append(resident_mb(program.pid))
                print(f"round {n:2}: {figures[-1]:7.1f} MB ({figures[-1] - (figures[-2] if n > 1 else start):+.1f})",
                      flush=True)
            base = figures[FIRST_ROUNDS - 1]
            growth = max(figures[FIRST_ROUNDS:]) - base
            print(f"rounds {FIRST_ROUNDS + 1}-{rounds}: at most {growth:+.1f} MB above round {FIRST_ROUNDS} "
                  f"({base:.1f} MB); {figures[-1] - figures[0]:+.1f} MB from round 1 to round {rounds}")
            if program.close_main_window() != 0:
                print("the program did not end with 0: " + program.log())
                return 1
            return 0 if growth <= BOUND_MB else 1
        finally:
            x.close()


if __name__ == "__main__":
    sys.exit(main())
