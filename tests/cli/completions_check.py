#!/usr/bin/env python3
"""pagewash-cli's shell completions offer exactly the options its --help
lists, each shell asked as a user's would ask it (bash and fish run their
completion; zsh's specification is read, after zsh has parsed the file),
and the install rules put each file where its shell looks.

  completions_check.py --program PROGRAM --source-dir DIR --build-dir DIR
"""
import argparse
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
from help_options import help_options  # noqa: E402


def bash_options(script):
    # What bash offers after "pagewash-cli -", without bash-completion's
    # helpers: the script falls back on compgen alone.
    probe = f'source "{script}"; COMP_WORDS=(pagewash-cli -); COMP_CWORD=1; ' \
            '_pagewash_cli; printf "%s\\n" "${COMPREPLY[@]}"'
    out = subprocess.run(["bash", "--norc", "-c", probe], capture_output=True, text=True,
                         check=True).stdout
    return set(out.split())


def fish_options(script):
    out = subprocess.run(["fish", "--no-config", "-c",
                          f"source {script}; complete -C 'pagewash-cli -'"],
                         capture_output=True, text=True, check=True).stdout
    return {line.split("\t")[0] for line in out.splitlines() if line.startswith("-")}


def zsh_options(script):
    subprocess.run(["zsh", "-n", str(script)], check=True)
    found = set()
    for spec in re.findall(r"'([^']*)'", script.read_text()):
        head = re.sub(r"^\([^)]*\)", "", spec)  # the exclusion list
        head = re.split(r"[\[=+:]", head, maxsplit=1)[0]
        if head.startswith("*"):
            head = head[1:]
        if re.fullmatch(r"--?[A-Za-z0-9][A-Za-z0-9-]*", head):
            found.add(head)
    # Brace pairs: '(...)'{-w,--overwrite}'[...]'
    for pair in re.findall(r"\{(-[^,}]+),(--[^,}]+)\}", script.read_text()):
        found |= {re.sub(r"[+=]$", "", name) for name in pair}
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--source-dir", type=pathlib.Path, required=True)
    parser.add_argument("--build-dir", type=pathlib.Path, required=True)
    args = parser.parse_args()
    folder = args.source_dir / "app/completions"
    expected = help_options(args.program)
    failures = []
    if not expected:
        failures.append("--help lists no option: its form changed, and this check with it")
    shells = [("bash", "bash", bash_options, folder / "pagewash-cli.bash"),
              ("zsh", "zsh", zsh_options, folder / "_pagewash-cli"),
              ("fish", "fish", fish_options, folder / "pagewash-cli.fish")]
    for name, command, offered_by, script in shells:
        if shutil.which(command) is None:
            failures.append(f"{command} is not installed (scripts/install-deps test)")
            continue
        offered = offered_by(script)
        for option in sorted(expected - offered):
            failures.append(f"{name}: {option} is in --help, not offered")
        for option in sorted(offered - expected):
            failures.append(f"{name}: {option} is offered, not in --help")
        print(f"{name}: {len(offered)} options")
    with tempfile.TemporaryDirectory() as prefix:
        subprocess.run(["cmake", "--install", str(args.build_dir), "--prefix", prefix],
                       check=True, capture_output=True)
        for place in ("share/bash-completion/completions/pagewash-cli",
                      "share/zsh/vendor-completions/_pagewash-cli",
                      "share/fish/vendor_completions.d/pagewash-cli.fish"):
            if not os.path.isfile(os.path.join(prefix, place)):
                failures.append(f"not installed: {place}")
    for failure in failures:
        print(f"FAIL {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
