"""End-to-end tests of the desktop program under Xvfb with real XDND drops.

    pagewash_e2e.py GROUP PROGRAM [ARGS...]

PROGRAM is the Linux binary, or cmake/wine-run followed by pagewash.exe.
Each group starts its own X server and program and prints one line per case;
the exit code is 0 only when every case of the group passed.
"""

import os
import signal
import subprocess
import sys
import tempfile
import time
import traceback
from pathlib import Path

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

from e2e_files import read, snapshot, tilde, win_path  # noqa: E402
import harness  # noqa: E402
import wine_kills  # noqa: E402
import xdnd  # noqa: E402

COPY, MOVE = "XdndActionCopy", "XdndActionMove"
CONVERT_TIMEOUT = 180  # seconds a drop may take to show all its outputs

# (file name, content, content after the scripts are cut out)
FIXTURES = [
    ("page.html",
     b"<html>\x00\xe9\xff<SCRIPT src=x>alert(1)</script>body\x00<scr\x00ipt>kept"
     b"</script>\r\n<script>a<script>b</script>c</script>d",
     b"<html>\x00\xe9\xffbody\x00<scr\x00ipt>kept</script>\r\nc</script>d"),
    ("joined.htm", b"<scr<script></script>ipt>x</script>y", b"y"),
    ("plain.txt", b"no script at all \x80\x81\n", b"no script at all \x80\x81\n"),
    ("empty.html", b"", b""),
]


class Failures:
    """Collects the failed checks of a group, so that one run shows all."""

    def __init__(self):
        self.messages = []

    def check(self, ok, what):
        if not ok:
            self.messages.append(what)
        print(f"  {'ok' if ok else 'FAILED'}: {what}", flush=True)
        return ok


def write_fixtures(folder, rows=FIXTURES, prefix=""):
    paths = []
    for name, content, _ in rows:
        path = Path(folder) / (prefix + name)
        path.write_bytes(content)
        paths.append(path)
    return paths


def wait_for_contents(expected, timeout=CONVERT_TIMEOUT):
    """Waits until every path of expected holds its bytes; returns the
    paths that still do not."""
    deadline = time.monotonic() + timeout
    while True:
        wrong = [p for p, content in expected.items() if read(p) != content]
        if not wrong or time.monotonic() > deadline:
            return wrong
        time.sleep(0.05)


def drop_and_wait(s, f, paths, expected, what, **kw):
    """One accepted drop of paths; then the outputs of expected."""
    r = s.drop_files(paths, **kw)
    f.check(r.accepted and r.action == COPY,
            f"{what}: accepted with copy (status accepted={r.accepted}, action={r.action!r})")
    f.check(r.finished and r.finished_accepted and r.finished_action == COPY,
            f"{what}: finished with copy (finished={r.finished}, "
            f"accepted={r.finished_accepted}, action={r.finished_action!r})")
    wrong = wait_for_contents(expected)
    f.check(not wrong, f"{what}: outputs with the stripped content; wrong: "
            f"{[str(p) for p in wrong]}")
    return r


def sentinel_drop(s, f, folder, name):
    """A drop whose output shows that every earlier event was handled:
    drops are converted in the order they were made."""
    path = Path(folder) / name
    path.write_bytes(b"<script>x</script>sentinel")
    drop_and_wait(s, f, [path], {tilde(path): b"sentinel"}, f"sentinel drop {name}")
    tilde(path).unlink()
    path.unlink()


def close_and_check_exit(s, f, timeout=120):
    s.close()
    try:
        code = s.wait_exit(timeout)
    except TimeoutError as e:
        f.check(False, f"exit after the close request: {e}")
        return
    f.check(code == 0, f"exit code 0 after the close request (got {code})")


