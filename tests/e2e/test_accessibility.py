"""What a screen reader reads of the windows, through AT-SPI: the program on
its own X server and its own D-Bus session bus, whose accessibility bus
(at-spi2-core's launcher, started by D-Bus on demand) the program joins, read
back with pyatspi (atspi_tree.py) as Orca would read it."""

import json
import os
import select
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bmp  # noqa: E402
import harness  # noqa: E402

READER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "atspi_tree.py")
# python3-pyatspi installs for Debian's interpreter, which need not be the
# one running the tests.
READER_PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
# A program joins the accessibility bus a moment after its window shows; the
# first read of a fresh bus also starts the bus and its registry.
TREE_TIMEOUT = 30.0

PREVIEW_NAME = " Algorithm: Gray color "


def start_session_bus(x):
    """A D-Bus session bus of the test's own, in its process group, and the
    environment (x.env) set so that the program speaks to it and turns its
    AT-SPI bridge on without asking the desktop."""
    read_end, write_end = os.pipe()
    try:
        log = open(os.path.join(x.workdir, "dbus.log"), "wb")
        proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", f"--print-address={write_end}"],
                                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, env=x.env,
                                pass_fds=(write_end,), preexec_fn=harness._die_with_parent)
        log.close()
        x.procs.append(proc)  # ended with the X server, before it
        os.close(write_end)
        write_end = None
        address = b""
        deadline = time.monotonic() + harness.DEFAULT_TIMEOUT
        while not address.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or proc.poll() is not None:
                raise AssertionError("dbus-daemon did not report its address: " + x.log("dbus.log"))
            if select.select([read_end], [], [], left)[0]:
                chunk = os.read(read_end, 256)
                if not chunk:
                    raise AssertionError("dbus-daemon closed its address pipe: " + x.log("dbus.log"))
                address += chunk
    finally:
        os.close(read_end)
        if write_end is not None:
            os.close(write_end)
    x.env.update(DBUS_SESSION_BUS_ADDRESS=address.decode().strip(), QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                 QT_ACCESSIBILITY="1")
    x.env.pop("AT_SPI_BUS_ADDRESS", None)


def summary(tree):
    return "\n".join(f"{'  ' * n['depth']}{n['role']} {n['name']!r} {n['description']!r}"
                     f"{'' if n['showing'] else ' (not showing)'}" for n in tree) or "(nothing)"


def nodes(tree, role=None, name=None):
    return [n for n in tree if (role is None or n["role"] == role) and (name is None or n["name"] == name)]


def children(tree, parent):
    """The nodes below `parent` (a node of `tree`), at any depth."""
    start = next(i for i, n in enumerate(tree) if n is parent)
    below = []
    for n in tree[start + 1:]:
        if n["depth"] <= parent["depth"]:
            break
        below.append(n)
    return below


