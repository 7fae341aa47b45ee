#!/usr/bin/env python3
"""The shipped programs carry none of the switches that tests and benchmarks
use to steer the file layer: no setter (SetHookForTesting, ...), no hook or
switch state, nothing of GoogleTest. Read from each program's symbol table
(nm -C), where every such name says "testing" in one case or another.

  check_no_testing_symbols.py --nm NM PROGRAM...
"""
import argparse
import re
import subprocess
import sys

TESTING = re.compile(r"testing", re.IGNORECASE)
# Every program holds the core's own functions: a listing without them is
# a stripped program, or the wrong file, and proves nothing.
OWN_SYMBOL = re.compile(r"\bpagewash::")


def symbols(nm, program):
    listed = subprocess.run([nm, "-C", program], check=True, capture_output=True, text=True)
    return listed.stdout.splitlines()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--nm", required=True)
    parser.add_argument("programs", nargs="+")
    args = parser.parse_args()
    failed = False
    for program in args.programs:
        lines = symbols(args.nm, program)
        if not any(OWN_SYMBOL.search(line) for line in lines):
            print(f"{program}: no pagewash:: symbol listed, nothing to check", file=sys.stderr)
            failed = True
            continue
        found = [line for line in lines if TESTING.search(line)]
        for line in found:
            print(f"{program}: {line}", file=sys.stderr)
        failed = failed or bool(found)
        if not found:
            print(f"{program}: {len(lines)} symbols, none for testing")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