def centred_at(s, outer_left, outer_top, outer_w, outer_h):
    sw, sh = s.screen_size
    return (outer_left, outer_top) == ((sw - min(outer_w, sw)) // 2,
                                       (sh - min(outer_h, sh)) // 2)


def check_centred(f, s, how, framed=True, timeout=30):
    """The window's outer area (with the window manager's frame when framed)
    is centred on the screen, or at its top-left corner where it is larger.
    The program places its window once more when the frame's extents reach
    it, after the window is mapped; on a loaded machine the first look can
    come between the two, so the look is repeated until the window stands
    centred or the timeout passes. Returns the inner geometry."""
    deadline = time.monotonic() + timeout
    while True:
        x, y, w, h = s.inner_geometry()
        left, right, top, bottom = s.frame_extents() if framed else (0, 0, 0, 0)
        outer = (x - left, y - top, w + left + right, h + top + bottom)
        if centred_at(s, *outer) or time.monotonic() > deadline:
            break
        time.sleep(0.05)
    sw, sh = s.screen_size
    f.check(centred_at(s, *outer),
            f"{how}: outer {outer[2]}x{outer[3]} at {outer[0]},{outer[1]}, centred is "
            f"{(sw - min(outer[2], sw)) // 2},{(sh - min(outer[3], sh)) // 2}")
    return x, y, w, h


# --- groups -------------------------------------------------------------


def group_window(program, f):
    """Under openbox: found by title, inner 400x400, frame centred. A close
    request without any drop ends it with 0 and no file is made."""
    with tempfile.TemporaryDirectory(prefix="pagewash-e2e-") as cwd, \
            harness.Session(program, cwd=cwd) as s:
        x, y, w, h = s.inner_geometry()
        f.check((w, h) == (400, 400), f"inner size 400x400 (got {w}x{h})")
        left, right, top, bottom = s.frame_extents()
        f.check(top > 0, f"openbox frames the window (extents {left, right, top, bottom})")
        check_centred(f, s, "with openbox's frame")
        functions, decorations = s.motif_hints()
        f.check(functions is not None and not functions & {"minimize", "maximize"},
                f"window allows neither minimising nor maximising (functions {functions})")
        f.check(decorations is not None and not decorations & {"minimize", "maximize"},
                f"window asks for no minimise or maximise box (decorations {decorations})")
        min_size, max_size = s.size_hints()
        f.check("resize" not in (functions or {"resize"}) or min_size == max_size == (400, 400),
                f"window cannot be resized (functions {functions}, min {min_size}, max {max_size})")
        close_and_check_exit(s, f)
        f.check(not os.listdir(cwd), f"no file made in the working folder: {os.listdir(cwd)}")


def group_small_screen(program, f):
    """On a screen smaller than the window it sits at the top-left corner."""
    with harness.Session(program, screen=(320, 240)) as s:
        x, y, w, h = s.inner_geometry()
        f.check((w, h) == (400, 400), f"inner size 400x400 (got {w}x{h})")
        check_centred(f, s, "on a 320x240 screen")
        close_and_check_exit(s, f)


def group_window_nowm(program, f):
    """Without a window manager no frame exists, so the inner area itself
    is what has to be centred: for Qt the X window is the whole window.
    Wine draws no frame of its own either, but places the inner area where
    its own frame would leave it, so for Wine only the size is checked."""
    with harness.Session(program, window_manager=False) as s:
        x, y, w, h = s.inner_geometry()
        f.check((w, h) == (400, 400), f"inner size 400x400 (got {w}x{h})")
        if s.wine:
            print("  skipped for Wine: centring without a frame to measure")
        else:
            check_centred(f, s, "without a window manager", framed=False)
        close_and_check_exit(s, f)


def group_drops(program, f):
    """Drops on the empty area, the checkbox and the label; refused drags;
    the checkbox's overwrite mode."""
    with tempfile.TemporaryDirectory(prefix="pagewash-e2e-") as folder, \
            harness.Session(program) as s:
        s.park_pointer()
        f.check(s.wait_checkbox(False), "the checkbox starts unchecked")

        # Refused drags first: the sentinel drop after them shows that they
        # queued nothing, since drops are handled in order.
        refused = write_fixtures(folder, prefix="refused-")
        before = snapshot(folder)
        r = s.drag(xdnd.text_data("<script>x</script>text"))
        f.check(r.status_received and not r.accepted and not r.dropped,
                f"text-only drag refused (status={r.status_received}, accepted={r.accepted})")
        paths_text = xdnd.file_data(refused)["text/uri-list"].decode()
        r = s.drag(xdnd.text_data(paths_text))
        f.check(r.status_received and not r.accepted,
                f"drag of paths as plain text refused (accepted={r.accepted})")
        if s.wine:
            print("  skipped for Wine: move-only drag (Wine offers copy as well)")
        else:
            r = s.drop_files(refused, actions=(MOVE,))
            f.check(r.status_received and not r.accepted,
                    f"move-only file drag refused (accepted={r.accepted}, action={r.action!r})")
        sentinel_drop(s, f, folder, "sentinel-1")
        f.check(snapshot(folder) == before, "refused drags changed no file")

        # Default: "~" files beside the inputs, inputs unchanged.
        inputs = write_fixtures(folder)
        drop_and_wait(s, f, inputs, {tilde(p): out for p, (_, _, out) in zip(inputs, FIXTURES)},
                      "drop on the empty area")
        f.check(all(read(p) == c for p, (_, c, _) in zip(inputs, FIXTURES)),
                "inputs unchanged")

        # A move asked for with copy allowed: the effect is still copy.
        moved = write_fixtures(folder, FIXTURES[:1], prefix="move-")
        drop_and_wait(s, f, moved, {tilde(moved[0]): FIXTURES[0][2]},
                      "move asked, copy allowed", actions=(MOVE, COPY))
        f.check(read(moved[0]) == FIXTURES[0][1], "move asked: the source file stays")

        # Two clicks leave the checkbox unchecked and touch no file; the
        # second, at the far right of the band, toggles it as well.
        before = snapshot(folder)
        click_checkbox(s, f, True, "on the box")
        click_checkbox(s, f, False, "at the far right of the band", x=390)
        f.check(snapshot(folder) == before, "clicking the checkbox changed no file")

        on_box = write_fixtures(folder, FIXTURES[:1], prefix="box-")
        drop_and_wait(s, f, on_box, {tilde(on_box[0]): FIXTURES[0][2]},
                      "drop on the checkbox", x=390, y=10)
        on_label = write_fixtures(folder, FIXTURES[:2], prefix="label-")
        drop_and_wait(s, f, on_label, {tilde(p): out for p, (_, _, out) in zip(on_label, FIXTURES)},
                      "drop on the label, more than three types offered",
                      x=200, y=210, extra_types=True)

        # Overwrite: one click on the caption checks the box.
        click_checkbox(s, f, True, "on the caption", x=60)
        over = write_fixtures(folder, prefix="over-")
        old_tilde = tilde(over[0])
        old_tilde.write_bytes(b"older")
        drop_and_wait(s, f, over, {p: out for p, (_, _, out) in zip(over, FIXTURES)},
                      "drop with overwrite checked")
        f.check(read(old_tilde) == b"older", "overwrite leaves an existing ~ file alone")
        f.check(all(not tilde(p).exists() for p in over[1:]), "overwrite makes no ~ file")
        close_and_check_exit(s, f)


def group_many(program, f):
    """Drops of twenty files: names that need percent-encoding, and a chain
    that shows the order of conversion."""
    with tempfile.TemporaryDirectory(prefix="pagewash-e2e-") as folder, \
            harness.Session(program) as s:
        names = [f"file {i:02} #%&+,;=@[]()'!$.html" for i in range(20)]
        paths = [Path(folder) / n for n in names]
        for i, p in enumerate(paths):
            p.write_bytes(b"<script>%d</script>%d" % (i, i))
        drop_and_wait(s, f, paths, {tilde(p): b"%d" % i for i, p in enumerate(paths)},
                      "twenty files with awkward names")

        # Chain: c, ~c, ~~c, ... dropped in that order. Converting c writes ~c,
        # which is converted next and writes ~~c, and so on. Each file holds a
        # stale text of its own beforehand, so the last file holds the first
        # file's result only if every file was converted after the one
        # before it.
        chain = [Path(folder) / ("~" * k + "c.html") for k in range(20)]
        chain[0].write_bytes(b"<script>x</script>first")
        for k, p in enumerate(chain[1:], 1):
            p.write_bytes(b"stale %d" % k)
        last = tilde(chain[-1])
        drop_and_wait(s, f, chain, {last: b"first"}, "chain of twenty in drop order")
        wrong = [p.name for p in chain[1:] if read(p) != b"first"]
        f.check(not wrong, f"every link of the chain converted in order; wrong: {wrong}")
        close_and_check_exit(s, f)


def group_close_during_drop(program, f):
    """A close request sent right after a long drop takes effect after the
    drop's last file."""
    count, size = 30, 20 << 20
    block = b"<p>kept\x00\xff</p>" * 4096  # 53,248 bytes
    body = (block + b"<SCRIPT>cut</script>") * (size // len(block))
    want = block * (size // len(block))
    with tempfile.TemporaryDirectory(prefix="pagewash-e2e-") as folder, \
            harness.Session(program) as s:
        paths = [Path(folder) / f"big{i:02}.html" for i in range(count)]
        for i, p in enumerate(paths):
            p.write_bytes(b"%02d" % i + body)

        def done():
            return sum(read_size(tilde(p)) == len(want) + 2 for p in paths)

        at_close = []
        r = s.drop_files(paths, on_drop=lambda: (at_close.append(done()), s.close()))
        at_finish = done()
        f.check(r.finished and r.finished_accepted,
                f"drop finished (finished={r.finished}, accepted={r.finished_accepted})")
        f.check(at_close[0] < count,
                f"close request sent during the drop ({at_close[0]} of {count} files done)")
        f.check(at_finish < count, "the drag ended before the conversion did "
                f"({at_finish} of {count} files done at XdndFinished)")
        try:
            code = s.wait_exit(300)
            f.check(code == 0, f"exit code 0 (got {code})")
        except TimeoutError as e:
            f.check(False, str(e))
        wrong = [p.name for i, p in enumerate(paths) if read(tilde(p)) != b"%02d" % i + want]
        f.check(not wrong, f"every file of the drop converted before the exit; wrong: {wrong}")


def read_size(path):
    try:
        return os.stat(path).st_size
    except OSError:
        return -1


def group_repeat(program, f):
    """A hundred drops in a row, each converted, the window answering after."""
    with tempfile.TemporaryDirectory(prefix="pagewash-e2e-") as folder, \
            harness.Session(program) as s:
        expected, unfinished = {}, []
        for i in range(100):
            p = Path(folder) / f"drop{i:03}.html"
            p.write_bytes(b"%d<script>x</script>" % i)
            expected[tilde(p)] = b"%d" % i
            r = s.drop_files([p])
            if not (r.finished and r.finished_accepted):
                unfinished.append(i)
        f.check(not unfinished, f"every drag finished with the drop taken; not: {unfinished}")
        wrong = wait_for_contents(expected)
        f.check(not wrong, f"all hundred drops converted; wrong: {[p.name for p in wrong]}")
        f.check(s.responds(), "the window still answers a drag")
        close_and_check_exit(s, f)


def group_idle(program, f):
    """Waiting for events costs no processor time."""
    with harness.Session(program) as s:
        s.park_pointer()
        # A drag and the window's answer to it: start-up is over then.
        f.check(s.responds(), "the window answers a drag")
        pid = s.program_pid()
        before = harness.cpu_ticks(pid)
        time.sleep(10)
        used = harness.cpu_ticks(pid) - before
        f.check(used <= 2, f"at most 2 clock ticks in 10 s of idling (used {used})")
        f.check(s.responds(), "the window answers a drag after idling")
        close_and_check_exit(s, f)


# --- Windows only: names, paths, held files, kills, DPI -----------------
# These groups run the Windows program under Wine; its paths are the ones
# Wine shows it, Z: followed by this machine's path.

PAGE, STRIPPED = b"a<script>x</script>b\x00\xff", b"ab\x00\xff"
DECOY = b"decoy <script>x</script>"


def check_mode(s, f, overwrite):
    """Sets the checkbox for overwrite (True) or "~" files (False)."""
    deadline = time.monotonic() + 120
    while s.checkbox_state() is None and time.monotonic() < deadline:
        time.sleep(0.05)
    if s.checkbox_state() is not overwrite:
        click_checkbox(s, f, overwrite, "to set the mode")


def outputs_of(paths, overwrite, content=STRIPPED):
    return {(p if overwrite else tilde(p)): content for p in paths}


WIN_NAMES = [  # (why, name, decoy: the name Win32's rules or best fit give)
    ("trailing dot", "trail dot.html.", "trail dot.html"),
    ("trailing space", "trail space.html ", "trail space.html"),
    ("trailing dot and space", "both.html .", "both.html"),
    ("Greek", "\u03b5\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac.html", None),
    ("CJK", "\u65e5\u672c\u8a9e.html", None),
    ("emoji", "\U0001F600 smile.html", None),
    ("a-macron, best fit a", "\u0101-macron.html", "a-macron.html"),
]


def wine_keeps_name(program, folder, name):
    """True when Wine's own translation of this machine's paths, the one
    its drops go through, keeps the name as it is (winepath -w)."""
    probe = Path(folder) / name
    probe.write_bytes(b"")
    try:
        shown = subprocess.run([*program[:-1], "winepath", "-w", str(probe)],
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, timeout=60).stdout
    finally:
        probe.unlink()
    return shown.decode("utf-8", "replace").rstrip("\r\n") == win_path(probe)


def group_win_names(program, f):
    """Names that Win32's path rules or an 8-bit code page would change,
    each next to the file it would become: the dropped file is converted,
    its look-alike left alone, in both modes."""
    with tempfile.TemporaryDirectory(prefix="pagewash-e2e-") as folder, \
            harness.Session(program) as s:
        rows = []
        for row in WIN_NAMES:
            if wine_keeps_name(program, folder, row[1]):
                rows.append(row)
            else:
                # Wine 8 strips trailing dots and spaces when it turns a
                # dropped URI into a Windows path, before the program sees
                # it; the in-process tests cover such names.
                print(f"  skipped for Wine: {row[0]} (Wine's drop gives another name)")
        s.park_pointer()
        for overwrite in (False, True):
            mode = "overwrite" if overwrite else "copy"
            check_mode(s, f, overwrite)
            sub = Path(folder) / mode
            sub.mkdir()
            inputs, decoys = [], []
            for _, name, decoy in rows:
                inputs.append(sub / name)
                inputs[-1].write_bytes(PAGE)
                if decoy:
                    decoys.append(sub / decoy)
                    decoys[-1].write_bytes(DECOY)
            before = set(os.listdir(sub))
            drop_and_wait(s, f, inputs, outputs_of(inputs, overwrite),
                          f"{mode}: {', '.join(why for why, _, _ in rows)}")
            f.check(all(read(d) == DECOY for d in decoys),
                    f"{mode}: every look-alike untouched")
            want = before if overwrite else before | {"~" + p.name for p in inputs}
            got = set(os.listdir(sub))
            f.check(got == want, f"{mode}: no other file made or changed; "
                    f"differs by {sorted(got ^ want)}")
            if not overwrite:
                f.check(all(read(p) == PAGE for p in inputs), "copy: inputs unchanged")
        close_and_check_exit(s, f)


def windows_path_of_length(base, length):
    """A file path whose Windows form (Z:...) has exactly length characters,
    through sub-folders where one name would be too long."""
    path = str(base)
    while length - 2 - len(path) > 201:
        path += "/" + "d" * 100
        os.mkdir(path)
    name_length = length - 2 - len(path) - 1
    return Path(path) / ("n" * (name_length - 5) + ".html")


def group_win_paths(program, f):
    """Full paths of 250, 259, 260 and 300 characters and a file name of 250,
    in both modes: the temporary file never makes them unconvertible."""
    with tempfile.TemporaryDirectory(prefix="pagewash-e2e-") as folder, \
            harness.Session(program) as s:
        s.park_pointer()
        for overwrite in (False, True):
            mode = "overwrite" if overwrite else "copy"
            check_mode(s, f, overwrite)
            inputs = []
            for length in (250, 259, 260, 300):
                sub = Path(folder) / f"{mode}{length}"
                sub.mkdir()
                inputs.append(windows_path_of_length(sub, length))
                f.check(len(win_path(inputs[-1])) == length,
                        f"{mode}: a full path of {length} characters")
            sub = Path(folder) / f"{mode}-name"
            sub.mkdir()
            inputs.append(sub / ("n" * 245 + ".html"))
            for p in inputs:
                p.write_bytes(PAGE)
            drop_and_wait(s, f, inputs, outputs_of(inputs, overwrite),
                          f"{mode}: paths of 250, 259, 260, 300 characters, a 250-character name")
            extra = [p for p in inputs
                     if set(os.listdir(p.parent)) != {p.name} | ({tilde(p).name} if not overwrite else set())]
            f.check(not extra, f"{mode}: nothing else beside them; not so in {[str(p.parent) for p in extra]}")
        close_and_check_exit(s, f)


class HeldFile:
    """A Windows program holding a file open for reading, sharing what
    share says ("r", "w", "d"), until the end of the with block."""

    def __init__(self, program, path, share):
        hold = os.environ.get("PAGEWASH_HOLD_FILE")
        if not hold:
            raise RuntimeError("PAGEWASH_HOLD_FILE names no hold_file.exe")
        self.proc = subprocess.Popen([*program[:-1], hold, win_path(path), share],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, start_new_session=True)
        self.answer = self.proc.stdout.readline().strip()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.proc.stdin.close()
        try:
            self.proc.wait(30)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()


def group_win_held(program, f):
    """An output held by a reader that does not share deletion cannot be
    replaced: it is skipped, unchanged, and no file is left beside it. Once
    the reader has gone, the same drop converts it."""
    with tempfile.TemporaryDirectory(prefix="pagewash-e2e-") as folder, \
            harness.Session(program) as s:
        s.park_pointer()
        for overwrite in (False, True):
            mode = "overwrite" if overwrite else "copy"
            check_mode(s, f, overwrite)
            sub = Path(folder) / mode
            sub.mkdir()
            page, after = sub / "page.html", sub / "after.html"
            page.write_bytes(PAGE)
            target = page if overwrite else tilde(page)
            if not overwrite:
                target.write_bytes(b"an earlier result")
            before = read(target)
            with HeldFile(program, target, "rw") as held:
                f.check(held.answer == b"held", f"{mode}: the reader holds {target.name} "
                        f"({held.answer!r})")
                names = set(os.listdir(sub))
                after.write_bytes(PAGE)
                # The second drop's output shows that the first was handled.
                r = s.drop_files([page])
                f.check(r.accepted and r.finished, f"{mode}: drop on a held output taken")
                drop_and_wait(s, f, [after], outputs_of([after], overwrite),
                              f"{mode}: a later drop")
                f.check(read(target) == before, f"{mode}: the held output unchanged")
                got = set(os.listdir(sub)) - {after.name, tilde(after).name}
                f.check(got == names, f"{mode}: no file left beside it; differs by "
                        f"{sorted(got ^ names)}")
            drop_and_wait(s, f, [page], outputs_of([page], overwrite),
                          f"{mode}: the same drop once the reader has gone")
        close_and_check_exit(s, f)


def group_win_dpi(program, f):
    """At 96, 144 and 192 DPI (a Wine prefix of its own): the inner area and
    the bands scale with the DPI, the default GUI font with them, and
    neither text is clipped. A screenshot of each goes to screenshots/."""
    prefix = Path(os.environ.get("PAGEWASH_WINEPREFIX", "wineprefix") + "-dpi").resolve()
    env = dict(os.environ, PAGEWASH_WINEPREFIX=str(prefix))
    wine_run = program[:-1]

    def wine(*args, timeout=120):
        subprocess.run([*wine_run, *args], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=timeout, check=False)

    def wineserver(*args):
        subprocess.run(["sh", "-c", 'WINEPREFIX="$PAGEWASH_WINEPREFIX" wineserver "$@"', "-",
                        *args], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60, check=False)

    if not (prefix / "system.reg").exists():
        wine("wineboot", "-i", timeout=300)
    shots = Path("screenshots")
    shots.mkdir(exist_ok=True)
    heights = {}
    os.environ["PAGEWASH_WINEPREFIX"] = str(prefix)
    try:
        for dpi in (96, 144, 192):
            wineserver("-k")
            wine("reg", "add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels",
                 "/t", "REG_DWORD", "/d", str(dpi), "/f")
            # The server writes the registry out when it ends by itself (a
            # killed one may not); every program takes the DPI at its start.
            wineserver("-w")
            wineserver("-p")
            wine("cmd", "/c", "exit")
            with harness.Session(program) as s:
                s.park_pointer()
                k = dpi / 96
                x, y, w, h = wait_painted(s, k)
                f.check((w, h) == (round(400 * k), round(400 * k)),
                        f"{dpi} DPI: inner size {round(400 * k)}x{round(400 * k)} (got {w}x{h})")
                for what, top, left in (("label", 200, 0), ("checkbox caption", 0, 20)):
                    rows = dark_rows(s, round(left * k), round(top * k), w - round(left * k),
                                     round(20 * k))
                    band = round(20 * k)
                    f.check(rows and rows[0] > 0 and rows[-1] < band - 1,
                            f"{dpi} DPI: {what} drawn inside its {band}-pixel band, not "
                            f"clipped (text rows {rows[:1]}..{rows[-1:]})")
                    if what == "label" and rows:
                        heights[dpi] = rows[-1] - rows[0] + 1
                subprocess.run(["import", "-display", s.display_name, "-window",
                                str(s.window.id), str(shots / f"windows-{dpi}dpi.png")],
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=60, check=False)
                close_and_check_exit(s, f)
        if 96 in heights and 192 in heights:
            f.check(1.6 <= heights[192] / heights[96] <= 2.4,
                    f"the text grows with the DPI ({heights[96]} px at 96, "
                    f"{heights[192]} at 192)")
    finally:
        wineserver("-k")


def wait_painted(s, k, timeout=120):
    """Waits until the window at scale k is painted: its inner area has the
    size of that scale, the label's and the checkbox's bands both show text,
    and two looks at the whole inner area in a row see the same pixels (a
    window still being laid out or painted changes between them). Returns
    the inner geometry then, or at the timeout."""
    deadline = time.monotonic() + timeout
    side = round(400 * k)
    last = None
    while True:
        geometry = s.inner_geometry()
        _, _, w, h = geometry
        painted = None
        if (w, h) == (side, side) and \
                dark_rows(s, 0, round(200 * k), w, round(20 * k)) and \
                dark_rows(s, round(20 * k), 0, w - round(20 * k), round(20 * k)):
            painted = s.look(0, 0, w, h)
        if painted is not None and painted == last:
            return geometry
        last = painted
        if time.monotonic() > deadline:
            return geometry
        time.sleep(0.1)


def dark_rows(s, x, y, w, h):
    """The rows of an inner rectangle that hold text-dark pixels."""
    data = s.look(x, y, w, h)
    rows = []
    for row in range(h):
        line = data[row * w * 4:(row + 1) * w * 4]
        if any(line[i] + line[i + 1] + line[i + 2] < 300 for i in range(0, len(line), 4)):
            rows.append(row)
    return rows


def group_uri_drops(program, f):
    """Linux: the URI list's own bytes decide which file is converted:
    names that are not UTF-8, localhost, this machine's name; relative and
    other hosts' URIs convert nothing."""
    if harness.is_wine(program):
        print("  skipped for Wine: Wine turns the URI list into paths itself")
        return
    import socket
    import urllib.parse
    with tempfile.TemporaryDirectory(prefix="pagewash-e2e-") as folder, \
            tempfile.TemporaryDirectory(prefix="pagewash-e2e-cwd-") as cwd, \
            harness.Session(program, cwd=cwd) as s:
        page, stripped = FIXTURES[0][1], FIXTURES[0][2]
        base = os.fsencode(folder)

        def make(name, where=base):
            path = os.path.join(where, name)
            with open(path, "wb") as out:
                out.write(page)
            return path

        def uri(path, host=b""):
            return b"file://" + host + urllib.parse.quote(path, safe="/").encode()

        def tilde_of(path):  # as str, undecodable bytes kept as surrogates
            head, name = os.path.split(path)
            return os.fsdecode(os.path.join(head, b"~" + name))

        raw = make(b"\xff\xfe.html")
        # What a detour through Unicode would have made of that name.
        replaced = make("\ufffd\ufffd.html".encode())
        local = make(b"localhost.html")
        named = make(b"hostname.html")
        relative = make(b"rel.html", os.fsencode(cwd))
        foreign = make(b"foreign.html")
        host = socket.gethostname().encode()
        lines = [uri(raw), uri(local, b"localhost"), uri(named, host),
                 b"file:rel.html", uri(foreign, b"elsewhere.invalid")]
        r = s.drag({"text/uri-list": b"".join(line + b"\r\n" for line in lines)})
        f.check(r.accepted and r.finished, f"URI drop accepted (accepted={r.accepted})")
        wrong = wait_for_contents({tilde_of(raw): stripped, tilde_of(local): stripped,
                                   tilde_of(named): stripped})
        f.check(not wrong, f"non-UTF-8 name, localhost and host name converted; wrong: {wrong}")
        sentinel_drop(s, f, folder, "sentinel")
        f.check(not os.path.exists(tilde_of(replaced)),
                "the file with U+FFFD in its name is not converted")
        f.check(not os.path.exists(tilde_of(relative)),
                "a relative URI converts nothing in the working folder")
        f.check(not os.path.exists(tilde_of(foreign)),
                "another host's URI converts nothing")
        f.check(all(read(os.fsdecode(p)) == page
                    for p in (raw, replaced, local, named, relative, foreign)),
                "inputs unchanged")


def group_destroyed(program, f):
    """A window destroyed from outside (xdotool windowclose) ends the
    program with 0, as a close request does."""
    with harness.Session(program) as s:
        if s.wine:
            print("  skipped for Wine: a destroyed X window leaves Wine's program running")
            return
        f.check(s.responds(), "the window answers a drag")
        s.destroy_window()
        try:
            code = s.wait_exit()
            f.check(code == 0, f"exit code 0 after the window was destroyed (got {code})")
        except TimeoutError as e:
            f.check(False, f"exit after the window was destroyed: {e}")


def group_big_list(program, f):
    """A drop whose list is far over what one X request carries, so it
    comes in pieces (INCR): every file of it converted. Long paths keep the
    number of files, and so the time to convert them, small; each stays
    well under Windows' 260 characters."""
    with tempfile.TemporaryDirectory(prefix="pagewash-e2e-") as top, \
            harness.Session(program) as s:
        folder = Path(top) / ("a folder with a long name " * 4).strip()
        folder.mkdir()
        paths = [folder / f"{i:04} a page with a long name of its own as well.html"
                 for i in range(1200)]
        for i, p in enumerate(paths):
            p.write_bytes(b"%d<script>x</script>" % i)
        size = len(xdnd.uri_list(paths))
        f.check(size > 4 * xdnd.INCR_CHUNK, f"the list takes {size} bytes, sent in pieces")
        r = s.drop_files(paths)
        f.check(r.accepted and r.finished and r.finished_accepted,
                f"the drop accepted and finished (accepted={r.accepted}, "
                f"finished={r.finished}, finished accepted={r.finished_accepted})")
        f.check("text/uri-list" in r.requested, "the list was fetched")
        wrong = wait_for_contents({tilde(p): b"%d" % i for i, p in enumerate(paths)},
                                  timeout=600)
        f.check(not wrong, f"every file of the drop converted; {len(wrong)} not")
        close_and_check_exit(s, f)


ENDING_SIGNALS = (signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGTERM)


def blocked_signals(pid, tid):
    """The signals that thread tid of pid blocks, from /proc."""
    with open(f"/proc/{pid}/task/{tid}/status") as status:
        for line in status:
            if line.startswith("SigBlk:"):
                mask = int(line.split()[1], 16)
                return {s for s in ENDING_SIGNALS if mask & (1 << (s - 1))}
    return set()


def group_ending_signals(program, f):
    """Linux: every thread that Qt starts blocks the signals that end the
    program, so that they land in the main thread, which holds them off
    while a file is named and renamed into place; the main thread takes
    them, and SIGTERM still ends the program by the signal."""
    with tempfile.TemporaryDirectory(prefix="pagewash-e2e-") as folder, \
            harness.Session(program) as s:
        # A drop handled shows that the window's first events are done.
        sentinel_drop(s, f, folder, "first.html")
        pid = s.program_pid()
        threads = sorted(int(t) for t in os.listdir(f"/proc/{pid}/task"))
        others = [t for t in threads if t != pid]
        f.check(others, f"Qt runs threads of its own (threads {threads})")
        for tid in others:
            missing = set(ENDING_SIGNALS) - blocked_signals(pid, tid)
            f.check(not missing, f"thread {tid} blocks every ending signal; "
                                 f"not {sorted(int(m) for m in missing)}")
        # The outputs stand before the drop's handling has returned (its
        # workers are joined and the hold it puts on the main thread's
        # signals lifted after the last placing): the main thread takes the
        # signals again once it is idle, which may come a moment later.
        deadline = time.monotonic() + 30
        while blocked_signals(pid, pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        f.check(not blocked_signals(pid, pid), "the main thread takes the ending signals")
        os.kill(pid, signal.SIGTERM)
        try:
            code = s.wait_exit(120)
        except TimeoutError as e:
            f.check(False, f"SIGTERM ends the program: {e}")
            return
        f.check(code == -signal.SIGTERM, f"the program died by SIGTERM (got {code})")


GROUPS = {
    "window": group_window,
    "window_nowm": group_window_nowm,
    "small_screen": group_small_screen,
    "drops": group_drops,
    "many": group_many,
    "close_during_drop": group_close_during_drop,
    "repeat": group_repeat,
    "idle": group_idle,
    "win_names": group_win_names,
    "win_paths": group_win_paths,
    "win_held": group_win_held,
    "win_kill": wine_kills.group_win_kill,
    "win_kill_loop": wine_kills.group_win_kill_loop,
    "win_dpi": group_win_dpi,
    "uri_drops": group_uri_drops,
    "destroyed": group_destroyed,
    "big_list": group_big_list,
    "ending_signals": group_ending_signals,
}


# --- the checkbox: how a test sees that a click has taken effect ---------
# A click's effect is only seen on the screen, as the indicator's look
# (harness.Session.checkbox_state). Under Wine it has to be seen before the
# next drop: the click reaches the program as input messages, which Windows
# hands out after posted ones such as the drop's event.


def click_checkbox(s, f, want, where, x=10, y=10):
    """Clicks the checkbox's band at inner x, y and waits until the
    indicator shows the state want."""
    s.click(x, y)
    s.park_pointer()
    f.check(s.wait_checkbox(want),
            f"a click {where} shows the checkbox {'checked' if want else 'unchecked'}")


def main(argv):
    if len(argv) < 3 or argv[1] not in GROUPS:
        print(__doc__, "groups:", " ".join(GROUPS), file=sys.stderr)
        return 2
    group, program = argv[1], argv[2:]
    f = Failures()
    started = time.monotonic()
    print(f"{group}: {' '.join(program)}", flush=True)
    try:
        GROUPS[group](program, f)
    except Exception:
        traceback.print_exc()
        f.messages.append("exception")
    took = time.monotonic() - started
    if f.messages:
        print(f"{group}: {len(f.messages)} check(s) failed ({took:.1f} s)")
        return 1
    print(f"{group}: passed ({took:.1f} s)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
