"""End-to-end tests of how pagewash-cli opens what it is named, against
another user's traps (Linux, as root with a spare user): folders named for
a walk and the filter's input reached through another user's link, inputs
under another program's write lease; and a run under `ulimit -f`.

    guarded_inputs_e2e.py PROGRAM [ARGS...]

Every case runs in a fresh folder of its own, with that folder as the
working directory, and prints one line; the exit code is 0 only when every
case passed. PAGEWASH_CLI_CASE=<name> runs one case.
"""

import os
import resource
import subprocess
import sys
from pathlib import Path

# Before the harness is imported: nothing is compiled into the source tree.
sys.dont_write_bytecode = True

from cli_harness import (PROGRAM, SCRIPTED, STRIPPED, TIMEOUT, WINDOWS, Skip,  # noqa: E402
                         as_user, expect, lines, read, run, run_cases, write)

# The spare user who lays the traps.
OTHER_UID = 62211
AS_OTHER = as_user(OTHER_UID)
REFUSED = b"skipped: a link that is not followed"


def needs_root_on_linux():
    if WINDOWS or os.geteuid() != 0:
        raise Skip("needs root on Linux, for the other user")


def as_other(*command):
    subprocess.run(AS_OTHER + list(command), check=True, timeout=TIMEOUT)


def private_pages(base):
    """A folder only root may enter, with a page in it and in a sub-folder."""
    private = Path(base, "private")
    (private / "deeper").mkdir(parents=True)
    os.chmod(private, 0o700)
    pages = [write(private / "page.html", SCRIPTED), write(private / "deeper" / "page.html",
                                                           SCRIPTED)]
    return private, pages


def case_named_folder_through_another_users_link():
    """Another user plants evil/sub -> a root-only folder, in a folder of
    their own and in a sticky world-writable one; root's -r -w of evil/sub,
    of evil/sub/deeper and of evil/sub/. from a list skips it as a link
    that is not followed, and writes nothing there. Root's own link to a
    folder is still walked."""
    needs_root_on_linux()
    base = os.path.abspath(".")
    os.chmod(base, 0o755)
    private, pages = private_pages(base)
    own = Path(base, "own")
    own.mkdir()
    os.chown(own, OTHER_UID, OTHER_UID)
    sticky = Path(base, "sticky")
    sticky.mkdir()
    os.chmod(sticky, 0o1777)
    as_other("mkdir", str(own / "evil"))
    (sticky / "evil").mkdir()
    os.chmod(sticky / "evil", 0o1777)
    list_file = write(os.path.join(base, "list"), b"evil/sub/.\0")
    for top in (own, sticky):
        as_other("ln", "-s", str(private), str(top / "evil" / "sub"))
        for args in (["-r", "-w", "evil/sub"], ["-r", "-w", "evil/sub/deeper"],
                     ["-0", "-r", "-w", f"--files-from={list_file}"]):
            os.chdir(top)
            try:
                r = run(*args)
            finally:
                os.chdir(base)
            where = f"{top.name}: {args}"
            expect(r.code == 1 and REFUSED in r.err and r.err.count(b"\n") == 1, (where, r))
            expect([read(p) for p in pages] == [SCRIPTED, SCRIPTED], f"{where}: written through")
    # The user's own (root's) link to a folder is walked, as named.
    os.symlink(private, "mine")
    r = run("-r", "-w", "mine")
    expect(r.code == 0 and [read(p) for p in pages] == [STRIPPED, STRIPPED], r)


def case_stdout_through_another_users_link():
    """--stdout of a name in a sticky folder that is another user's link
    (to a root-only file, or to a root-only folder on the way) prints
    nothing of it; root's own link is read."""
    needs_root_on_linux()
    base = os.path.abspath(".")
    os.chmod(base, 0o755)
    private, _ = private_pages(base)
    write(private / "secret.html", b"<script>x</script>root:SECRET")
    shared = Path(base, "shared")
    shared.mkdir()
    os.chmod(shared, 0o1777)
    as_other("ln", "-s", str(private / "secret.html"), str(shared / "page.html"))
    as_other("ln", "-s", str(private), str(shared / "sub"))
    for name in (shared / "page.html", shared / "sub" / "secret.html"):
        r = run("--stdout", str(name))
        expect(r.code == 1 and r.out == b"" and
               r.err == f"pagewash-cli: {name}: cannot be read: a link that is not followed\n"
               .encode(), r)
    os.symlink(private / "secret.html", shared / "mine.html")
    r = run("--stdout", str(shared / "mine.html"))
    expect(r.code == 0 and r.out == b"root:SECRET", r)


