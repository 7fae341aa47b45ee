"""Runs a desktop program on a private X server for a test: Xvfb, openbox
(optional), the program, and its window found by title. Everything started
here is stopped when the session ends, on success or failure.

The program is a command line: a Linux binary, or cmake/wine-run followed by
a Windows .exe.
"""

import os
import signal
import subprocess
import sys
import tempfile
import time

from Xlib import X, Xatom, display
from Xlib.error import XError
from Xlib.ext import xtest
from Xlib.protocol import event

import xdnd

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import wine_messages  # noqa: E402
from e2e_files import wait_until as _wait  # noqa: E402

TITLE = "Pagewash 2.0"
SCREEN = (1280, 1024)
# Inside the checkbox's indicator, clear of its border on both platforms
# (the box spans about x 0 to 12 and y 3 to 15 of the band): white when
# unchecked in every hover, focus and pressed look, holding the check mark
# when checked.
CHECK_INTERIOR = (2, 5, 9, 9)  # inner x, y, width, height


def is_wine(program):
    return program[-1].lower().endswith(".exe")


def _stop(proc, timeout=5):
    """Ends a process started in its own session, with its whole group."""
    if proc is None or proc.poll() is not None:
        _kill_group(proc, signal.SIGKILL)
        return
    _kill_group(proc, signal.SIGTERM)
    try:
        proc.wait(timeout)
    except subprocess.TimeoutExpired:
        _kill_group(proc, signal.SIGKILL)
        proc.wait(timeout)
    _kill_group(proc, signal.SIGKILL)


def _kill_group(proc, sig):
    if proc is None:
        return
    try:
        os.killpg(proc.pid, sig)
    except (ProcessLookupError, PermissionError):
        pass


def session_pids(sid):
    """Processes of the session sid, from /proc."""
    pids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[3]) == sid:  # fields[0] is the state
                pids.append(int(entry))
    return pids


def _live(pids):
    """The pids that are neither gone nor zombies (a zombie has closed its
    files, its wineserver connection among them)."""
    live = []
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue
        if state not in ("Z", "X"):
            live.append(pid)
    return live


