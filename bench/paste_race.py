#!/usr/bin/python3
"""Pastes at once right after Ctrl+C on a 64 MP photo-like picture, with one
reader killed: the real program under Xvfb + openbox, ROUNDS times
`xdotool key ctrl+c` to its main window, then two `xclip -selection
clipboard -t image/png -o` started together, one of them killed at a random
moment in its first second. The other's paste is decoded with Pillow and
compared with the picture's gray levels; its time is taken around the xclip
process (the whole process) and from the key. Prints a line a round and the
medians; exits 1 when a paste was not the exact picture (or none came in
10 s). Needs Pillow (Debian's python3-pil) and about 2 GB of memory:

  flock /tmp/bigmem.lock bench/paste_race.py build/dev/graypeel [ROUNDS] [SEED]
"""
import io
import os
import random
import statistics
import sys
import tempfile
import threading
import time

from PIL import Image, ImageChops

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402

SIZE = 8000  # 8000 x 8000: 64 MP


def photo_like(size, seed):
    """Gray levels that compress as a photograph does: smooth tones (a small
    random picture blown up) under sensor-like noise of a few levels."""
    rng = random.Random(seed)
    tones = Image.frombytes("L", (12, 12), bytes(rng.randrange(40, 216) for _ in range(144)))
    tones = tones.resize((size, size), Image.BICUBIC)
    ramp = Image.linear_gradient("L").resize((size, size), Image.BILINEAR)
    smooth = Image.blend(tones, ramp, 0.3)
    return ImageChops.add(smooth, Image.effect_noise((size, size), 3), 1.0, -128)


def main():
    binary = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    with tempfile.TemporaryDirectory(prefix="graypeel-paste-race-") as workdir:
        gray = photo_like(SIZE, seed)
        levels = gray.tobytes()
        picture = os.path.join(workdir, "photo.bmp")
        Image.merge("RGB", (gray, gray, gray)).save(picture)  # r = g = b: the level is the value
        x = harness.XServer(workdir)
        try:
            program = harness.Program(x, binary, [picture])
            program.wait_idle(quiet=1.0, timeout=120)
            rng = random.Random(seed)
            failures, takes, from_key = 0, [], []
            for n in range(1, rounds + 1):
                x.xdotool("windowactivate", "--sync", program.main)
                key = time.monotonic()
                x.key("ctrl+c")
                killed, kept = x.paste(), x.paste()
                delay = rng.uniform(0, 1)
                killer = threading.Timer(delay, killed.kill)
                killer.start()
                pasted, took = kept.wait(10)
                ended = time.monotonic()
                killer.join()
                exact = False
                if pasted:
                    decoded = Image.open(io.BytesIO(pasted))
                    exact = decoded.mode == "L" and decoded.size == gray.size and decoded.tobytes() == levels
                failures += not exact
                takes.append(took)
                from_key.append(ended - key)
                print(f"round {n:2}: other killed after {delay:.3f} s; paste "
                      f"{'exact' if exact else 'NOT EXACT' if pasted else 'NONE'}, "
                      f"{len(pasted or b'')} bytes, {took:.3f} s (from the key {ended - key:.3f} s)", flush=True)
                program.wait_idle(quiet=0.3, timeout=60)
            print(f"{rounds - failures} of {rounds} exact; paste median {statistics.median(takes):.3f} s "
                  f"(max {max(takes):.3f}), from the key median {statistics.median(from_key):.3f} s "
                  f"(max {max(from_key):.3f})")
            return 1 if failures else 0
        finally:
            x.close()


if __name__ == "__main__":
    sys.exit(main())
