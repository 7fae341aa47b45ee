#!/usr/bin/env python3
"""The includes between rooms follow the link graph that CMake declares.

A room is one library (or the command line's program) and the folders or
files it owns, as cmake/Rooms.cmake writes them to <build>/pagewash-rooms.txt
from the targets' own target_link_libraries. Every include is written from
the source root, so the include path lets any file reach any other; this
check holds them to the graph instead:

- every source file of core/ and app/cli/ belongs to a room;
- an include of another room's file is allowed only where the including
  room links that room, PUBLIC where a header includes it;
- a room links no room that none of its files includes, and links PUBLIC
  only what one of its headers includes;
- an include of a file of ui/ or app/ that belongs to no room (the window,
  the desktop program) is refused: nothing in the rooms reaches up to them;
- the core's rooms form no loop and link nothing outside the core;
- the command line's rooms form no loop either: a loop is refused with the
  includes that make it.

  check_rooms.py ROOMS_FILE SOURCE_ROOT   checks, prints the rooms' levels
  check_rooms.py --self-test              shows that each fault is found
"""
import pathlib
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s+"((?:core|app|ui)/[^"]+)"', re.MULTILINE)
CHECKED_FOLDERS = ("core", "app/cli")
SOURCE_SUFFIXES = (".h", ".cpp", ".c")


def read_rooms(rooms_file):
    """{room: {"paths": [...], "public": set, "private": set}}"""
    rooms = {}
    for line in pathlib.Path(rooms_file).read_text().splitlines():
        if not line or line.startswith("#"):
            continue
        name, paths, public, private = (line.split("\t") + ["", "", ""])[:4]
        rooms[name] = {"paths": [p for p in paths.split(";") if p],
                       "public": {r for r in public.split(";") if r},
                       "private": {r for r in private.split(";") if r}}
    return rooms


def owner(rooms, name):
    """The room that owns the file `name` (relative to the source root): a
    file named by a room before any folder, a deeper folder before a
    shallower one. None when no room owns it."""
    best, best_depth = None, -1
    for room, entry in rooms.items():
        for path in entry["paths"]:
            if name == path:
                depth = 1 << 16
            elif name.startswith(path + "/"):
                depth = path.count("/") + 1
            else:
                continue
            if depth > best_depth:
                best, best_depth = room, depth
    return best


def is_core(rooms, room):
    return all(p == "core" or p.startswith("core/") for p in rooms[room]["paths"])


def sources(root):
    for folder in CHECKED_FOLDERS:
        for path in sorted((root / folder).rglob("*")):
            if path.suffix in SOURCE_SUFFIXES:
                yield path.relative_to(root).as_posix(), path


def find_loops(arrows):
    """The strongly connected parts of more than one room, each sorted."""
    index, low, stack, on_stack, parts = {}, {}, [], set(), []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for target in sorted(arrows.get(node, ())):
            if target not in index:
                visit(target)
                low[node] = min(low[node], low[target])
            elif target in on_stack:
                low[node] = min(low[node], index[target])
        if low[node] == index[node]:
            part = []
            while True:
                top = stack.pop()
                on_stack.discard(top)
                part.append(top)
                if top == node:
                    break
            if len(part) > 1:
                parts.append(sorted(part))

    for node in sorted(arrows):
        if node not in index:
            visit(node)
    return parts


def check(rooms, root, out=print):
    """The faults found, each a line; prints the rooms' levels, the core's
    and then the others', when there are none."""
    faults = []
    used = {room: set() for room in rooms}           # rooms each room includes
    crossings = []                                   # (room, target, "file -> header")
    used_by_headers = {room: set() for room in rooms}
    for name, path in sources(root):
        room = owner(rooms, name)
        if room is None:
            faults.append(f"{name} belongs to no room (cmake/Rooms.cmake)")
            continue
        entry = rooms[room]
        for included in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            if not (root / included).is_file():
                faults.append(f"{name} includes {included}, which is not there")
                continue
            target = owner(rooms, included)
            if target == room:
                continue
            if target is None:
                faults.append(f"{name} ({room}) includes {included}, above the rooms")
                continue
            used[room].add(target)
            crossings.append((room, target, f"{name} -> {included}"))
            if path.suffix == ".h":
                used_by_headers[room].add(target)
                if target not in entry["public"]:
                    faults.append(f"{name} ({room}) includes {included} in a header, "
                                  f"but {room} does not link {target} PUBLIC")
            elif target not in entry["public"] | entry["private"]:
                faults.append(f"{name} ({room}) includes {included}, "
                              f"but {room} does not link {target}")
    for room, entry in rooms.items():
        for target in sorted((entry["public"] | entry["private"]) - used[room]):
            faults.append(f"{room} links {target}, but none of its files includes it")
        for target in sorted(entry["public"] & (used[room] - used_by_headers[room])):
            faults.append(f"{room} links {target} PUBLIC, but only its source files include it")

    core = [r for r in rooms if is_core(rooms, r)]
    arrows = {r: rooms[r]["public"] | rooms[r]["private"] for r in rooms}
    for room in core:
        for target in sorted(arrows[room]):
            if not is_core(rooms, target):
                faults.append(f"{room} links {target}, outside the core")
    core_arrows = {r: {t for t in arrows[r] if t in core} for r in core}
    for loop in find_loops(core_arrows):
        faults.append("the core's rooms link in a loop: " + " ".join(loop))
    others = [r for r in rooms if r not in core]
    other_arrows = {r: {t for t in arrows[r] if t in others} for r in others}
    for loop in find_loops(other_arrows):
        faults.append("the command line's rooms link in a loop: " + " ".join(loop))
        for room, target, crossing in crossings:
            if room in loop and target in loop:
                faults.append(f"  {crossing}")
    if faults:
        return faults

    def print_levels(kind, arrows_among):
        level = {}

        def of(room):
            if room not in level:
                level[room] = 1 + max((of(t) for t in arrows_among[room]), default=-1)
            return level[room]

        for room in arrows_among:
            of(room)
        for n in range(max(level.values(), default=-1) + 1):
            out(f"{kind} level {n}: " + " ".join(sorted(r for r in level if level[r] == n)))

    print_levels("core", core_arrows)
    print_levels("command line", other_arrows)
    return faults


