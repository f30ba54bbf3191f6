#!/usr/bin/env python3
"""The include graph of the window layer's units, and a check that it reads top-down.

A unit is a header and its .cpp (src/ui/forms.h + forms.cpp = "forms"). The only
circle allowed is a control and the form it sits on (forms <-> controls); any
other fails the check.

  include_graph.py [--print] [SRC_UI_DIR]
"""
import re
import sys
from pathlib import Path

ALLOWED = [{"forms", "controls"}]
INCLUDE = re.compile(r'^\s*#\s*include\s+"ui/([A-Za-z0-9_]+)\.h"', re.M)


def unit_graph(folder):
    graph = {}
    for path in sorted(folder.glob("*.h")) + sorted(folder.glob("*.cpp")):
        unit = path.stem
        edges = graph.setdefault(unit, set())
        for target in INCLUDE.findall(path.read_text(encoding="utf-8")):
            if target != unit:
                edges.add(target)
                graph.setdefault(target, set())
    return graph


def circles(graph):
    """Strongly connected components with more than one unit (Tarjan)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for nxt in sorted(graph[node]):
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            component = set()
            while True:
                top = stack.pop()
                on_stack.discard(top)
                component.add(top)
                if top == node:
                    break
            if len(component) > 1:
                found.append(component)

    for node in sorted(graph):
        if node not in index:
            visit(node)
    return found


def main(argv):
    show = "--print" in argv
    args = [a for a in argv if a != "--print"]
    folder = Path(args[0]) if args else Path(__file__).resolve().parent.parent / "src" / "ui"
    graph = unit_graph(folder)
    if show:
        for unit in sorted(graph):
            print(f"{unit} -> {', '.join(sorted(graph[unit])) or '-'}")
    bad = [c for c in circles(graph) if c not in ALLOWED]
    for component in bad:
        print("include circle among: " + ", ".join(sorted(component)), file=sys.stderr)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