class AccessibilityTest(harness.ProgramTest):
    def setUp(self):
        super().setUp()
        start_session_bus(self.x)

    def read_tree(self):
        result = self.x.run(READER_PYTHON, READER, str(self.program.pid), check=False)
        if result.returncode != 0:
            raise AssertionError("reading the AT-SPI tree failed: " + result.stderr.decode(errors="replace"))
        return json.loads(result.stdout)

    def wait_tree(self, problem, what):
        """Reads the tree until `problem(tree)` finds nothing wrong (returns
        None); returns that tree."""
        last = [None, None]

        def good():
            if not self.program.alive():
                raise AssertionError(f"the program exited: {self.program.log()}")
            tree = self.read_tree()
            last[0], last[1] = tree, problem(tree)
            return tree if last[1] is None else None

        try:
            return harness.wait_for(good, what, timeout=TREE_TIMEOUT, interval=0.1)
        except AssertionError as error:
            raise AssertionError(f"{error}: {last[1]}; the tree read:\n{summary(last[0] or [])}") from None

    def main_window_problem(self, tree, label):
        """What is wrong with the main window's frame, its two views and its
        label reading `label`; None when they read as they should."""
        frames = nodes(tree, "frame", "Form1")
        if len(frames) != 1:
            return f"{len(frames)} frames named 'Form1'"
        inside = children(tree, frames[0])
        for name, description in (("Picture", "The opened picture"),
                                  ("Gray picture, Gray color", "The picture made gray by Gray color: ")):
            images = nodes(inside, "image", name)
            if len(images) != 1:
                return f"{len(images)} images named {name!r} in the main window"
            if not images[0]["description"].startswith(description):
                return f"the image {name!r} is described as {images[0]['description']!r}"
        if not nodes(inside, "label", label):
            return f"no label {label!r} in the main window"
        return None

    def open_blocks(self):
        # At least 105 x 105: a preview's empty design-time view of that size
        # lies under the picture, and would bring scroll bars over a smaller one.
        picture = harness.color_blocks(200, 120)
        bmp.write_bmp24(self.path("blocks.bmp"), picture)
        self.program.open_file(self.path("blocks.bmp"))
        self.program.wait_picture(picture.gray(), *self.program.result_view(picture.width),
                                  "the gray picture in the result view")
        return picture

    def test_the_views_are_images_the_label_a_label_and_the_window_a_frame(self):
        self.start()
        self.wait_tree(lambda tree: self.main_window_problem(tree, "Label1"), "the main window as at start")
        self.open_blocks()
        tree = self.wait_tree(lambda tree: self.main_window_problem(tree, " Algorithm: Gray color "),
                              "the main window after an open")
        # Nothing the reader would speak of as "filler" carries a name.
        named_fillers = [n["name"] for n in nodes(tree, "filler") if n["name"]]
        self.assertEqual(named_fillers, [], summary(tree))
        print(summary(tree))

    def test_a_torn_off_preview_is_a_frame_named_by_its_caption(self):
        program = self.start()
        picture = self.open_blocks()
        self.x.xdotool("windowactivate", "--sync", program.main)
        harness.wait_for(lambda: self.x.xdotool("getactivewindow").strip() == str(program.main),
                         "the main window to be active")
        before = program.windows(harness.PREVIEW_CAPTION)
        self.x.key("ctrl+t")
        preview = program.find_window(harness.PREVIEW_CAPTION, what="the preview Ctrl+T opens", exclude=before)
        place = self.x.geometry(preview)
        program.wait_picture(picture.gray(), place.x, place.y, "the gray picture in the preview")

        def preview_problem(tree):
            frames = [n for n in nodes(tree, "frame", PREVIEW_NAME) if n["depth"] == 1]
            if len(frames) != 1:
                return f"{len(frames)} windows (frames) named {PREVIEW_NAME!r}"
            if frames[0]["description"] != "The gray picture as it was when this window was torn off":
                return f"the preview is described as {frames[0]['description']!r}"
            if not nodes(children(tree, frames[0]), "image", "Gray picture, Gray color"):
                return "no image 'Gray picture, Gray color' in the preview"
            return self.main_window_problem(tree, " Algorithm: Gray color ")

        print(summary(self.wait_tree(preview_problem, "the preview's frame")))

        # Closed, the preview is no window a reader lists any more.
        self.x.xdotool("windowactivate", "--sync", preview)
        harness.wait_for(lambda: self.x.xdotool("getactivewindow").strip() == str(preview),
                         "the preview to be active")
        self.x.key("alt+F4")
        program.wait_gone(preview, "the preview")
        self.wait_tree(lambda tree: None if not [n for n in nodes(tree, name=PREVIEW_NAME)
                                                 if n["depth"] == 1 and n["showing"]]
                       else "the closed preview is still listed", "the closed preview to leave the tree")
        self.assertEqual(program.close_main_window(), 0, program.log())


if __name__ == "__main__":
    harness.main()
