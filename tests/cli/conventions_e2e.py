"""End-to-end tests of pagewash-cli's command-line conventions and of the
--check audit: short forms, hints, lists of paths, and an audit of a tree
that the user may read but not write.

    conventions_e2e.py PROGRAM [ARGS...]

PROGRAM is the Linux binary, or cmake/wine-run followed by pagewash-cli.exe.
Every case runs in a fresh folder of its own, with that folder as the
working directory, and prints one line; the exit code is 0 only when every
case passed. PAGEWASH_CLI_CASE=<name> runs one case.
"""

import os
import subprocess
import sys
from pathlib import Path

# Before the harness is imported: nothing is compiled into the source tree.
sys.dont_write_bytecode = True

from cli_harness import (PROGRAM, SCRIPTED, STRIPPED, TIMEOUT, WINDOWS, Run, Skip,  # noqa: E402
                         as_user, expect, lines, read, run, run_cases, write)

# A spare user id of this test: the auditor who may read but not write.
AUDITOR_UID = 62211
AS_AUDITOR = as_user(AUDITOR_UID)
PLAIN = b"<p>no script here</p>\n"


def tree_state(folder):
    return {str(p): (p.read_bytes() if p.is_file() else None, p.lstat().st_ino,
                     p.lstat().st_mtime_ns) for p in sorted(Path(folder).rglob("*"))}


def make_audit_tree(root):
    """Two pages that would change, one clean page, a clean text file."""
    write(f"{root}/index.html", SCRIPTED)
    write(f"{root}/clean.html", PLAIN)
    write(f"{root}/docs/page.htm", SCRIPTED)
    write(f"{root}/docs/notes.txt", SCRIPTED)
    return [f"{root}/docs/page.htm", f"{root}/index.html"]


def case_short_forms_and_write_failures():
    help_text = run("--help")
    expect(help_text.code == 0 and b"Usage: pagewash-cli" in help_text.out, help_text)
    for args in (["-h"], ["-nh", "x"], ["-V"]):
        r = run(*args)
        expected = help_text.out if "h" in args[0] else b"pagewash-cli 2.0.0\n"
        expect(r.code == 0 and r.out == expected and r.err == b"", (args, r))
    if WINDOWS:
        return
    # Help or a version lost on a full disk is said, and is no success.
    with open("/dev/full", "wb") as full:
        for args in (["--help"], ["-h"], ["--version"], ["-V"]):
            r = subprocess.run(PROGRAM + args, stdout=full, stderr=subprocess.PIPE,
                               timeout=TIMEOUT)
            expect(r.returncode == 2 and r.stderr ==
                   b"pagewash-cli: standard output: No space left on device\n", (args, r))


def case_hints_name_what_to_write():
    write("site/a.html", SCRIPTED)
    rows = [  # arguments, exit code, the first line of stderr
        (["--chek", "site"], 2, "pagewash-cli: unknown option '--chek' (did you mean --check?)"),
        (["--recursiv", "site"], 2,
         "pagewash-cli: unknown option '--recursiv' (did you mean --recursive?)"),
        (["site"], 1, "pagewash-cli: site: skipped: a folder; add -r to walk it"),
        (["-r", "--include=[ab", "site"], 2,
         "pagewash-cli: option '--include': '[ab': a '[' without its ']'"),
        (["-r", "--exclude={a", "site"], 2,
         "pagewash-cli: option '--exclude': '{a': a '{' without its '}'"),
    ]
    for args, code, message in rows:
        r = run(*args)
        expect(r.code == code and lines(r.err)[0] == message, (args, r))
    expect(read("site/~a.html") is None, "a run with a usage error converted something")


def case_lists_come_through_files_from():
    names = ["a.html", "b c.html", "-dash.html"]
    for n in names:
        write(n, SCRIPTED)
    newline_list = "\n".join(names).encode() + b"\n\n"
    write("list.txt", newline_list)
    # One path a line without -0, from a file or from standard input.
    for args, stdin in ((["--files-from=list.txt"], b""), (["--files-from", "-"], newline_list)):
        r = run("-n", "-v", *args, stdin=stdin)
        expect(r.code == 0 and lines(r.out)[:-1] ==
               [f"{n}: 2 blocks, 49 bytes would be removed" for n in names], (args, r))
    # NUL-separated with -0: a newline is then part of a name.
    nul_list = b"\0".join(n.encode() for n in names)
    r = run("-0", "-n", "-v", "--files-from=-", stdin=nul_list)
    expect(r.code == 0 and len(lines(r.out)) == 4, r)
    # Read as one line, it names no file: not the first name, nor a walk of it.
    for args in (["-n", "-v"], ["-n", "-v", "-r"]):
        r = run(*args, "--files-from=-", stdin=nul_list)
        expect(r.code == 1 and r.err.endswith(b": skipped: no such file\n") and
               b"would be removed" not in r.out, f"a NUL list read as one line: {r}")
    os.mkdir("d")
    write("d/x.html", SCRIPTED)
    r = run("-n", "-v", "-r", "--files-from=-", stdin=b"d\0x\n")
    expect(r.code == 1 and b"would be removed" not in r.out, f"walked the name before a NUL: {r}")
    # "-" is the filter alone: a list on standard input is never a page.
    for args in (["-0", "-"], ["-0", "-w", "-"], ["-", "a.html"]):
        r = run(*args, stdin=nul_list)
        expect(r.code == 2 and r.out == b"" and lines(r.err)[0] ==
               "pagewash-cli: '-' is the filter and stands alone; a list of paths on standard "
               "input comes with --files-from=-", (args, r))
    r = run("-", stdin=SCRIPTED)
    expect(r.code == 0 and r.out == STRIPPED, r)
    expect(all(read(n) == SCRIPTED for n in names), "a dry run or usage error wrote")


