"""What the end-to-end tests of both programs, the window's and
pagewash-cli's, do alike with files and time: read and write them, name a
page's "~" file, take a folder's snapshot to see that nothing changed, wait
for a condition, and give a path as Wine's programs see it.
"""

import os
import time
from pathlib import Path


def read(path):
    """The bytes of `path`, or None when it cannot be read."""
    try:
        return Path(path).read_bytes()
    except OSError:
        return None


def write(path, content):
    """Writes `content` to `path` (str or bytes), its folders made first;
    the path written."""
    path = Path(os.fsdecode(path) if isinstance(path, bytes) else path)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(content)
    return path


def tilde(path):
    """The "~" file of `path`, beside it."""
    path = Path(path)
    return path.with_name("~" + path.name)


def snapshot(folder="."):
    """Every entry below `folder`, by path: its bytes (a link's target's, for
    a link to a file; None for what is not a file) and its own modification
    time."""
    return {str(p): (p.read_bytes() if p.is_file() else None, p.lstat().st_mtime_ns)
            for p in sorted(Path(folder).rglob("*"))}


def wait_until(condition, timeout, what, interval=0.05):
    """Waits until `condition()` gives a true value, which it returns;
    TimeoutError after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def win_path(path):
    """`path` as a Windows program under Wine names it: on drive Z:."""
    return "Z:" + str(path).replace("/", "\\")
