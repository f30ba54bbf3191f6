#!/usr/bin/env python3
"""Pillow as bench_decode's peer: one process, driven a line at a time.

  pillow_peer.py            reads commands from stdin, answers each with a line:
    version                 -> "Pillow 9.4.0"
    write FORMAT RAW W H PATH
                            -> "ok": RAW (W x H, R,G,B bytes) saved as FORMAT
                               ("webp-lossless" or "tiff-lzw"), as a user
                               would save it (the other settings Pillow's own)
    open PATH               -> milliseconds of Image.open, load and convert("L"),
                               the image freed after the clock stops; "error ..."
                               when Pillow cannot read it
  pillow_peer.py --peak PATH
                            one open of PATH in this fresh process; prints the
                            resident kB before it and the peak during it
"""
import sys
import time

import PIL
from PIL import Image


def open_gray(path):
    im = Image.open(path)
    im.load()
    return im, im.convert("L")


def write(kind, raw, width, height, path):
    with open(raw, "rb") as f:
        im = Image.frombytes("RGB", (width, height), f.read())
    if kind == "webp-lossless":
        im.save(path, "WEBP", lossless=True)
    elif kind == "tiff-lzw":
        im.save(path, "TIFF", compression="tiff_lzw")
    else:
        raise ValueError(kind)


def status_kb(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def peak(path):
    before = status_kb("VmRSS")
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # the peak from here on
    kept = open_gray(path)
    print(before, status_kb("VmHWM"))
    del kept


def serve():
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        try:
            if words[0] == "version":
                answer = "Pillow " + PIL.__version__
            elif words[0] == "write":
                write(words[1], words[2], int(words[3]), int(words[4]), words[5])
                answer = "ok"
            elif words[0] == "open":
                start = time.perf_counter()
                kept = open_gray(words[1])
                ms = (time.perf_counter() - start) * 1000
                del kept
                answer = "%.3f" % ms
            else:
                answer = "error unknown command"
        except Exception as error:  # the bench prints it and leaves the cell empty
            answer = "error " + str(error).replace("\n", " ")
        print(answer, flush=True)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--peak":
        peak(sys.argv[2])
    else:
        serve()
