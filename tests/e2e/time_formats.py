"""How long opening a picture of another format takes from the keys, as a
user meets it: Ctrl+O, the full path typed into the dialog, then Enter
(pressed through XTEST from this process's own connection, timed from when
the X server has it) until the program goes idle with the picture drawn
(its gray checked against its source on the screen), warm and cold as
test_timing.py makes them; and the open's peak memory, the program's
resident peak during it above its resident size before it, in bytes a
pixel. The pictures are bench_decode's 8000 x 6000 photo-like one in each
format (`bench_decode --write`). Several programs may be timed in one run
(a build before a change and after it), format by format, interleaved.
Figures to read, not assertions, so no test of the test command:

    flock /tmp/bigmem.lock python3 tests/e2e/time_formats.py \\
        --bench-decode build/dev/bench/bench_decode \\
        --binary build/dev/graypeel [--before OTHER_GRAYPEEL] [--runs 5] [NAME...]

(the program holds about 1 GB at a time)."""

import argparse
import os
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bmp  # noqa: E402
import harness  # noqa: E402
from test_timing import STATES, median  # noqa: E402

PATCH = 16
WIDTH, HEIGHT = 8000, 6000
# bench_decode's files, as its kFormats names them.
FORMATS = [("BMP 24-bit", "photo.bmp"),
           ("JPEG baseline q90 4:2:0", "baseline.jpg"),
           ("JPEG progressive q90 4:2:0", "progressive.jpg"),
           ("PNG 8-bit RGB", "photo.png"),
           ("WebP lossless", "photo.webp"),
           ("TIFF LZW", "photo.tif")]
OPTIONS = argparse.Namespace(bench_decode=None, before=None, runs=5, only=[])  # from the command line


def level(r, g, b):
    """The program's gray level of a colour."""
    return (28 * b + 151 * g + 77 * r) >> 8


def status_kb(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError(f"no {field} for {pid}")


class TimeFormats(harness.ProgramTest):
    def screen_size(self):
        # The source view and the result view's first columns.
        return 8300, 900

    def start_sized(self, binary):
        type(self).binary = binary
        program = self.start()
        self.x.move_frame(program.main, 0, 0)
        self.x.xdotool("windowsize", "--sync", program.main, 8250, 850)
        harness.wait_for(lambda: self.x.geometry(program.main).width == 8250,
                         "the main window to grow")
        return program

    def drawn(self, program, probe):
        """Whether the result view's top-left patch is the gray of the source
        view's."""
        left, top = program.source_view()
        gray_left, _ = program.result_view(WIDTH)
        source = probe.patch(left, top, PATCH, PATCH).rgb
        gray = probe.patch(gray_left, top, PATCH, PATCH).rgb
        want = bytearray()
        for i in range(0, len(source), 3):
            v = level(source[i], source[i + 1], source[i + 2])
            want += bytes((v, v, v))
        return gray == bytes(want)

    def test_formats_from_the_keys(self):
        files = self.path("files")
        os.makedirs(files)
        subprocess.run([OPTIONS.bench_decode, "--write", files, "--size", f"{WIDTH}x{HEIGHT}"],
                       check=True, timeout=900, stdout=subprocess.DEVNULL, cwd="/")
        small = self.path("small.bmp")
        bmp.write_bmp24(small, harness.color_blocks(20, 10))
        programs = [("after", harness.ProgramTest.binary)]
        if OPTIONS.before:
            programs.insert(0, ("before", OPTIONS.before))
        pixels = WIDTH * HEIGHT
        table = []
        for name, file in FORMATS:
            path = os.path.join(files, file)
            if OPTIONS.only and not any(part in name for part in OPTIONS.only):
                continue
            if not os.path.exists(path):
                print(f"\n{name}: not written", flush=True)
                continue
            figures = {}
            for who, binary in programs:
                program = self.start_sized(binary)
                probe = self.x.connection()
                # The first open pays once for what every later one finds
                # ready (the dialog's first showing, fonts).
                program.open_file(small)
                for run in range(-1, OPTIONS.runs):  # run -1 warms up
                    for state, settle in STATES:
                        program.wait_idle()
                        dialog = program.type_into_ctrl_o_dialog(path)
                        program.wait_idle()  # the dialog's preview of the file, if any
                        settle()
                        with open(f"/proc/{program.pid}/clear_refs", "w") as f:
                            f.write("5")  # the resident peak from here on
                        before_kb = status_kb(program.pid, "VmRSS")
                        pressed = probe.press_return()
                        ms = (program.wait_idle() - pressed) * 1000
                        peak_kb = status_kb(program.pid, "VmHWM")
                        program.wait_gone(dialog, "the file dialog")
                        if program.windows("^graypeel$"):
                            raise AssertionError(f"an error box came up for {path}")
                        harness.wait_for(lambda: self.drawn(program, probe),
                                         f"the {name} picture drawn after the {state} open",
                                         timeout=30)
                        if run >= 0:
                            per_pixel = (peak_kb - before_kb) * 1024 / pixels
                            print(f"\n{name} {who} {state}: {ms:.0f} ms, {per_pixel:.2f} B/px",
                                  end="", flush=True)
                            figures.setdefault((who, state), []).append(ms)
                            figures.setdefault((who, "peak"), []).append(per_pixel)
                        program.open_file(small)  # nothing held of it before the next run
                self.assertEqual(program.close_main_window(), 0, program.log())
            table.append((name, os.path.getsize(path) / 1e6,
                          {key: median(values) for key, values in figures.items()}))
        print(f"\n\nFrom the keys, Enter to idle, the picture drawn; medians of {OPTIONS.runs} "
              "(ms); peak in bytes a pixel above the program before the open:\n")
        whos = [who for who, _ in programs]
        head = ["format", "file MB"]
        for state, _ in STATES:
            head += [f"{who} {state}" for who in whos]
            if len(whos) == 2:
                head.append(f"after/before {state}")
        head += [f"{who} peak B/px" for who in whos]
        print("| " + " | ".join(head) + " |")
        print("|---|" + "---:|" * (len(head) - 1))
        for name, megabytes, figures in table:
            cells = [name, f"{megabytes:.1f}"]
            for state, _ in STATES:
                values = [figures.get((who, state)) for who in whos]
                cells += [f"{v:.0f}" if v else "-" for v in values]
                if len(whos) == 2:
                    cells.append(f"{values[1] / values[0]:.2f}" if all(values) else "-")
            cells += [f"{figures[(who, 'peak')]:.2f}" if (who, "peak") in figures else "-"
                      for who in whos]
            print("| " + " | ".join(cells) + " |", flush=True)


if __name__ == "__main__":
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--bench-decode", required=True)
    parser.add_argument("--before")
    parser.add_argument("--runs", type=int, default=5)
    OPTIONS, rest = parser.parse_known_args(namespace=OPTIONS)
    OPTIONS.bench_decode = os.path.abspath(OPTIONS.bench_decode)
    if OPTIONS.before:
        OPTIONS.before = os.path.abspath(OPTIONS.before)
    # NAME...: the formats whose names hold one; the rest is harness's.
    args = []
    for arg in rest:
        if arg.startswith("-") or arg.startswith("Time") or os.path.sep in arg:
            args.append(arg)
        else:
            OPTIONS.only.append(arg)
    sys.argv[1:] = args
    harness.main()