def self_test():
    with tempfile.TemporaryDirectory(prefix="rooms-") as scratch:
        return run_self_test(pathlib.Path(scratch))


def run_self_test(scratch):
    table = ("low\tcore/low\t\t\n"
             "mid\tcore/mid\tlow\t\n"
             "top\tcore\tmid\tlow\n"
             "cli\tapp/cli\ttop\t\n")
    good = {
        "core/low/a.h": "#pragma once\n",
        "core/mid/b.h": '#pragma once\n#include "core/low/a.h"\n',
        "core/top.h": '#pragma once\n#include "core/mid/b.h"\n',
        "core/top.cpp": '#include "core/top.h"\n#include "core/low/a.h"\n',
        "app/cli/run.h": '#pragma once\n#include "core/top.h"\n',
        "ui/window.h": "#pragma once\n",
    }

    def faults_of(changes, rooms_text=table):
        folder = scratch / str(len(list(scratch.iterdir())))
        for name, text in {**good, **changes}.items():
            if text is None:
                continue
            (folder / name).parent.mkdir(parents=True, exist_ok=True)
            (folder / name).write_text(text)
        (folder / "rooms.txt").write_text(rooms_text)
        return check(read_rooms(folder / "rooms.txt"), folder, out=lambda _: None)

    def expect(what, changes, fragment, rooms_text=table):
        found = faults_of(changes, rooms_text)
        assert any(fragment in f for f in found), (what, found)

    assert faults_of({}) == [], faults_of({})
    # A wrong include: the lowest room reaches up into the top one.
    expect("an include the links do not declare",
           {"core/low/a.cpp": '#include "core/low/a.h"\n#include "core/top.h"\n'},
           "core/low/a.cpp (low) includes core/top.h, but low does not link top")
    expect("a header's include of a PRIVATE link",
           {"core/top.h": '#pragma once\n#include "core/low/a.h"\n#include "core/mid/b.h"\n'},
           "core/top.h (top) includes core/low/a.h in a header, but top does not link low PUBLIC")
    stray_table = table.replace("top\tcore\t", "top\tcore/top.h;core/top.cpp\t")
    expect("a file of no room", {"core/stray.h": "#pragma once\n"},
           "core/stray.h belongs to no room", rooms_text=stray_table)
    expect("an include of the window", {"core/mid/b.cpp": '#include "ui/window.h"\n'},
           "includes ui/window.h, above the rooms")
    expect("a link no file uses", {"core/top.cpp": '#include "core/top.h"\n'},
           "top links low, but none of its files includes it")
    expect("a PUBLIC link only sources use",
           {"core/mid/b.h": "#pragma once\n", "core/mid/b.cpp": '#include "core/low/a.h"\n'},
           "mid links low PUBLIC, but only its source files include it")
    looping = table.replace("low\tcore/low\t\t", "low\tcore/low\t\ttop")
    expect("a loop of the core's rooms",
           {"core/low/a.cpp": '#include "core/top.h"\n'},
           "the core's rooms link in a loop: low mid top", rooms_text=looping)
    expect("a core room linking the command line",
           {"core/top.cpp": '#include "core/top.h"\n#include "core/low/a.h"\n#include "app/cli/run.h"\n'},
           "top links cli, outside the core",
           rooms_text=table.replace("top\tcore\tmid\tlow", "top\tcore\tmid\tlow;cli"))
    # Two rooms of the command line that include each other.
    two_parts = table + "report\tapp/cli/report\tcli\t\n"
    expect("a loop of the command line's rooms",
           {"app/cli/report/text.h": '#pragma once\n#include "app/cli/run.h"\n',
            "app/cli/run.h": '#pragma once\n#include "core/top.h"\n'
                             '#include "app/cli/report/text.h"\n'},
           "the command line's rooms link in a loop: cli report",
           rooms_text=two_parts.replace("cli\tapp/cli\ttop\t", "cli\tapp/cli\ttop;report\t"))
    expect("the includes that make a loop of the command line's rooms",
           {"app/cli/report/text.h": '#pragma once\n#include "app/cli/run.h"\n',
            "app/cli/run.h": '#pragma once\n#include "core/top.h"\n'
                             '#include "app/cli/report/text.h"\n'},
           "  app/cli/report/text.h -> app/cli/run.h",
           rooms_text=two_parts.replace("cli\tapp/cli\ttop\t", "cli\tapp/cli\ttop;report\t"))
    assert faults_of({"app/cli/report/text.h": '#pragma once\n#include "app/cli/run.h"\n'},
                     two_parts) == []
    print("self-test: a wrong include, a header's PRIVATE link, a file of no room, the "
          "window's header, an unused or too-public link and a loop (of the core's rooms or "
          "the command line's) are found; the good tree passes")
    return 0


def main(argv):
    if argv == ["--self-test"]:
        return self_test()
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    faults = check(read_rooms(argv[0]), pathlib.Path(argv[1]))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
