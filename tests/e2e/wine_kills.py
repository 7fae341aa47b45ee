"""Kills of the Windows programs under Wine while they convert, and what
each kill leaves: every target with its old bytes or all of its new ones,
and beside them at most the leftover README.md admits for Wine (a new file
under its short "~pw" name, killed in the instant before it was marked for
deletion or after the mark came off for the rename).

After a kill, Wine's server closes the killed program's files and deletes
those marked for deletion; a test waits for that state before it looks.
"""

import os
import random
import re
import signal
import subprocess
import tempfile
import time
from pathlib import Path

from e2e_files import read, tilde, win_path
import harness

# The new file's name while it is written: "~pw" and base-36 digits, no
# longer than the output's own name nor than 12 characters.
TEMP_NAME = re.compile(r"~pw[0-9a-z]{1,9}\Z")


def holders(folder):
    """The pids of processes (Wine's server among them) with a file of
    folder open."""
    prefix = str(Path(folder).resolve()) + "/"
    found = set()
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            fds = os.listdir(f"/proc/{pid}/fd")
        except OSError:
            continue
        for fd in fds:
            try:
                if os.readlink(f"/proc/{pid}/fd/{fd}").startswith(prefix):
                    found.add(int(pid))
                    break
            except OSError:
                continue
    return found


def settle(wine_run, folder, timeout=180):
    """Waits until Wine's server has dealt with a killed program: no process
    holds a file of folder open, and one more Wine program has run to its end
    (the server handles the end of the killed program's connection before
    the requests of a program started after it). False on a timeout."""
    deadline = time.monotonic() + timeout
    while holders(folder):
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    subprocess.run([*wine_run, "cmd", "/c", "exit"], stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=timeout, check=False)
    return not holders(folder)


def wait_gone(pid, timeout=60):
    """Waits until pid has ended (a zombie has closed its files); False on a
    timeout."""
    deadline = time.monotonic() + timeout
    while harness._live([pid]):
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)
    return True


def leftovers(folder, expected):
    """Names in folder beyond expected, each with its bytes."""
    return {p.name: p.read_bytes() for p in Path(folder).iterdir()
            if p.name not in expected}


def check_leftovers(f, what, left, new_contents):
    """Every leftover is the one README.md admits: a "~pw" name holding
    nothing (killed before the mark) or a whole new content (killed after
    the mark came off). Returns how many there were."""
    for name, content in left.items():
        f.check(TEMP_NAME.match(name) is not None and
                (content == b"" or content in new_contents),
                f"{what}: {name!r} ({len(content)} bytes) is a new file, empty or whole")
    return len(left)


