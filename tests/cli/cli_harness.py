"""What the end-to-end scripts of pagewash-cli share: the program they run,
how one run is made and shown, and the loop that runs each case in a fresh
folder of its own; with them the file helpers that the window's tests use
too (tests/support/e2e_files.py), for files in the working folder.

The scripts are started as `python3 SCRIPT PROGRAM [ARGS...]`; PROGRAM is
the Linux binary, or cmake/wine-run followed by pagewash-cli.exe.
"""

import os
import subprocess
import sys
import tempfile
import traceback
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
import wine_messages  # noqa: E402
from e2e_files import read, snapshot, wait_until, write  # noqa: E402,F401

PROGRAM = sys.argv[1:]
WINDOWS = any(arg.endswith(".exe") for arg in PROGRAM)
SCRIPTED = b"<html><SCRIPT src=x>alert(1)</script>\x00\xe9body<script>a</script>end"
STRIPPED = b"<html>\x00\xe9bodyend"
TIMEOUT = 300
# How much of each output a failed case shows: the end, where the summary is.
SHOWN_BYTES = 600


class Skip(Exception):
    """A case that cannot run here; printed with its reason."""


class Run:
    def __init__(self, completed):
        self.code = completed.returncode
        # Walks join names with the platform's separator; the tables speak "/".
        fix = (lambda b: b.replace(b"\\", b"/")) if WINDOWS else (lambda b: b)
        self.out = fix(completed.stdout)
        self.err = fix(completed.stderr)

    def __repr__(self):
        return (f"exit {self.code}, stdout {self.out[-SHOWN_BYTES:]!r}, "
                f"stderr {self.err[-SHOWN_BYTES:]!r}")


def _run_once(command, stdin, timeout):
    """One run, and under Wine the lines Wine itself wrote to standard error
    (its error channel is on), which the run's err does not hold."""
    if not WINDOWS:
        return Run(subprocess.run(command, input=stdin, capture_output=True, timeout=timeout)), []
    completed = subprocess.run(command, input=stdin, capture_output=True, timeout=timeout,
                               env=dict(os.environ, PAGEWASH_WINEDEBUG=wine_messages.CHANNELS))
    completed.stderr, wine = wine_messages.split(completed.stderr)
    return Run(completed), wine


def run(*args, stdin=b"", timeout=TIMEOUT):
    """PROGRAM with `args` (str or bytes), to its end."""
    command = PROGRAM + [os.fsdecode(a) if isinstance(a, bytes) else a for a in args]
    r, wine = _run_once(command, stdin, timeout)
    # A start that Wine ends before the program runs: exit 1, nothing from
    # the program, and Wine's error channel saying why. Run once more, and
    # said so with Wine's words; a second such end stands (and fails the
    # case). Without a word from Wine the end is the program's (as with
    # --check -q, which writes nothing) and stands too.
    if WINDOWS and r.code == 1 and r.out == b"" and r.err == b"" and wine:
        shown = b"".join(wine[:5]).decode(errors="replace").rstrip()
        print(f"  note: Wine ended {args!r} with exit 1 before the program said anything; "
              f"run once more. Wine said:\n{shown}", flush=True)
        r, wine = _run_once(command, stdin, timeout)
    return r


def as_user(uid):
    """The prefix that runs a command as the spare user `uid` (its own group,
    no others): the other user of the cases that need one, as root."""
    return ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups"]


def expect(ok, what):
    if not ok:
        raise AssertionError(what)


def lines(blob):
    return blob.decode("utf-8", "surrogateescape").splitlines()


def no_temporary_files(folder="."):
    strays = [str(p) for p in Path(folder).rglob("*") if p.name.endswith(".tmp")]
    expect(not strays, f"temporary files left: {strays[:5]}")


def run_cases(cases, folder_prefix):
    """Runs each case in a new folder that is the working directory, one
    line each; the exit code for the script. PAGEWASH_CLI_CASE=<name> runs
    one case, PAGEWASH_CLI_SKIP=<name> all others."""
    only = os.environ.get("PAGEWASH_CLI_CASE")
    leave_out = os.environ.get("PAGEWASH_CLI_SKIP")
    failed = []
    home = os.getcwd()
    for case in cases:
        if (only and case.__name__ != only) or case.__name__ == leave_out:
            continue
        with tempfile.TemporaryDirectory(prefix=folder_prefix) as folder:
            os.chdir(folder)
            try:
                case()
                print(f"ok: {case.__name__}", flush=True)
            except Skip as reason:
                print(f"skipped: {case.__name__}: {reason}", flush=True)
            except Exception:
                failed.append(case.__name__)
                print(f"FAILED: {case.__name__}\n{traceback.format_exc()}", flush=True)
            finally:
                os.chdir(home)
                # Read-only files and folders go too.
                for p in Path(folder).rglob("*"):
                    if not p.is_symlink() and not p.is_fifo():
                        os.chmod(p, 0o755)
    print(f"{len(failed)} failed: {failed}" if failed else "all passed")
    return 1 if failed else 0
