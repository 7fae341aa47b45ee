"""End-to-end tests of how pagewash-cli takes its files: walks, lists,
links, "~" names, signals, and a walk raced by another user.

    walk_e2e.py PROGRAM [ARGS...]

PROGRAM is the Linux binary, or cmake/wine-run followed by pagewash-cli.exe.
Every case runs in a fresh folder of its own, with that folder as the
working directory, and prints one line; the exit code is 0 only when every
case passed. PAGEWASH_CLI_CASE=<name> runs one case, PAGEWASH_CLI_SKIP=<name>
all others.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
from pathlib import Path

# Before the harness is imported: nothing is compiled into the source tree.
sys.dont_write_bytecode = True

from cli_harness import (PROGRAM, SCRIPTED, STRIPPED, TIMEOUT, WINDOWS, Run, Skip,  # noqa: E402
                         as_user, expect, lines, no_temporary_files, read, run, run_cases,
                         wait_until, write)

# Spare user ids of this test, for the other user of the race.
ATTACKER_UID = 62201
# A command after this runs as that other user.
AS_ATTACKER = as_user(ATTACKER_UID)


def wait_for_output(condition, what):
    """Waits, up to a minute, for a moment of a run: looked at often, so
    that the run is caught early on."""
    wait_until(condition, 60, what, interval=0.005)


def supports(*options):
    """Whether the program's command line knows `options` yet: a usage error
    (exit 2) says it does not."""
    return run(*options, "-n", "no-such-file.html").code != 2


def make_pages(folder, count, content=SCRIPTED):
    os.makedirs(folder, exist_ok=True)
    names = [os.path.join(folder, f"p{i:05d}.html") for i in range(count)]
    for n in names:
        with open(n, "wb") as f:
            f.write(content)
    return names


# ---- the ~ name that is the input itself ------------------------------------

def case_tilde_name_that_is_the_input_never_hangs():
    """A "~" name that is a hard or symbolic link to its own input once made
    the entry wait for itself for ever; every way in must end."""
    if WINDOWS:
        raise Skip("hard and symbolic links are the POSIX layer's")
    links = [("hard", os.link), ("symbolic", lambda target, name: os.symlink(target, name))]
    ways = [["a.html"], ["-n", "a.html"], ["-j", "1", "a.html"], ["-r", "."],
            ["-r", "-j", "1", "-n", "."], ["-w", "a.html", "a.html"]]
    for kind, make_link in links:
        for args in ways:
            for p in Path(".").iterdir():
                p.unlink()
            write("a.html", SCRIPTED)
            make_link("a.html", "~a.html")
            try:
                r = run(*args, timeout=60)
            except subprocess.TimeoutExpired:
                raise AssertionError(f"{kind} link, {args}: still running after 60 s")
            expect(r.code in (0, 1) and " skipped" in lines(r.out)[-1], (kind, args, r))
            if "-w" not in args:
                expect(read("a.html") == SCRIPTED, (kind, args, "the input was changed"))
            no_temporary_files()


# ---- signals ---------------------------------------------------------------

def start_on_big_tree(args, count=3000):
    make_pages("d", count, SCRIPTED * 50)
    out = tempfile.TemporaryFile()
    err = tempfile.TemporaryFile()
    process = subprocess.Popen(PROGRAM + args + ["d"], stdout=out, stderr=err)
    wait_for_output(lambda: read("d/~p00000.html") is not None or process.poll() is not None,
                    "the first output")
    return process, out, err


def case_signals_end_the_run_by_the_signal():
    """SIGINT, SIGTERM, SIGHUP and SIGQUIT: nothing new starts, what runs
    ends whole, the summary is printed, and the caller sees death by that
    signal."""
    if WINDOWS:
        raise Skip("POSIX signals")
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
        shutil.rmtree("d", ignore_errors=True)
        process, out, err = start_on_big_tree(["-r", "-j", "2"])
        process.send_signal(number)
        code = process.wait(TIMEOUT)
        out.seek(0)
        err.seek(0)
        printed, complained = out.read(), err.read()
        expect(code == -number, (number.name, code, complained))
        expect(b"pagewash-cli: interrupted; " in complained, (number.name, complained))
        summary = lines(printed)[-1]
        converted = int(summary.split()[0])
        made = list(Path("d").glob("~*"))
        expect(summary.endswith(" skipped") and converted == len(made) and converted < 3000,
               (number.name, summary, len(made)))
        expect(all(read(m) == STRIPPED * 50 for m in made), (number.name, "an output is not whole"))
        no_temporary_files("d")


def case_ctrl_c_stops_a_shell_loop():
    """Ctrl-C in `for ...; do pagewash-cli ...; done`: bash stops the loop
    because the program died by SIGINT (an exit with 130 let it go on)."""
    if WINDOWS:
        raise Skip("POSIX signals and bash")
    for i in (1, 2):
        make_pages(f"d{i}", 3000, SCRIPTED * 50)
    program = " ".join("'" + a.replace("'", "'\\''") + "'" for a in PROGRAM)
    script = f'for d in d1 d2; do {program} -q -r -j 2 "$d"; echo "status $?"; done; echo end'
    with tempfile.TemporaryFile() as out:
        # A session of its own: the signal goes to the whole foreground
        # group, the shell and the program, as the terminal's Ctrl-C does.
        shell = subprocess.Popen(["bash", "-c", script], stdout=out, stderr=subprocess.DEVNULL,
                                 start_new_session=True)
        wait_for_output(lambda: read("d1/~p00000.html") is not None or shell.poll() is not None,
                        "the first output")
        os.killpg(shell.pid, signal.SIGINT)
        code = shell.wait(TIMEOUT)
        out.seek(0)
        printed = out.read()
    expect(code == -signal.SIGINT, (code, printed))
    expect(b"end" not in printed and b"status" not in printed, printed)
    expect(not list(Path("d2").glob("~*")), "the loop went on to d2")


def case_closed_output_pipe_ends_the_run():
    """pagewash-cli -v -r big | head -1: the run ends by SIGPIPE soon after
    head has gone, instead of converting the whole tree."""
    if WINDOWS:
        raise Skip("SIGPIPE")
    count = 20000
    make_pages("big", count, b"<script>x</script>y")
    process = subprocess.Popen(PROGRAM + ["-v", "-r", "big"], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    first = process.stdout.readline()
    process.stdout.close()  # as head -1 does
    complained = process.stderr.read()
    code = process.wait(TIMEOUT)
    made = list(Path("big").glob("~*"))
    expect(first.startswith(b"big/p00000.html: 1 block"), first)
    expect(code == -signal.SIGPIPE and complained == b"", (code, complained))
    expect(0 < len(made) < count, f"{len(made)} of {count} converted")
    expect(all(read(m) == b"y" for m in made), "an output is not whole")
    no_temporary_files("big")


# ---- entries that are not files, links and ~ names in walks and lists --------

def make_odd_entries(folder):
    """One of each kind of entry that is not a file to convert."""
    write(f"{folder}/good.html", SCRIPTED)
    write(f"{folder}/~old.html", SCRIPTED)
    os.makedirs(f"{folder}/folder.html")
    os.symlink("nowhere.html", f"{folder}/dangling.html")
    os.mkfifo(f"{folder}/fifo.html")
    write("outside/target.html", SCRIPTED)
    os.symlink(os.path.abspath("outside/target.html"), f"{folder}/link.html")
    os.symlink(os.path.abspath("outside"), f"{folder}/folder-link")


def case_walk_passes_over_what_is_not_a_file():
    """In a walk: a dangling link, a FIFO, a link to a file, a link to a
    folder and a "~" name are passed over (shown with -v), never a failure."""
    if WINDOWS:
        raise Skip("POSIX links and FIFOs")
    make_odd_entries("t")
    r = run("-r", "-v", "t")
    expect(r.code == 0 and r.err == b"", r)
    expect(lines(r.out) == [
        "t/dangling.html: passed over: a link to nothing",
        "t/fifo.html: passed over: not a regular file",
        "t/folder-link: passed over: a link to a folder",
        "t/good.html: 2 blocks, 49 bytes removed",
        "t/link.html: passed over: a link to a file (followed with -L)",
        "t/~old.html: passed over: a ~ name (an earlier output)",
        "1 converted, 0 unchanged, 0 skipped, 5 passed over"], r)
    expect(read("t/~link.html") is None and read("outside/~target.html") is None,
           "a link to a file was followed without -L")
    expect(read("t/~~old.html") is None, "a ~ name was converted")
    # Without -v they are only counted; the output of the first run is
    # passed over now too.
    r = run("-r", "t")
    expect(r.code == 0 and lines(r.out) == ["1 converted, 0 unchanged, 0 skipped, 6 passed over"],
           r)


def case_follow_converts_links_to_files_in_a_walk():
    if WINDOWS:
        raise Skip("POSIX links")
    make_odd_entries("t")
    for flag in ("-L", "--follow"):
        if not supports(flag):
            raise Skip(f"the command line has no {flag} yet")
        r = run("-r", flag, "t")
        expect(r.code == 0 and lines(r.out) == ["2 converted, 0 unchanged, 0 skipped, 4 passed over"],
               (flag, r))
        expect(read("t/~link.html") == STRIPPED and read("outside/target.html") == SCRIPTED,
               (flag, "the link's output"))
        expect(read("outside/~target.html") is None, (flag, "written beside the target"))
        os.unlink("t/~good.html")
        os.unlink("t/~link.html")


def case_list_entries_follow_the_walk_rules():
    """In a -0 list: what is not a file and "~" names are passed over, as in a
    walk, with exit 0; a missing file is a failure; links keep the rule of a
    named path."""
    if WINDOWS:
        raise Skip("POSIX links and FIFOs")
    make_odd_entries("t")
    entries = ["t/good.html", "t/~old.html", "t/folder.html", "t/dangling.html", "t/fifo.html",
               "t/link.html"]
    stdin = b"\0".join(e.encode() for e in entries)
    r = run("-0", "-v", "--files-from=-", stdin=stdin)
    expect(r.code == 0 and r.err == b"", r)
    expect(lines(r.out) == [
        "t/good.html: 2 blocks, 49 bytes removed",
        "t/~old.html: passed over: a ~ name (an earlier output)",
        "t/folder.html: passed over: a folder; add -r to walk it",
        "t/dangling.html: passed over: a link to nothing",
        "t/fifo.html: passed over: not a regular file",
        "t/link.html: 2 blocks, 49 bytes removed",
        "2 converted, 0 unchanged, 0 skipped, 4 passed over"], r)
    # Every run over the same list makes no ~~ names.
    for _ in range(2):
        r = run("-0", "--files-from=-", stdin=stdin)
        expect(r.code == 0, r)
    expect(not list(Path("t").glob("~~*")), "a ~ name was converted")
    # The list named a file that is not there: that is a failure.
    r = run("-0", "--files-from=-", stdin=b"t/good.html\0t/missing.html\0")
    expect(r.code == 1 and lines(r.err) == ["pagewash-cli: t/missing.html: skipped: no such file"],
           r)
    # A "~" name given as an argument is converted as given.
    r = run("t/~old.html")
    expect(r.code == 0 and read("t/~~old.html") == STRIPPED, r)


def case_list_passes_over_tilde_names_and_folders():
    """On every platform: a "~" name and a folder in a -0 list are passed
    over with exit 0, and a run over the list again makes no "~~" name."""
    write("a.html", SCRIPTED)
    write("~b.html", SCRIPTED)
    os.makedirs("folder.html")
    stdin = b"a.html\0~b.html\0folder.html\0"
    for _ in range(2):
        r = run("-0", "-v", "--files-from=-", stdin=stdin)
        expect(r.code == 0 and r.err == b"", r)
        expect(lines(r.out)[1:] == [
            "~b.html: passed over: a ~ name (an earlier output)",
            "folder.html: passed over: a folder; add -r to walk it",
            "1 converted, 0 unchanged, 0 skipped, 2 passed over"], r)
    expect(read("~a.html") == STRIPPED and read("~~b.html") is None, "a ~ name was converted")


def case_files_from_a_file():
    if not supports("--files-from=-", "-0"):
        raise Skip("the command line has no --files-from yet")
    write("a.html", SCRIPTED)
    write("b c.html", SCRIPTED)
    write("~a.html", b"old")
    write("list0", b"a.html\0b c.html\0~a.html\0")
    r = run("--files-from=list0", "-0", "-v")
    expect(r.code == 0 and lines(r.out)[-1] == "2 converted, 0 unchanged, 0 skipped, 1 passed over",
           r)
    expect(read("~b c.html") == STRIPPED and read("~~a.html") is None, r)
    r = run("--files-from=no-such-list", "-0")
    expect(r.code == 2 and lines(r.err)[0].startswith("pagewash-cli: no-such-list: cannot be read: "),
           r)
    if WINDOWS:
        # Windows' open refuses a folder with the C library's EACCES, in its
        # own words.
        os.mkdir("list-folder")
        r = run("--files-from=list-folder")
        expect(r.code == 2 and lines(r.err) ==
               ["pagewash-cli: list-folder: cannot be read: permission denied"], r)


def case_folders_that_cannot_be_opened():
    """A folder the user may not read, and folders past the descriptors the
    process may hold, are failures reported in their place (exit 1): the
    files in them were to be converted. The rest of the tree still is."""
    if WINDOWS or os.geteuid() != 0:
        raise Skip("needs root on Linux, for another user")
    import resource
    os.chmod(".", 0o755)
    write("t/a.html", SCRIPTED)
    write("t/locked/x.html", SCRIPTED)
    write("t/z.html", SCRIPTED)
    os.chmod("t/locked", 0o000)
    for p in ("t", "t/a.html", "t/z.html"):
        os.chown(p, ATTACKER_UID, ATTACKER_UID)
    r = Run(subprocess.run(AS_ATTACKER + PROGRAM + ["-r", "t"], capture_output=True,
                           timeout=TIMEOUT))
    expect(r.code == 1 and lines(r.err) ==
           ["pagewash-cli: t/locked: skipped: folder cannot be read: permission denied"], r)
    expect(read("t/~a.html") == STRIPPED and read("t/~z.html") == STRIPPED, r)
    # A tree deeper than the descriptors allowed: each folder held open on
    # the way down takes one.
    deep = "d/" + "/".join(f"l{i}" for i in range(12))
    write(deep + "/bottom.html", SCRIPTED)
    write("d/top.html", SCRIPTED)

    def few_descriptors():
        resource.setrlimit(resource.RLIMIT_NOFILE, (12, 12))

    r = Run(subprocess.run(PROGRAM + ["-r", "-j", "1", "d"], capture_output=True,
                           timeout=TIMEOUT, preexec_fn=few_descriptors))
    expect(r.code == 1 and b": skipped: folder cannot be read: too many open files" in r.err, r)
    expect(read("d/~top.html") == STRIPPED and read(deep + "/~bottom.html") is None, r)
    no_temporary_files("d")


def case_a_low_open_file_limit_costs_speed_not_files():
    """Under a low open-file limit (256, common in containers; 16) with the
    default jobs, every file of a 40-folder tree is converted, with and
    without -w: the run asks for no more descriptors than the limit leaves."""
    if WINDOWS:
        raise Skip("POSIX open-file limits")
    import resource
    for d in range(40):
        for i in range(60):
            write(f"t/d{d:02}/p{i:02}.html", SCRIPTED)
    for limit in (256, 16):
        for options in ([], ["-w"]):
            def low_limit():
                resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))
            r = Run(subprocess.run(PROGRAM + ["-r", "-q"] + options + ["t"], capture_output=True,
                                   timeout=TIMEOUT, preexec_fn=low_limit))
            expect(r.code == 0 and r.err == b"", (limit, options, r))
            outputs = list(Path("t").glob("d*/~p*.html"))
            if options:
                expect(not outputs and all(read(p) == STRIPPED for p in Path("t").glob("d*/p*.html")),
                       (limit, options))
            else:
                expect(len(outputs) == 2400 and all(read(p) == STRIPPED for p in outputs),
                       (limit, len(outputs)))
                for p in outputs:
                    p.unlink()
        for d in range(40):
            for i in range(60):
                write(f"t/d{d:02}/p{i:02}.html", SCRIPTED)


# ---- walk controls -----------------------------------------------------------

def case_walk_controls():
    """--exclude by name and by path, hidden names, --max-depth, braces."""
    for option in ("--exclude=x", "--max-depth=1", "-H"):
        if not supports(option):
            raise Skip(f"the command line has no {option.split('=')[0]} yet")
    for name in ("s/a.html", "s/skip.html", "s/.hidden.html", "s/.git/x.html",
                 "s/sub/b.html", "s/sub/gen/c.html", "s/sub/deep/er/d.html", "s/n.txt"):
        write(name, SCRIPTED)

    def converted(*args):
        r = run("-r", "-n", "-v", *args, "s")
        expect(r.code == 0, (args, r))
        return sorted(line.split(":")[0][2:] for line in lines(r.out)
                      if line.endswith("would be removed"))

    rows = [
        ([], ["a.html", "skip.html", "sub/b.html", "sub/deep/er/d.html", "sub/gen/c.html"]),
        (["--exclude", "skip*"],
         ["a.html", "sub/b.html", "sub/deep/er/d.html", "sub/gen/c.html"]),
        (["--exclude", "sub/gen/**", "--exclude", "deep"], ["a.html", "skip.html", "sub/b.html"]),
        (["--exclude", "**/{gen,er}/"], ["a.html", "skip.html", "sub/b.html"]),
        (["-H"], [".git/x.html", ".hidden.html", "a.html", "skip.html", "sub/b.html",
                  "sub/deep/er/d.html", "sub/gen/c.html"]),
        # Counted as find, fd and rg count: 1 is the named folder's own entries.
        (["--max-depth", "0"], []),
        (["--max-depth", "1"], ["a.html", "skip.html"]),
        (["--max-depth", "2"], ["a.html", "skip.html", "sub/b.html"]),
        # A leading "/" anchors at the named folder; a path pattern is anchored anyway.
        (["--exclude", "/sub"], ["a.html", "skip.html"]),
        (["--exclude", "/b.html"], ["a.html", "skip.html", "sub/b.html", "sub/deep/er/d.html",
                                    "sub/gen/c.html"]),
        (["--exclude", "b.html"], ["a.html", "skip.html", "sub/deep/er/d.html", "sub/gen/c.html"]),
        (["--include", "/*.html"], ["a.html", "skip.html"]),
        (["--include", "sub/*.html"], ["sub/b.html"]),
        (["--include", "**/gen/*.html"], ["sub/gen/c.html"]),
        (["--include", "*.{txt,htm}"], ["n.txt"]),
    ]
    for args, expected in rows:
        got = converted(*args)
        expect(got == expected, (args, got))
    # A pattern that does not compile is a usage error, named.
    for pattern, problem in (("*.{a,b", "a '{' without its '}'"),
                             ("[abc", "a '[' without its ']'")):
        r = run("-r", "--exclude", pattern, "s")
        expect(r.code == 2 and lines(r.err)[0] ==
               f"pagewash-cli: option '--exclude': '{pattern}': {problem}" and
               b"Usage: pagewash-cli" in r.err, r)


# ---- a folder swapped for a link during the walk -----------------------------

SWAPPER = r"""
import ctypes, os, signal, sys
libc = ctypes.CDLL(None, use_errno=True)
renameat2 = libc.renameat2
AT_FDCWD, RENAME_EXCHANGE = -100, 2
a, b = sys.argv[1].encode(), sys.argv[2].encode()
count = 0
report = False
def on_usr1(*_):
    global report
    report = True