def group_win_kill(program, f):
    """The program killed while it converts a large file, in both modes:
    the output holds its old bytes or all of the new ones, and nothing but
    the leftover README.md admits is left beside it."""
    block = b"<p>kept\x00\xff</p>" * 4096
    body = (block + b"<SCRIPT>cut</script>") * ((150 << 20) // len(block))
    want = block * ((150 << 20) // len(block))
    during_write = 0
    left_count = 0
    wine_run = program[:-1]
    with tempfile.TemporaryDirectory(prefix="pagewash-e2e-") as folder:
        for overwrite in (True, False):
            mode = "overwrite" if overwrite else "copy"
            for round_ in range(3):
                page = Path(folder) / "page.html"
                page.write_bytes(body)
                expected = {page.name, tilde(page).name}
                with harness.Session(program) as s:
                    s.park_pointer()
                    if overwrite:
                        f.check(s.wait_checkbox(False), f"{mode} {round_}: the window is drawn")
                        s.click(10, 10)
                        s.park_pointer()
                        f.check(s.wait_checkbox(True), f"{mode} {round_}: overwrite checked")
                    r = s.drop_files([page])
                    f.check(r.accepted, f"{mode} {round_}: drop taken")
                    # Kill once the new file is there (or the conversion is
                    # over), a little later or at once.
                    deadline = time.monotonic() + 60
                    while time.monotonic() < deadline and len(os.listdir(folder)) == 1:
                        time.sleep(0.005)
                    seen = set(os.listdir(folder)) - {page.name}
                    time.sleep(random.uniform(0, 0.2))
                    pid = s.program_pid()
                    os.kill(pid, signal.SIGKILL)
                    f.check(wait_gone(pid), f"{mode} {round_}: the killed program ended")
                    f.check(settle(wine_run, folder),
                            f"{mode} {round_}: Wine closed the killed program's files")
                    during_write += bool(seen - {tilde(page).name})
                    left = leftovers(folder, expected)
                    left_count += check_leftovers(f, f"{mode} {round_}", left, {want})
                    out = read(page if overwrite else tilde(page))
                    old = body if overwrite else None
                    f.check(out in (old, want), f"{mode} {round_}: the output holds its old "
                            f"bytes or the new ones ({None if out is None else len(out)} bytes)")
                    if not overwrite:
                        f.check(read(page) == body, f"{mode} {round_}: the input unchanged")
                for p in Path(folder).iterdir():
                    p.unlink()
    f.check(during_write > 0, f"{during_write} of 6 kills came while the new file existed")
    print(f"  {left_count} of 6 kills left a new file behind", flush=True)


# A drop or a run of many small files: kills land while some are done.
LOOP_FILES = 240
LOOP_PAGE = b"<p>kept\x00\xff</p>" * 200 + b"<script>cut</script>" + b"<p>end</p>" * 200
LOOP_STRIPPED = b"<p>kept\x00\xff</p>" * 200 + b"<p>end</p>" * 200
LOOP_KILLS = 32  # wanted per program that land mid-run


def kill_round(f, what, folder, overwrite, start, wine_run):
    """One round: LOOP_FILES pages, started by start() (which returns the
    pid to kill), killed once a random share of them is done. Returns
    (whether the kill landed mid-run, how many new files it left)."""
    names = [f"p{i:03d}.html" for i in range(LOOP_FILES)]
    paths = [Path(folder) / n for n in names]
    for p in paths:
        p.write_bytes(LOOP_PAGE)
    outputs = paths if overwrite else [tilde(p) for p in paths]

    def done():
        count = 0
        for p in outputs:
            try:
                count += p.stat().st_size == len(LOOP_STRIPPED)
            except OSError:
                pass
        return count

    pid = start(paths)
    at = random.randint(1, LOOP_FILES - 1)
    deadline = time.monotonic() + 300
    before = 0
    while time.monotonic() < deadline:
        before = done()
        if before >= at:
            break
        time.sleep(0.002)
    os.kill(pid, signal.SIGKILL)
    f.check(wait_gone(pid), f"{what}: the killed program ended")
    f.check(settle(wine_run, folder), f"{what}: Wine closed the killed program's files")
    after = done()
    for p, out in zip(paths, outputs):
        content = read(out)
        allowed = (LOOP_PAGE, LOOP_STRIPPED) if overwrite else (None, LOOP_STRIPPED)
        if content not in allowed:
            f.check(False, f"{what}: {out.name} holds {None if content is None else len(content)}"
                    " bytes, neither its old ones nor all of the new")
        if not overwrite and read(p) != LOOP_PAGE:
            f.check(False, f"{what}: the input {p.name} changed")
    expected = set(names) | {o.name for o in outputs}
    left = check_leftovers(f, what, leftovers(folder, expected), {LOOP_STRIPPED})
    for p in Path(folder).iterdir():
        p.unlink()
    return 0 < before and after < LOOP_FILES, left


def kill_loop(f, label, start_round, wine_run):
    """Rounds in both modes until LOOP_KILLS kills have landed mid-run."""
    landed = rounds = left = leaving = 0
    with tempfile.TemporaryDirectory(prefix="pagewash-e2e-") as folder:
        while landed < LOOP_KILLS and rounds < 3 * LOOP_KILLS:
            overwrite = rounds % 2 == 1
            what = f"{label} {'overwrite' if overwrite else 'copy'} {rounds}"
            mid, new_files = start_round(f, what, folder, overwrite)
            landed += mid
            left += new_files
            leaving += new_files > 0
            rounds += 1
    f.check(landed >= LOOP_KILLS, f"{label}: {landed} of {rounds} kills landed mid-run")
    print(f"  {label}: {leaving} of {rounds} kills left new files behind, {left} in all "
          f"({landed} kills mid-run)", flush=True)


def group_win_kill_loop(program, f):
    """pagewash-cli.exe and the window, each killed at least LOOP_KILLS
    times while it converts many small files, in both modes."""
    wine_run = program[:-1]
    cli = os.environ.get("PAGEWASH_CLI")
    if not cli:
        f.check(False, "PAGEWASH_CLI names no pagewash-cli.exe")
        return

    def cli_round(f, what, folder, overwrite):
        started = []

        def start(paths):
            args = [*wine_run, cli, *(["-w"] if overwrite else []), "-r", win_path(folder)]
            started.append(subprocess.Popen(args, stdin=subprocess.DEVNULL,
                                            stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL, start_new_session=True))
            return started[-1].pid  # wine-run and wine exec the program in place
        try:
            return kill_round(f, what, folder, overwrite, start, wine_run)
        finally:
            for proc in started:
                proc.kill()
                proc.wait(60)

    def window_round(f, what, folder, overwrite):
        with harness.Session(program) as s:
            s.park_pointer()
            if not f.check(s.wait_checkbox(False), f"{what}: the window is drawn"):
                return False, 0
            if overwrite:
                s.click(10, 10)
                s.park_pointer()
                # A drop in the wrong mode would count its outputs as leftovers.
                if not f.check(s.wait_checkbox(True), f"{what}: overwrite checked"):
                    return False, 0

            def start(paths):
                r = s.drop_files(paths)
                f.check(r.accepted, f"{what}: drop taken")
                return s.program_pid()
            return kill_round(f, what, folder, overwrite, start, wine_run)

    kill_loop(f, "pagewash-cli.exe", cli_round, wine_run)
    kill_loop(f, "window", window_round, wine_run)
