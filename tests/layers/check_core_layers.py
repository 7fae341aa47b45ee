#!/usr/bin/env python3
"""Every include inside core/ runs downward, and none reaches the front
ends above it (ui/, app/). Drawn from the includes, with a header and the
source files that realise it as one unit, the units form no cycle: a cycle
is an include from a lower unit back up to a higher one, so that neither
stands on the other.

A source file belongs to the unit of the first core header it includes,
which is its own header (input_linux.cpp to input_linux.h, file_io_win32.cpp to
file_io.h, strip_kernels_avx2.cpp to strip_kernels.h); a source file that includes
no core header is a unit of its own.

  check_core_layers.py CORE_FOLDER   checks the folder, prints its levels
  check_core_layers.py --self-test   shows that a cycle and an include of a
                                     front end are found
"""
import pathlib
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s+"core/([^"]+)"', re.MULTILINE)
# The rooms above the core: the window, its toolkits and the programs.
FRONT_END_INCLUDE = re.compile(r'^\s*#\s*include\s+"((?:ui|app)/[^"]+)"', re.MULTILINE)


def includes_of(path):
    return INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace"))


def sources_of(folder):
    return sorted(p for p in folder.rglob("*") if p.suffix in (".h", ".cpp", ".c"))


def name_of(folder, path):
    """A file's name as an include gives it, after "core/"."""
    return path.relative_to(folder).as_posix()


def units_of(folder):
    """{unit: set of units it includes}, a unit named by its header."""
    files = sources_of(folder)
    unit_of = {}
    for path in files:
        if path.suffix == ".h":
            unit_of[name_of(folder, path)] = name_of(folder, path)
    for path in files:
        if path.suffix != ".h":
            headers = [h for h in includes_of(path) if h in unit_of]
            unit_of[name_of(folder, path)] = headers[0] if headers else name_of(folder, path)
    arrows = {unit: set() for unit in set(unit_of.values())}
    for path in files:
        source = unit_of[name_of(folder, path)]
        for header in includes_of(path):
            if header not in unit_of:
                raise SystemExit(f"{name_of(folder, path)} includes core/{header}, which is not there")
            target = unit_of[header]
            if target != source:
                arrows[source].add(target)
    return arrows


def find_cycle(arrows):
    """One cycle as a list of units, or None."""
    state = {}  # unit -> "open" while on the path, "done" after

    def visit(unit, path):
        state[unit] = "open"
        path.append(unit)
        for target in sorted(arrows[unit]):
            if state.get(target) == "open":
                return path[path.index(target):] + [target]
            if target not in state:
                found = visit(target, path)
                if found:
                    return found
        path.pop()
        state[unit] = "done"
        return None

    for unit in sorted(arrows):
        if unit not in state:
            found = visit(unit, [])
            if found:
                return found
    return None


def levels(arrows):
    """Level 0 includes no other unit; each unit stands one above the
    highest it includes."""
    level = {}

    def of(unit):
        if unit not in level:
            level[unit] = 1 + max((of(t) for t in arrows[unit]), default=-1)
        return level[unit]

    for unit in arrows:
        of(unit)
    return level


def front_end_includes(folder):
    """(file, header) for each include of a front end's header from core/."""
    return [(name_of(folder, path), header)
            for path in sources_of(folder)
            for header in FRONT_END_INCLUDE.findall(path.read_text(errors="replace"))]


def check(folder):
    above = front_end_includes(folder)
    for name, header in above:
        print(f"{name} includes {header}, above the core")
    if above:
        return 1
    arrows = units_of(folder)
    cycle = find_cycle(arrows)
    if cycle:
        print("includes that run back up in " + str(folder) + ": " + " -> ".join(cycle))
        return 1
    level = levels(arrows)
    for n in range(max(level.values(), default=-1) + 1):
        print(f"level {n}: " + " ".join(sorted(u for u in level if level[u] == n)))
    return 0


def self_test():
    """The check must fail on a cycle through a source file, the way a .cpp
    that includes a higher header while its own header is included by that
    header's unit would, and pass once the shared part moves down."""
    with tempfile.TemporaryDirectory(prefix="core-layers-") as scratch:
        return run_self_test(pathlib.Path(scratch))


def run_self_test(scratch):
    def tree(files):
        folder = scratch / str(len(list(scratch.iterdir())))
        folder.mkdir()
        for name, text in files.items():
            (folder / name).write_text(text)
        return folder

    upward = tree({
        "strip.h": "#pragma once\n",
        "strip.cpp": '#include "core/strip.h"\n#include "core/search.h"\n',
        "search.h": '#pragma once\n#include "core/strip.h"\n',
        "search.cpp": '#include "core/search.h"\n',
    })
    arrows = units_of(upward)
    cycle = find_cycle(arrows)
    assert cycle is not None and set(cycle) == {"strip.h", "search.h"}, cycle
    assert check(upward) == 1

    reaching_up = tree({"strip.h": '#pragma once\n#include "ui/drop_intake.h"\n'})
    assert front_end_includes(reaching_up) == [("strip.h", "ui/drop_intake.h")]
    assert check(reaching_up) == 1

    downward = tree({
        "buffer.h": "#pragma once\n",
        "strip.h": '#pragma once\n#include "core/buffer.h"\n',
        "strip.cpp": '#include "core/strip.h"\n#include "core/search.h"\n',
        "search.h": '#pragma once\n#include "core/buffer.h"\n',
        "search_avx2.cpp": '#include "core/search.h"\n',
    })
    arrows = units_of(downward)
    assert find_cycle(arrows) is None
    assert "search_avx2.cpp" not in arrows, "a realisation belongs to its header's unit"
    assert levels(arrows) == {"buffer.h": 0, "search.h": 1, "strip.h": 2}, levels(arrows)
    print("self-test: a cycle and a front end's header are found, a downward tree passes")
    return 0


def main(argv):
    if argv == ["--self-test"]:
        return self_test()
    if len(argv) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    return check(pathlib.Path(argv[0]))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
