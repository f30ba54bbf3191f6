"""Prints, as JSON, what a screen reader reads of one process's windows
through AT-SPI (pyatspi): one object a node, depth first, each with its
depth, role name, name, description and whether it shows.

    atspi_tree.py PID

Run by Debian's own interpreter (python3-pyatspi installs there), in a fresh
process for each read: the AT-SPI client library keeps what it read of an
application, so a long-lived reader could answer from an old read. Prints
[] while the process has not yet joined the accessibility bus.
"""

import json
import sys

import pyatspi

MAX_DEPTH = 16


def walk(accessible, depth, out):
    try:
        node = {
            "depth": depth,
            "role": accessible.getRoleName(),
            "name": accessible.name,
            "description": accessible.description,
            "showing": accessible.getState().contains(pyatspi.STATE_SHOWING),
        }
        count = accessible.childCount
    except Exception:  # gone while read (a window closing): leave it out
        return
    out.append(node)
    if depth >= MAX_DEPTH:
        return
    for i in range(count):
        try:
            child = accessible.getChildAtIndex(i)
        except Exception:
            continue
        if child is not None:
            walk(child, depth + 1, out)


def main():
    pid = int(sys.argv[1])
    out = []
    for app in pyatspi.Registry.getDesktop(0):
        try:
            if app is None or app.get_process_id() != pid:
                continue
        except Exception:
            continue
        walk(app, 0, out)
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