LEASE_HOLDER = r"""
import fcntl, os, signal, sys
# A break of the leases is seen but never given in to.
signal.signal(signal.SIGIO, signal.SIG_IGN)
files = [os.open(name, os.O_RDWR) for name in sys.argv[1:]]
for f in files:
    fcntl.fcntl(f, fcntl.F_SETLEASE, fcntl.F_WRLCK)
print("ready", flush=True)
sys.stdin.read()
# Leases kept to the end (a broken one is kept in a weaker form).
print(sum(fcntl.fcntl(f, fcntl.F_GETLEASE) != fcntl.F_UNLCK for f in files), flush=True)
"""


def case_leased_inputs_are_held_open_at_once():
    """Another user holds write leases on 40 pages of theirs and never lets
    go: root's -r -w skips every one as held open by another program and
    changes none, without waiting out the kernel's lease-break time: an
    open that waits, waits that long for each file (40 small files take
    well under a second otherwise)."""
    needs_root_on_linux()
    break_time = int(Path("/proc/sys/fs/lease-break-time").read_text())
    if break_time < 20:
        raise Skip(f"fs.lease-break-time is {break_time} s: too short to tell a wait apart")
    os.chmod(".", 0o755)
    site = Path("site")
    site.mkdir()
    pages = [write(site / f"p{i:02d}.html", SCRIPTED) for i in range(40)]
    for path in [site] + pages:
        os.chown(path, OTHER_UID, OTHER_UID)
    holder = subprocess.Popen(AS_OTHER + [sys.executable, "-c", LEASE_HOLDER] +
                              [str(p.resolve()) for p in pages],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        expect(holder.stdout.readline().strip() == b"ready", "the lease holder did not start")
        # A run that waited out even one break ends here.
        r = run("-r", "-w", "site", timeout=break_time)
    finally:
        held = holder.communicate(b"", timeout=TIMEOUT)[0].strip()
    expect(held == b"40", f"the holder lost leases: {held!r} of 40 kept")
    reasons = [line.split(": skipped: ")[-1] for line in lines(r.err)]
    expect(r.code == 1 and reasons == ["held open by another program"] * 40, r)
    expect(all(read(p) == SCRIPTED for p in pages), "a leased page was written")


def case_file_size_limit_skips_only_the_file_over_it():
    """Under ulimit -f smaller than one result: that file is skipped and
    keeps its old bytes, the others are converted, exit 1."""
    if WINDOWS:
        raise Skip("no file size limit on Windows")
    limit = 16 << 10
    big = b"x" * (4 * limit) + b"<script>x</script>"
    names = ["a.html", "b.html", "big.html", "c.html"]

    def under_limit():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    for flags in ([], ["-w"]):
        for n in names:
            write(Path("site", n), big if n == "big.html" else SCRIPTED)
        done = subprocess.run(PROGRAM + flags + ["-j", "1", "-r", "site"], capture_output=True,
                              preexec_fn=under_limit, timeout=TIMEOUT)
        expect(done.returncode == 1 and lines(done.stderr) ==
               ["pagewash-cli: site/big.html: skipped: file too large for this process's limit"],
               (flags, done.returncode, done.stderr))
        prefix = "" if flags else "~"
        expect([read(Path("site", prefix + n)) for n in ("a.html", "b.html", "c.html")] ==
               [STRIPPED] * 3, (flags, sorted(os.listdir("site"))))
        expect(read("site/big.html") == big and read("site/~big.html") is None, flags)
        expect(sorted(os.listdir("site")) == sorted(names + ([] if flags else
                                                             ["~a.html", "~b.html", "~c.html"])),
               sorted(os.listdir("site")))
        for p in Path("site").iterdir():
            p.unlink()


CASES = [
    case_named_folder_through_another_users_link,
    case_stdout_through_another_users_link,
    case_leased_inputs_are_held_open_at_once,
    case_file_size_limit_skips_only_the_file_over_it,
]


if __name__ == "__main__":
    sys.exit(run_cases(CASES, "pagewash-guard-"))