def cmdline(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().split(b"\0")
    except OSError:
        return []


def cpu_ticks(pid):
    """utime + stime of a process, in clock ticks."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


class EndedBeforeWindow(RuntimeError):
    """The program ended before its window appeared."""

    def __init__(self, returncode):
        super().__init__(f"program ended with {returncode} before its window appeared")
        self.returncode = returncode


class Session:
    """One X server with the program on it. Use as a context manager."""

    def __init__(self, program, window_manager=True, screen=SCREEN, cwd=None,
                 title=TITLE, wm_args=()):
        # Absolute, as the program may run in another working folder.
        self.program = [os.path.abspath(a) if os.path.exists(a) else a for a in program]
        self.title = title
        self.wine = is_wine(self.program)
        self.window_manager = window_manager
        self.wm_args = list(wm_args)
        self.screen_size = screen
        self.cwd = cwd
        self.xvfb = self.wm = self.proc = self.d = self.window = None
        self.runtime_dir = tempfile.TemporaryDirectory(prefix="pagewash-e2e-run-")

    def __enter__(self):
        try:
            self._start_x()
            self.start_program()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()

    def _start_x(self):
        read_fd, write_fd = os.pipe()
        w, h = self.screen_size
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{w}x{h}x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=[write_fd], start_new_session=True,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()  # EOF when Xvfb dies
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display_name = ":" + number
        self.d = display.Display(self.display_name)
        if not self.d.has_extension("XTEST"):
            raise RuntimeError("Xvfb has no XTEST")
        if self.window_manager:
            self.wm = subprocess.Popen(
                ["openbox", "--sm-disable", *self.wm_args], env=self._env(),
                start_new_session=True, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL)
            check = self.d.intern_atom("_NET_SUPPORTING_WM_CHECK")
            _wait(lambda: self.d.screen().root.get_full_property(check, Xatom.WINDOW),
                  120, "openbox to manage the screen")

    def _env(self):
        env = dict(os.environ)
        env.update(DISPLAY=self.display_name, QT_QPA_PLATFORM="xcb",
                   XDG_RUNTIME_DIR=self.runtime_dir.name)
        for var in ("WAYLAND_DISPLAY", "XAUTHORITY", "QT_QPA_PLATFORMTHEME"):
            env.pop(var, None)
        return env

    def start_program(self, timeout=180):
        """Starts the program and waits until its window is mapped."""
        for attempt in (1, 2):
            env = self._env()
            stderr = None
            if self.wine:
                # Wine's error channel on, and the program's standard error
                # kept: a start that Wine ends says why there.
                env["PAGEWASH_WINEDEBUG"] = wine_messages.CHANNELS
                stderr = tempfile.TemporaryFile(dir=self.runtime_dir.name)
            self.proc = subprocess.Popen(self.program, env=env, cwd=self.cwd,
                                         start_new_session=True,
                                         stdin=subprocess.DEVNULL, stderr=stderr)
            try:
                self.window = _wait(self._find_window, timeout,
                                    f'a mapped window titled "{self.title}"', interval=0.1)
                break
            except EndedBeforeWindow as ended:
                wine = []
                if stderr is not None:
                    stderr.seek(0)
                    program_err, wine = wine_messages.split(stderr.read())
                    shown = (program_err + b"".join(wine[:5])).decode(errors="replace").rstrip()
                    print(f"  the program's standard error under Wine:\n{shown}", flush=True)
                # The program ends with 0 only once its window is closed; a
                # start that ends with 0, never showed one, and that Wine's
                # error channel speaks of is Wine's, as is one whose loader
                # said it gave up. Started once more, and said so; a second
                # such start fails, as does one that Wine said nothing of.
                wines = wine and (ended.returncode == 0 or wine_messages.loader_failed(wine))
                if not self.wine or not wines or attempt == 2:
                    raise
                print(f"  note: Wine ended the program (exit {ended.returncode}) before its "
                      "window appeared (see above); started once more", flush=True)
            finally:
                if stderr is not None:
                    stderr.close()
        self.d.sync()

    def _find_window(self):
        if self.proc.poll() is not None:
            raise EndedBeforeWindow(self.proc.returncode)
        found = [w for w in _windows(self.d.screen().root)
                 if _title(self.d, w) == self.title and _viewable(w)]
        if len(found) > 1:
            raise RuntimeError(f'{len(found)} windows titled "{self.title}"')
        return found[0] if found else None

    def stop(self):
        """Stops whatever still runs: the program, openbox, Xvfb."""
        if self.proc is not None:
            _stop(self.proc)
            if self.wine:
                # Wine starts helpers (explorer.exe for the desktop) in the
                # program's session; they belong to this test.
                for pid in session_pids(self.proc.pid):
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
                # Gone, not only signalled: the wineserver must have seen
                # the desktop end before the next test's program looks
                # for one.
                _wait(lambda: not _live(session_pids(self.proc.pid)), 120,
                      "Wine's helpers of this session to end")
        if self.d is not None:
            try:
                self.d.close()
            except Exception:
                pass
            self.d = None
        _stop(self.wm)
        _stop(self.xvfb)
        self.runtime_dir.cleanup()

    # --- the program's process -------------------------------------------

    def program_pid(self):
        """The pid of the program itself: for Wine, the process running
        pagewash.exe in this session."""
        if not self.wine:
            return self.proc.pid
        exe = os.path.basename(self.program[-1]).lower().encode()
        for pid in session_pids(self.proc.pid):
            args = cmdline(pid)
            if args and args[0].replace(b"\\", b"/").lower().endswith(b"/" + exe):
                return pid
        raise RuntimeError(f"no {exe.decode()} process in the session")

    def wait_exit(self, timeout=120):
        """The program's exit code; raises TimeoutError when it runs on."""
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise TimeoutError(f"program still running {timeout} s later") from None

    def running(self):
        return self.proc.poll() is None

    # --- the window ------------------------------------------------------

    def inner_geometry(self):
        """(x, y, width, height) of the window's inner area, x and y on the
        screen."""
        g = self.window.get_geometry()
        pos = self.window.translate_coords(self.d.screen().root, 0, 0)
        return -pos.x, -pos.y, g.width, g.height

    def frame_extents(self):
        """(left, right, top, bottom) that the window manager adds."""
        prop = self.window.get_full_property(
            self.d.intern_atom("_NET_FRAME_EXTENTS"), Xatom.CARDINAL)
        return tuple(prop.value) if prop else (0, 0, 0, 0)

    def motif_hints(self):
        """(functions, decorations) that the window allows by its
        _MOTIF_WM_HINTS, as sets of names; None for an absent part."""
        prop = self.window.get_full_property(
            self.d.intern_atom("_MOTIF_WM_HINTS"), X.AnyPropertyType)
        if prop is None:
            return None, None
        flags, functions, decorations = (list(prop.value) + [0, 0, 0])[:3]
        return (_motif_set(functions, MOTIF_FUNCTIONS) if flags & 1 else None,
                _motif_set(decorations, MOTIF_DECORATIONS) if flags & 2 else None)

    def size_hints(self):
        """((min w, min h), (max w, max h)) from WM_NORMAL_HINTS; None for
        an absent one."""
        hints = self.window.get_wm_normal_hints()
        if hints is None:
            return None, None
        return ((hints.min_width, hints.min_height) if hints.flags & 16 else None,
                (hints.max_width, hints.max_height) if hints.flags & 32 else None)

    def to_screen(self, x, y):
        left, top, _, _ = self.inner_geometry()
        return left + x, top + y

    def click(self, x, y):
        """A click of button 1 at inner x, y."""
        sx, sy = self.to_screen(x, y)
        xdnd.move_pointer(self.d, sx, sy)
        xtest.fake_input(self.d, X.ButtonPress, 1)
        self.d.sync()
        time.sleep(0.05)
        xtest.fake_input(self.d, X.ButtonRelease, 1)
        self.d.sync()

    def look(self, x, y, w, h):
        """The pixels of an inner rectangle as the screen shows them."""
        sx, sy = self.to_screen(x, y)
        return self.d.screen().root.get_image(sx, sy, w, h, X.ZPixmap, 0xFFFFFFFF).data

    def checkbox_state(self):
        """True when the indicator shows a check mark, False when its inside
        is plain white, None for anything else (being drawn, say)."""
        data = self.look(*CHECK_INTERIOR)
        marked = sum(1 for i in range(0, len(data), 4)
                     if data[i] + data[i + 1] + data[i + 2] < 600)
        blank = sum(1 for i in range(0, len(data), 4)
                    if min(data[i], data[i + 1], data[i + 2]) >= 235)
        if marked >= 5:
            return True
        if blank == len(data) // 4:
            return False
        return None

    def wait_checkbox(self, want, timeout=120):
        """Waits until the indicator shows the state want; returns whether
        it did within timeout seconds."""
        try:
            _wait(lambda: self.checkbox_state() is want, timeout,
                  f"the checkbox to show {'checked' if want else 'unchecked'}")
            return True
        except TimeoutError:
            return False

    def park_pointer(self):
        """Moves the pointer off the window, where it shows no tooltip."""
        xdnd.move_pointer(self.d, 0, 0)

    def drag(self, data, x=200, y=300, **kw):
        """One drag with data to inner x, y (by default an empty spot)."""
        sx, sy = self.to_screen(x, y)
        try:
            return xdnd.drag(self.d, sx, sy, data, **kw)
        finally:
            self.park_pointer()

    def drop_files(self, paths, x=200, y=300, **kw):
        return self.drag(xdnd.file_data(paths, kw.pop("extra_types", False)),
                         x, y, **kw)

    def destroy_window(self):
        """Destroys the program's window from this client, as
        `xdotool windowclose` does."""
        self.window.destroy()
        self.d.sync()

    def close(self):
        """A close request as the window manager sends it: WM_DELETE_WINDOW."""
        protocols = self.d.intern_atom("WM_PROTOCOLS")
        delete = self.d.intern_atom("WM_DELETE_WINDOW")
        ev = event.ClientMessage(window=self.window, client_type=protocols,
                                 data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        self.window.send_event(ev, event_mask=0)
        self.d.sync()

    def responds(self, timeout=60):
        """True when the program answers an X round trip through its window:
        a drag that is entered and left again gets its XdndStatus."""
        r = self.drag(xdnd.file_data(["/nonexistent"]), drop=False,
                      status_timeout=timeout)
        return r.status_received


MOTIF_FUNCTIONS = ["all", "resize", "move", "minimize", "maximize", "close"]
MOTIF_DECORATIONS = ["all", "border", "resizeh", "title", "menu", "minimize", "maximize"]


def _motif_set(bits, names):
    """The parts allowed: with the "all" bit set, the listed ones are the
    ones taken away."""
    listed = {n for i, n in enumerate(names[1:], 1) if bits & (1 << i)}
    return set(names[1:]) - listed if bits & 1 else listed


def _windows(win):
    try:
        children = win.query_tree().children
    except XError:
        return
    for child in children:
        yield child
        yield from _windows(child)


def _title(d, win):
    try:
        prop = win.get_full_property(d.intern_atom("_NET_WM_NAME"), 0)
        if prop is None:
            prop = win.get_full_property(Xatom.WM_NAME, 0)
    except XError:
        return None
    if prop is None:
        return None
    value = prop.value
    return value.decode("utf-8", "replace") if isinstance(value, bytes) else value


def _viewable(win):
    try:
        return win.get_attributes().map_state == X.IsViewable
    except XError:
        return False