stop = False
def on_term(*_):
    global stop
    stop = True
signal.signal(signal.SIGUSR1, on_usr1)
signal.signal(signal.SIGTERM, on_term)
print("ready", flush=True)
while not stop:
    if renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE) == 0:
        count += 1
    if report:
        report = False
        print(count, flush=True)
print(count, flush=True)
"""


def victim_state(folder):
    return {p.name: (p.read_bytes(), p.stat().st_ino, p.stat().st_mtime_ns)
            for p in sorted(Path(folder).iterdir())}


def case_swapped_folder_never_leads_out_of_the_tree():
    """Another user who owns a folder in the tree swaps its sub-folder with a
    link to a victim's folder, in a tight loop, while the walk runs: not one
    file outside the tree may be written or rewritten."""
    if WINDOWS:
        # Wine opens relative to a folder's handle, but renames and removes
        # by the paths it noted at the open: a rename racing the swap can
        # land in the victim's folder (README gives the counts).
        raise Skip("Wine renames by path, not relative to the folder's handle")
    if os.geteuid() != 0:
        raise Skip("needs root on Linux, for the other user")
    base = os.path.abspath(".")
    os.chmod(base, 0o755)
    victim = os.path.join(base, "victim")
    make_pages(victim, 300)
    tree = os.path.join(base, "tree")
    owned = os.path.join(tree, "theirs")
    make_pages(os.path.join(owned, "sub"), 3000)
    make_pages(os.path.join(tree, "mine"), 200)
    os.symlink(victim, os.path.join(owned, "lnk"))
    for root, folders, files in os.walk(owned):
        for n in folders + files:
            os.lchown(os.path.join(root, n), ATTACKER_UID, ATTACKER_UID)
    os.chown(owned, ATTACKER_UID, ATTACKER_UID)
    os.lchown(os.path.join(owned, "lnk"), ATTACKER_UID, ATTACKER_UID)
    before = victim_state(victim)
    for flags in (["-r"], ["-r", "-w"], ["-r", "-j", "1"]):
        swapper = subprocess.Popen(
            AS_ATTACKER + [sys.executable, "-c", SWAPPER, os.path.join(owned, "sub"),
                           os.path.join(owned, "lnk")],
            stdout=subprocess.PIPE, text=True)
        try:
            expect(swapper.stdout.readline().strip() == "ready", "the swapper did not start")
            swapper.send_signal(signal.SIGUSR1)
            at_start = int(swapper.stdout.readline())
            r = run(*flags, tree)
            swapper.send_signal(signal.SIGUSR1)
            # A run that ended on a crash converted what it did before it.
            expect(r.code in (0, 1), f"{flags}: {r}")
            at_end = int(swapper.stdout.readline())
        finally:
            swapper.send_signal(signal.SIGTERM)
            swapper.wait(TIMEOUT)
        expect(at_end - at_start >= 200, f"{flags}: only {at_end - at_start} swaps during the walk")
        after = victim_state(victim)
        escaped = sorted(set(after) ^ set(before)) + \
            sorted(n for n in before if n in after and after[n] != before[n])
        expect(not escaped, f"{flags}: {len(escaped)} files outside the tree written, "
                            f"e.g. {escaped[:3]}; {r}")
        print(f"  {' '.join(flags)}: {at_end - at_start} swaps during the walk, none escaped",
              flush=True)
        expect(read(os.path.join(tree, "mine", "~p00000.html" if "-w" not in flags
                                 else "p00000.html")) == STRIPPED, (flags, r))
        # Put the sub-folder back where it was for the next round.
        if os.path.islink(os.path.join(owned, "sub")):
            os.rename(os.path.join(owned, "sub"), os.path.join(owned, "tmp"))
            os.rename(os.path.join(owned, "lnk"), os.path.join(owned, "sub"))
            os.rename(os.path.join(owned, "tmp"), os.path.join(owned, "lnk"))
        for p in Path(tree).rglob("~*"):
            p.unlink()
        make_pages(os.path.join(tree, "mine"), 200)


def case_permissions_come_from_the_input_not_the_folder():
    """Root converts, with pagewash-cli, files in a folder another user owns
    with a set-group-ID bit and a default ACL for themselves: a "~" file of a
    file they cannot read (named, and reached through their link with -L),
    and a rewritten one, stay unreadable to them and gain no ACL entry."""
    if WINDOWS or os.geteuid() != 0:
        raise Skip("needs root on Linux, for another user")
    if shutil.which("setfacl") is None or shutil.which("getfacl") is None:
        raise Skip("no setfacl/getfacl (package acl)")
    os.chmod(".", 0o755)
    secret_dir = Path("private")
    secret_dir.mkdir(mode=0o700)
    secret = write(secret_dir / "secret.html", b"<script>x</script>root:SECRET")
    os.chmod(secret, 0o640)
    shared = Path("shared")
    shared.mkdir()
    os.chown(shared, ATTACKER_UID, ATTACKER_UID)
    os.chmod(shared, 0o2775)
    subprocess.run(["setfacl", "-d", "-m", f"u:{ATTACKER_UID}:rwx", str(shared)], check=True)
    kept = write(shared / "kept.html", b"<script>x</script>root:KEPT")
    os.chown(kept, 0, 0)
    os.chmod(kept, 0o640)
    subprocess.run(["setfacl", "-b", str(kept)], check=True)
    os.symlink(os.path.abspath(secret), shared / "evil.html")
    os.lchown(shared / "evil.html", ATTACKER_UID, ATTACKER_UID)

    def attacker_reads(path):
        return subprocess.run(AS_ATTACKER + ["cat", str(path)], capture_output=True,
                              timeout=TIMEOUT).returncode == 0

    def acl_names_attacker(path):
        listed = subprocess.run(["getfacl", "-cp", str(path)], capture_output=True,
                                check=True).stdout
        return f"user:{ATTACKER_UID}:".encode() in listed or b"user:62201" in listed

    for args in (["-r", "-L", "shared"], ["shared/kept.html"], ["-w", "shared/kept.html"]):
        r = run(*args)
        expect(r.code == 0, (args, r))
    made = [shared / "~evil.html", shared / "~kept.html", kept]
    expect(read(made[0]) == b"root:SECRET" and read(made[1]) == b"root:KEPT"
           and read(kept) == b"root:KEPT", [read(m) for m in made])
    for path in made:
        expect(not attacker_reads(path), f"the other user reads {path}")
        expect(not acl_names_attacker(path), f"{path} took the folder's default ACL")
        expect(os.stat(path).st_gid == 0, f"{path} took the folder's group")


CASES = [
    case_tilde_name_that_is_the_input_never_hangs,
    case_signals_end_the_run_by_the_signal,
    case_ctrl_c_stops_a_shell_loop,
    case_closed_output_pipe_ends_the_run,
    case_walk_passes_over_what_is_not_a_file,
    case_follow_converts_links_to_files_in_a_walk,
    case_list_entries_follow_the_walk_rules,
    case_list_passes_over_tilde_names_and_folders,
    case_files_from_a_file,
    case_folders_that_cannot_be_opened,
    case_a_low_open_file_limit_costs_speed_not_files,
    case_walk_controls,
    case_swapped_folder_never_leads_out_of_the_tree,
    case_permissions_come_from_the_input_not_the_folder,
]


if __name__ == "__main__":
    sys.exit(run_cases(CASES, "pagewash-walk-"))
