#!/usr/bin/env python3
"""The options a manual page lists (the .TP entries of its OPTIONS
section) are the options the program's --help lists, short and long forms
alike, so that an option added to one is added to the other."""
import argparse
import pathlib
import re
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
from help_options import OPTION, help_options  # noqa: E402


def man_options(page):
    text = page.read_text()
    section = re.search(r"^\.SH \"?OPTIONS\"?\s*$(.*?)^\.SH ", text, re.M | re.S)
    if not section:
        return set()
    found = set()
    lines = section.group(1).splitlines()
    for i, line in enumerate(lines):
        if line.startswith(".TP") and i + 1 < len(lines):
            tag = lines[i + 1]
            # groff: \- is a hyphen, \fX and \f(XX change the font, quotes group.
            tag = re.sub(r"\\f(\(..|\[[^]]*\]|.)", "", tag).replace("\\-", "-").replace('"', " ")
            tag = re.sub(r"^\.\w+\s*", "", tag)
            found |= set(OPTION.findall(tag))
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--page", type=pathlib.Path, required=True)
    args = parser.parse_args()
    in_help, in_page = help_options(args.program), man_options(args.page)
    name = args.page.name
    failures = []
    if not in_help:
        failures.append("--help lists no option: its form changed, and this check with it")
    if not in_page:
        failures.append(f"{name} lists no option in its OPTIONS section")
    for option in sorted(in_help - in_page):
        failures.append(f"{option}: in --help, not in {name}'s OPTIONS")
    for option in sorted(in_page - in_help):
        failures.append(f"{option}: in {name}'s OPTIONS, not in --help")
    for failure in failures:
        print(f"FAIL {failure}")
    print(f"{len(in_help)} options in --help, {len(in_page)} in {name}: "
          f"{' '.join(sorted(in_help & in_page))}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
