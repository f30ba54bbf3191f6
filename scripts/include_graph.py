#!/usr/bin/env python3
"""The include graph of the program's units, and a check that it reads one way.

Layers: app -> ui -> graphics. A file of a layer includes project headers of
its own layer or of layers below it, never above; graphics includes no Qt
header; the gray level (app/gray) includes no project header but its own.

Inside each layer a unit is a header and its .cpp (src/ui/forms/forms.h +
forms.cpp = "forms/forms"), and units include one another without circles,
except a control and the form it sits on (ui: forms/forms <-> forms/controls)
and the program's two windows (app: unit1 <-> unit2).

The window layer lives in folders by concern, and they too read one way:
base (what every part shares) <- dialogs <- forms <- import, export; import and export
never include each other. No file of the layer sits outside a folder.

A header's functions are its unit's: a function declared at namespace scope
in X.h and defined in Y.cpp, where Y has a header of its own that does not
declare it, hides a unit inside another one. (Read as text: a definition is
a name at the start of a line whose parameter list is followed by a body;
functions in anonymous namespaces, static ones and bodies in headers are
left alone, and so are class members.)

  include_graph.py [--print] [SRC_DIR]
"""
import re
import sys
from pathlib import Path

LAYERS = ["graphics", "ui", "app"]  # bottom first
ALLOWED = {"ui": [{"forms/forms", "forms/controls"}], "app": [{"unit1", "unit2"}], "graphics": []}
# The window layer's folders, bottom first; folders of one rank are apart.
UI_FOLDERS = {"base": 0, "dialogs": 1, "forms": 2, "import": 3, "export": 3}
PROJECT = re.compile(r'^\s*#\s*include\s+"([A-Za-z0-9_]+)/((?:[A-Za-z0-9_]+/)?[A-Za-z0-9_]+)\.h"',
                     re.M)
QT = re.compile(r"^\s*#\s*include\s+<Q[A-Za-z]*[>/]", re.M)
STANDALONE = {("app", "gray")}  # units that include nothing of the project


def files(layer_dir, suffixes=(".h", ".cpp")):
    return sorted(p for p in layer_dir.rglob("*") if p.suffix in suffixes)


def unit_of(layer_dir, path):
    """A file's unit: its path in the layer less the suffix ("forms/controls")."""
    return path.relative_to(layer_dir).with_suffix("").as_posix()


def folder_problems(src):
    """Window-layer files outside a folder, or including a folder above theirs."""
    problems = []
    ui = src / "ui"
    for path in files(ui):
        unit = unit_of(ui, path)
        folder = unit.split("/")[0] if "/" in unit else None
        if folder not in UI_FOLDERS:
            problems.append(f"ui/{unit}{path.suffix} is in no folder of the layer")
            continue
        for target_layer, target in PROJECT.findall(path.read_text(encoding="utf-8")):
            if target_layer != "ui":
                continue
            target_folder = target.split("/")[0] if "/" in target else None
            if target_folder not in UI_FOLDERS:
                problems.append(f"ui/{unit}{path.suffix} includes ui/{target}.h, in no folder")
            elif target_folder != folder and UI_FOLDERS[target_folder] >= UI_FOLDERS[folder]:
                problems.append(f"ui/{unit}{path.suffix} includes ui/{target}.h, "
                                f"a folder not below {folder}")
    return problems


def layer_problems(src):
    """Includes that go up a layer, or break a unit's stated independence."""
    problems = []
    for layer in LAYERS:
        rank = LAYERS.index(layer)
        for path in files(src / layer):
            text = path.read_text(encoding="utf-8")
            name = f"{layer}/{path.relative_to(src / layer).as_posix()}"
            for target_layer, target in PROJECT.findall(text):
                if target_layer not in LAYERS:
                    problems.append(f"{name} includes {target_layer}/{target}.h, no layer")
                elif LAYERS.index(target_layer) > rank:
                    problems.append(f"{name} includes {target_layer}/{target}.h, a layer above")
                elif (layer, unit_of(src / layer, path)) in STANDALONE and (target_layer, target) != (layer, path.stem):
                    problems.append(f"{name} includes {target_layer}/{target}.h; it stands alone")
            if layer == "graphics" and QT.search(text):
                problems.append(f"{name} includes Qt")
    return problems


def unit_graph(layer_dir, layer):
    graph = {}
    for path in files(layer_dir):
        unit = unit_of(layer_dir, path)
        edges = graph.setdefault(unit, set())
        for target_layer, target in PROJECT.findall(path.read_text(encoding="utf-8")):
            if target_layer == layer and target != unit:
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


def without_comments(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


# A name at the start of a line, then its parameter list: a function at
# namespace scope (members and statements are indented).
FUNCTION = re.compile(r"^(?!static\b|return\b|using\b|typedef\b|else\b|case\b)"
                      r"[A-Za-z_][\w:<>,*&\s]*?\b((?:\w+::)*~?\w+)\s*\(", re.M)
ANONYMOUS = re.compile(r"^namespace\s*\{.*?^\}\s*//\s*namespace\s*$", re.M | re.S)


def functions(text, want_body):
    """(name, line) of each function at namespace scope with (or without) a
    body after its parameter list."""
    found = []
    for match in FUNCTION.finditer(text):
        depth, at = 1, match.end()
        while depth and at < len(text):
            depth += {"(": 1, ")": -1}.get(text[at], 0)
            at += 1
        after = re.match(r"[^;{}]*?([;{])", text[at:], re.S)
        # Between the parameters and the body only qualifiers and a
        # constructor's initialisers; `=` makes it a variable or a default.
        if not after or "=" in after.group(0) and after.group(1) == "{":
            continue
        if (after.group(1) == "{") == want_body:
            found.append((match.group(1), text.count("\n", 0, match.start()) + 1))
    return found


def definition_problems(src):
    """Functions declared in one unit's header and defined in another's source."""
    declared = {}  # name -> the headers that declare it
    for layer in LAYERS:
        for header in files(src / layer, (".h",)):
            for name, _ in functions(without_comments(header.read_text(encoding="utf-8")), False):
                declared.setdefault(name, set()).add(f"{layer}/{unit_of(src / layer, header)}")
    problems = []
    for layer in LAYERS:
        for source in files(src / layer, (".c", ".cpp")):
            unit = f"{layer}/{unit_of(src / layer, source)}"
            text = without_comments(ANONYMOUS.sub(lambda m: "\n" * m.group(0).count("\n"),
                                                  source.read_text(encoding="utf-8")))
            for name, line in functions(text, True):
                owners = declared.get(name, set())
                if owners and unit not in owners:
                    problems.append(f"{layer}/{unit_of(src / layer, source)}{source.suffix}:{line} defines {name}, declared in "
                                    + ", ".join(f"{h}.h" for h in sorted(owners))
                                    + f": not its unit's ({unit}.h)")
    return problems


def main(argv):
    show = "--print" in argv
    args = [a for a in argv if a != "--print"]
    src = Path(args[0]) if args else Path(__file__).resolve().parent.parent / "src"
    bad = layer_problems(src) + folder_problems(src) + definition_problems(src)
    for layer in LAYERS:
        graph = unit_graph(src / layer, layer)
        if show:
            for unit in sorted(graph):
                print(f"{layer}/{unit} -> {', '.join(sorted(graph[unit])) or '-'}")
        for component in circles(graph):
            if component not in ALLOWED[layer]:
                bad.append(f"include circle in {layer} among: " + ", ".join(sorted(component)))
    for problem in bad:
        print(problem, file=sys.stderr)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
