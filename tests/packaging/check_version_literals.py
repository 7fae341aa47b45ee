#!/usr/bin/env python3
"""The version is written once in the source: project(VERSION) in the top
CMakeLists.txt. Every other text of the product (code, resources, manifests,
manual pages, metainfo, documents, scripts) takes it from the build, so any
other spelling of it found here is a copy that will fall behind the next
release: the dotted form (2.0.0, 2.0.0.0, and in file names), the commas of
a Windows version resource (2,0,0,0) and the window title's "Pagewash 2.0".

Left out: tests/, whose expectations are checked against what the build
shows; CHANGELOG.md and debian/changelog, the records of every release
under its version, whose newest entries cmake/Version.cmake holds to
project(VERSION); and what
builds make: the folders .gitignore names (build/, build-*/) and any folder
that holds a CMakeCache.txt.
"""
import argparse
import pathlib
import re
import sys

SKIPPED_FOLDERS = {".git", "tests"}
SKIPPED_FILES = {"CHANGELOG.md", "debian/changelog"}
PROJECT_LINE = re.compile(r"^project\(Pagewash VERSION (\S+) ")


def spellings(version):
    major, minor, patch = (version.split(".") + ["0", "0"])[:3]
    dotted = rf"{major}\.{minor}\.{patch}"
    return [
        re.compile(rf"(?<![\d.]){dotted}(?!\d)"),
        re.compile(rf"(?<!\d){major}\s*,\s*{minor}\s*,\s*{patch}\s*,\s*0(?!\d)"),
        re.compile(rf"Pagewash {major}\.{minor}(?![\d])"),
    ]


def source_files(source_dir):
    for path in sorted(source_dir.rglob("*")):
        parts = path.relative_to(source_dir).parts
        if any(p in SKIPPED_FOLDERS for p in parts[:-1]) or not path.is_file():
            continue
        if len(parts) > 1 and (parts[0] == "build" or parts[0].startswith("build-")):
            continue
        # Build folders may lie inside the source folder, under any name.
        if any((source_dir.joinpath(*parts[:i]) / "CMakeCache.txt").exists()
               for i in range(1, len(parts))):
            continue
        if "/".join(parts) in SKIPPED_FILES:
            continue
        data = path.read_bytes()
        if b"\0" in data:
            continue  # pictures and icons
        yield path, data.decode("utf-8", errors="replace")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source-dir", type=pathlib.Path, required=True)
    parser.add_argument("--version", required=True)
    args = parser.parse_args()
    source_dir = args.source_dir.resolve()

    patterns = spellings(args.version)
    found = []
    for path, text in source_files(source_dir):
        for number, line in enumerate(text.splitlines(), 1):
            if any(p.search(line) for p in patterns):
                found.append((path.relative_to(source_dir), number, line.strip()))

    project_lines = [f for f in found
                     if str(f[0]) == "CMakeLists.txt" and PROJECT_LINE.match(f[2])]
    failures = []
    if len(project_lines) != 1 or PROJECT_LINE.match(project_lines[0][2])[1] != args.version:
        failures.append(f"no project(Pagewash VERSION {args.version} ...) line in "
                        "CMakeLists.txt: the build and this check disagree")
    for path, number, line in found:
        if (path, number, line) not in project_lines:
            failures.append(f"{path}:{number}: {line}")
    for failure in failures:
        print(f"FAIL version {args.version} written again: {failure}")
    if failures:
        return 1
    print(f"ok: {args.version} is written once, in CMakeLists.txt")
    return 0


if __name__ == "__main__":
    sys.exit(main())
