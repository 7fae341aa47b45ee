#!/usr/bin/env python3
"""docs/ARCHITECTURE.md's list of folders ("## The folders", one item a
folder, "- `core/strip/`: ...") names every folder of core/, ui/ and app/
that holds source files, and no folder that holds none, so that a folder
added, moved or emptied shows up here until the document follows.

  check_architecture_folders.py --source-dir DIR   checks DIR's document
  check_architecture_folders.py --self-test        shows that a folder left
                                                   out and one that went are
                                                   both found
"""
import argparse
import pathlib
import re
import sys
import tempfile

TOPS = ("core", "ui", "app")
SOURCE_SUFFIXES = (".h", ".cpp", ".c")
ITEM = re.compile(r"^- `([^`]+)/`", re.MULTILINE)


def source_folders(root):
    """Every folder under the tops that holds a source file itself."""
    found = set()
    for top in TOPS:
        for path in (root / top).rglob("*"):
            if path.suffix in SOURCE_SUFFIXES and path.is_file():
                found.add(path.parent.relative_to(root).as_posix())
    return found


def listed_folders(text):
    """The folders the list names, or None when the document has no list."""
    section = re.search(r"^## The folders\s*$(.*?)(?=^## |\Z)", text, re.MULTILINE | re.DOTALL)
    if not section:
        return None
    return set(ITEM.findall(section.group(1)))


def failures_of(root):
    text = (root / "docs" / "ARCHITECTURE.md").read_text(encoding="utf-8")
    listed = listed_folders(text)
    if listed is None:
        return ["docs/ARCHITECTURE.md has no \"## The folders\" section"]
    present = source_folders(root)
    failures = [f"{folder}/ holds sources but docs/ARCHITECTURE.md does not list it"
                for folder in sorted(present - listed)]
    failures += [f"{folder}/ is listed in docs/ARCHITECTURE.md but holds no sources"
                 for folder in sorted(listed - present)]
    return failures


def self_test():
    with tempfile.TemporaryDirectory() as scratch:
        root = pathlib.Path(scratch)
        for name in ("core/a.h", "core/strip/b.cpp", "app/main.cpp"):
            (root / name).parent.mkdir(parents=True, exist_ok=True)
            (root / name).write_text("")
        (root / "docs").mkdir()
        document = root / "docs" / "ARCHITECTURE.md"
        document.write_text("## The folders\n\n- `core/`: x\n- `app/`: y\n- `core/gone/`: z\n\n"
                            "## Next\n\n- `core/strip/`: listed outside the section\n")
        found = failures_of(root)
        expected = ["core/strip/ holds sources but docs/ARCHITECTURE.md does not list it",
                    "core/gone/ is listed in docs/ARCHITECTURE.md but holds no sources"]
        if found != expected:
            print(f"FAIL self-test: found {found}, expected {expected}")
            return 1
        document.write_text("## The folders\n\n- `core/`: x\n- `core/strip/`: s\n- `app/`: y\n")
        if failures_of(root):
            print(f"FAIL self-test: a true list fails: {failures_of(root)}")
            return 1
    print("self-test: a folder left out and a folder that went are both found")
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source-dir", type=pathlib.Path)
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    if args.source_dir is None:
        parser.error("--source-dir or --self-test")
    failures = failures_of(args.source_dir)
    for failure in failures:
        print(f"FAIL {failure}")
    if not failures:
        print(f"{len(source_folders(args.source_dir))} source folders, all listed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