def check_audit(command_prefix, root, changed):
    """--check over `root` run through `command_prefix`: the files that would
    change listed, exit 1; nothing written."""
    before = tree_state(root)
    r = Run(subprocess.run(command_prefix + PROGRAM + ["--check", "-r", root],
                           capture_output=True, timeout=TIMEOUT))
    expect(r.code == 1 and lines(r.out) == changed and
           b"2 would be converted, 1 unchanged, 0 skipped" in r.err, r)
    r = Run(subprocess.run(command_prefix + PROGRAM + ["--check", "-w", f"{root}/clean.html"],
                           capture_output=True, timeout=TIMEOUT))
    expect(r.code == 0 and r.out == b"", r)
    # -n stays every check of the real run: here, that it could not write.
    r = Run(subprocess.run(command_prefix + PROGRAM + ["-n", "-w", f"{root}/index.html"],
                           capture_output=True, timeout=TIMEOUT))
    expect(r.code == 1 and r.err.startswith(b"pagewash-cli: " + f"{root}/index.html".encode() +
                                            b": skipped: "), r)
    expect(tree_state(root) == before, "an audit changed the tree")


def case_check_audits_a_read_only_mount():
    """Linux, as root: a forensic copy mounted read-only is audited."""
    if WINDOWS:
        raise Skip("no bind mounts under Wine")
    changed = make_audit_tree("copy")
    os.mkdir("ro")
    if subprocess.run(["mount", "--bind", "copy", "ro"], capture_output=True).returncode != 0:
        raise Skip("mount --bind is not permitted here")
    try:
        remounted = subprocess.run(["mount", "-o", "remount,ro,bind", "ro"], capture_output=True)
        if remounted.returncode != 0:
            raise Skip(f"a read-only remount is not permitted here: {remounted.stderr!r}")
        expect(subprocess.run(["touch", "ro/x"], capture_output=True).returncode != 0,
               "the mount is not read-only")
        check_audit([], "ro", [p.replace("copy", "ro", 1) for p in changed])
        # A file that cannot be read makes the audit answer 2, with its reason.
        # (root reads any file: the auditor does not)
        os.chmod(".", 0o755)
        os.chmod("copy/clean.html", 0o000)
        r = Run(subprocess.run(AS_AUDITOR + PROGRAM + ["--check", "-r", "ro"],
                               capture_output=True, timeout=TIMEOUT))
        expect(r.code == 2 and b"pagewash-cli: ro/clean.html: skipped: " in r.err and
               lines(r.out) == [p.replace("copy", "ro", 1) for p in changed], r)
    finally:
        subprocess.run(["umount", "ro"], capture_output=True)


def case_check_audits_as_another_user():
    """Linux, as root: an auditor who may read the tree but not write it."""
    if WINDOWS or os.geteuid() != 0:
        raise Skip("needs root on Linux to run as a spare user")
    if subprocess.run(AS_AUDITOR + ["true"], capture_output=True).returncode != 0:
        raise Skip("setpriv cannot switch users here")
    os.chmod(".", 0o755)
    changed = make_audit_tree("site")
    for p in Path("site").rglob("*"):
        os.chmod(p, 0o755 if p.is_dir() else 0o644)
    check_audit(AS_AUDITOR, "site", changed)
    # A page the auditor may not read: exit 2, its reason, the rest still listed.
    os.chmod("site/docs/page.htm", 0o600)
    r = Run(subprocess.run(AS_AUDITOR + PROGRAM + ["--check", "-r", "site"],
                           capture_output=True, timeout=TIMEOUT))
    expect(r.code == 2 and lines(r.out) == ["site/index.html"] and
           b"pagewash-cli: site/docs/page.htm: skipped: " in r.err, r)
    # A usage error is 2 as well, and lists nothing.
    r = run("--check", "--bogus", "site")
    expect(r.code == 2 and r.out == b"", r)


def case_other_hard_links_keep_the_old_content():
    write("page.html", SCRIPTED)
    try:
        os.link("page.html", "other.html")
        os.link("page.html", "third.html")
    except OSError as error:
        raise Skip(f"no hard links here: {error}")
    r = run("-n", "-w", "page.html")
    expect(lines(r.out)[0] == "page.html: 2 blocks, 49 bytes would be removed; its 2 other "
                              "names would keep the old content", r)
    r = run("-v", "-w", "page.html")
    expect(r.code == 0 and lines(r.out)[0] == "page.html: 2 blocks, 49 bytes removed; its 2 "
                                              "other names keep the old content", r)
    expect(read("page.html") == STRIPPED and read("other.html") == SCRIPTED and
           read("third.html") == SCRIPTED, "the other names do not hold the old content")
    # Without -w the input stays, and so does every name of it: nothing to say.
    r = run("-v", "other.html")
    expect(lines(r.out)[0] == "other.html: 2 blocks, 49 bytes removed", r)


CASES = [case_short_forms_and_write_failures, case_other_hard_links_keep_the_old_content, case_hints_name_what_to_write,
         case_lists_come_through_files_from, case_check_audits_a_read_only_mount,
         case_check_audits_as_another_user]


if __name__ == "__main__":
    sys.exit(run_cases(CASES, "pagewash-cli-conv-"))
