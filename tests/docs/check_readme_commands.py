#!/usr/bin/env python3
"""Runs every command that README.md shows in a code block and fails when
one fails, so that the README cannot drift from the programs.

A code block is a run of lines indented by four spaces after a blank line,
or a ``` fence. On each line the command ends where two spaces begin what
the README says about it (a comment or a description). Each command is
either run here, in a scratch folder holding the small files the README's
examples name, with this build's programs first on PATH (commands that
begin with ./ or scripts/ run at the top of the source tree), unless it is
matched by NOT_RUN_HERE below, the marked list of what cannot run here,
each with its reason. So a new command is run unless it is given a reason.
"""
import argparse
import os
import pathlib
import re
import subprocess
import sys
import tempfile

# (pattern over the command, why it does not run here)
NOT_RUN_HERE = [
    (r"^(sudo )?apt(-get)? ", "installs Debian packages: changes the machine, as root"),
    (r"^sudo ", "as root"),
    (r"^\./run( windows| package)?$",
     "builds a tree and opens the window or makes the packages; scripts/fresh-check tries it"),
    (r"^\./test( |$)", "runs the whole suite, of which this check is a part"),
    # Synopses: the form of a command, with placeholders.
    (r"\[options\]|\.\.\.|\bPATH\b|\bLIST\b|\bFILE\b|\bREGEX\b",
     "a synopsis, with placeholders"),
    # Output the README shows, not a command.
    (r"^\{", "output that pagewash-cli --json shows"),
]

PAGE = b"<p>kept</p><script>gone()</script><SCRIPT src=x></script>\n"


def code_blocks(text):
    """Each code block as a list of (line number, text)."""
    blocks, in_fence, in_block, previous_blank = [], False, False, True
    for number, line in enumerate(text.split("\n"), 1):
        if line.startswith("```"):
            in_fence = not in_fence
            if in_fence:
                blocks.append([])
            continue
        if in_fence:
            blocks[-1].append((number, line))
        elif line.startswith("    ") and (previous_blank or in_block) and line.strip():
            if not in_block:
                blocks.append([])
            in_block = True
            blocks[-1].append((number, line[4:]))
        elif line.strip():
            in_block = False
        previous_blank = not line.strip()
    return blocks


def code_block_lines(text):
    """Every line of a code block; a block that begins with JSON is output
    shown, all of it, and is given as one line that says so."""
    found = []
    for block in code_blocks(text):
        if block and block[0][1].lstrip().startswith(("{", "[")):
            found.append((block[0][0], "{ (JSON output, " + str(len(block)) + " lines)"))
        else:
            found += block
    return found


def command_of(line):
    return re.split(r"\s{2,}", line.strip(), maxsplit=1)[0]


def make_fixtures(folder):
    for name in ("in.html", "page.html", "a.html"):
        (folder / name).write_bytes(PAGE)
    for sub in ("site", "site/sub", "mirror"):
        (folder / sub).mkdir(parents=True, exist_ok=True)
        (folder / sub / "index.html").write_bytes(PAGE)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source-dir", type=pathlib.Path, required=True)
    parser.add_argument("--bin", type=pathlib.Path, action="append", default=[],
                        help="a folder of this build's programs, put first on PATH")
    args = parser.parse_args()
    readme = (args.source_dir / "README.md").read_text()

    failures, ran, skipped = [], 0, 0
    env = dict(os.environ, PATH=os.pathsep.join([str(b.resolve()) for b in args.bin]
                                                + [os.environ.get("PATH", "")]))
    with tempfile.TemporaryDirectory(prefix="readme-commands-") as scratch:
        for number, line in code_block_lines(readme):
            command = command_of(line)
            if not command:
                continue
            reason = next((why for pattern, why in NOT_RUN_HERE
                           if re.search(pattern, command)), None)
            if reason:
                skipped += 1
                print(f"README.md:{number}: not run here ({reason}): {command}")
                continue
            folder = pathlib.Path(scratch) / f"line-{number}"
            folder.mkdir()
            make_fixtures(folder)
            cwd = args.source_dir if re.match(r"^(\./|scripts/)", command) else folder
            result = subprocess.run(["bash", "-o", "pipefail", "-c", command], cwd=cwd,
                                    env=env, stdin=subprocess.DEVNULL,
                                    capture_output=True, timeout=120)
            ran += 1
            if result.returncode != 0:
                failures.append(f"README.md:{number}: {command!r} exited with "
                                f"{result.returncode}:\n{result.stderr.decode(errors='replace')}")
            else:
                print(f"README.md:{number}: ran: {command}")
    if ran == 0:
        failures.append("no README command ran: the code blocks were not found")
    for failure in failures:
        print(f"FAIL {failure}")
    print(f"{ran} README commands ran, {skipped} not run here, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
