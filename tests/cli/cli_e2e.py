"""End-to-end tests of pagewash-cli: the real program on real files.

    cli_e2e.py PROGRAM [ARGS...]

PROGRAM is the Linux binary, or cmake/wine-run followed by pagewash-cli.exe.
Every case runs in a fresh folder of its own, with that folder as the
working directory, and prints one line; the exit code is 0 only when every
case passed.
"""

import os
import random
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

# Before the harness is imported: nothing is compiled into the source tree.
sys.dont_write_bytecode = True

from cli_harness import (PROGRAM, SCRIPTED, STRIPPED, TIMEOUT, WINDOWS, expect, lines,  # noqa: E402
                         no_temporary_files, read, run, run_cases, snapshot, write)

PLAIN = b"no script here \x80\n"


# ---- the cases -------------------------------------------------------------

def case_copy_mode():
    write("a.html", SCRIPTED)
    r = run("a.html")
    expect(r.code == 0, r)
    expect(read("~a.html") == STRIPPED and read("a.html") == SCRIPTED, "~a.html stripped, a.html kept")
    expect(lines(r.out) == ["1 converted, 0 unchanged, 0 skipped"] and r.err == b"", r)


def case_overwrite():
    for flag in ("-w", "--overwrite"):
        write("a.html", SCRIPTED)
        r = run(flag, "a.html")
        expect(r.code == 0 and read("a.html") == STRIPPED and read("~a.html") is None, (flag, r))


def case_unchanged_still_written():
    write("plain.txt", PLAIN)
    r = run("-v", "plain.txt")
    expect(r.code == 0 and read("~plain.txt") == PLAIN, r)
    expect(lines(r.out) == ["plain.txt: unchanged", "0 converted, 1 unchanged, 0 skipped"], r)


def case_verbose_counts():
    write("a.html", SCRIPTED)
    write("empty.html", b"")
    r = run("--verbose", "a.html", "empty.html")
    expect(lines(r.out) == ["a.html: 2 blocks, 49 bytes removed", "empty.html: unchanged",
                            "1 converted, 1 unchanged, 0 skipped"], r)


def case_dry_run_changes_nothing():
    write("a.html", SCRIPTED)
    write("b.htm", PLAIN)
    write("~b.htm", b"older output")
    before = snapshot()
    for flags in (["-n"], ["--dry-run", "-w"]):
        r = run(*flags, "a.html", "b.htm", "missing.html")
        expect(r.code == 1, r)
        expect(lines(r.out) == ["a.html: 2 blocks, 49 bytes would be removed", "b.htm: unchanged",
                                "1 would be converted, 1 unchanged, 1 skipped (dry run: nothing written)"], r)
        expect(snapshot() == before, f"{flags}: files changed")


def case_quiet():
    write("a.html", SCRIPTED)
    r = run("-q", "a.html", "missing.html")
    expect(r.code == 1 and r.out == b"", r)
    expect(lines(r.err) == ["pagewash-cli: missing.html: skipped: no such file"], r)
    expect(read("~a.html") == STRIPPED, "converted while quiet")


def case_usage_errors():
    write("a.html", SCRIPTED)
    for args in ([], ["-q", "-v", "a.html"], ["-j", "0", "a.html"], ["-j", "x", "a.html"],
                 ["--bogus", "a.html"], ["-", "a.html"], ["-0", "-", "a.html", "-"],
                 ["--include"]):
        r = run(*args)
        expect(r.code == 2 and b"Usage: pagewash-cli" in r.err and r.out == b"", (args, r))
    expect(read("~a.html") is None, "a usage error converted something")


def case_help_and_version():
    r = run("--help")
    expect(r.code == 0 and b"Usage: pagewash-cli" in r.out and b"--dry-run" in r.out, r)
    r = run("--version")
    expect(r.code == 0 and lines(r.out) == ["pagewash-cli 2.0.0"], r)


def case_skip_reasons():
    write("good.html", SCRIPTED)
    os.mkdir("folder.html")
    write("locked.html", SCRIPTED)
    os.chmod("locked.html", 0o444)
    with open("huge.html", "wb") as f:  # sparse: 2 GiB without the disk space
        f.truncate(2 ** 31)
    write("out.html", SCRIPTED)
    write("~out.html", b"old")
    os.chmod("~out.html", 0o444)
    rows = [("missing.html", "no such file"), ("folder.html", "a folder; add -r to walk it"),
            ("huge.html", "too large"), ("out.html", "read-only")]
    if not WINDOWS:
        os.mkfifo("fifo.html")
        rows.append(("fifo.html", "not a regular file"))
    r = run("missing.html", "good.html", *[n for n, _ in rows[1:]])
    expect(r.code == 1, r)
    expect(lines(r.err) == [f"pagewash-cli: {n}: skipped: {why}" for n, why in rows], r)
    expect(lines(r.out) == [f"1 converted, 0 unchanged, {len(rows)} skipped"], r)
    expect(read("~good.html") == STRIPPED and read("~out.html") == b"old", "good converted, read-only kept")
    r = run("-w", "locked.html")
    expect(r.code == 1 and lines(r.err) == ["pagewash-cli: locked.html: skipped: read-only"], r)
    expect(read("locked.html") == SCRIPTED, "read-only input kept")
    no_temporary_files()


def make_site():
    write("site/index.html", SCRIPTED)
    write("site/page.HTM", SCRIPTED)
    write("site/doc.XHTML", SCRIPTED)
    write("site/notes.txt", SCRIPTED)
    write("site/~index.html", b"an earlier output")
    write("site/sub/deep.html", SCRIPTED)
    write("site/sub/image.png", SCRIPTED)
    write("outside/linked.html", SCRIPTED)
    os.symlink(os.path.abspath("outside"), "site/link")


def case_recursive_default_includes():
    make_site()
    r = run("-r", "-v", "site")
    expect(r.code == 0, r)
    expect(lines(r.out) == ["site/doc.XHTML: 2 blocks, 49 bytes removed",
                            "site/index.html: 2 blocks, 49 bytes removed",
                            "site/link: passed over: a link to a folder",
                            "site/page.HTM: 2 blocks, 49 bytes removed",
                            "site/sub/deep.html: 2 blocks, 49 bytes removed",
                            "site/~index.html: passed over: a ~ name (an earlier output)",
                            "4 converted, 0 unchanged, 0 skipped, 2 passed over"], r)
    for name in ("site/~doc.XHTML", "site/~page.HTM", "site/sub/~deep.html"):
        expect(read(name) == STRIPPED, name)
    expect(read("site/~index.html") == STRIPPED, "an earlier output is replaced")
    for name in ("site/~notes.txt", "site/sub/~image.png", "site/~~index.html",
                 "outside/~linked.html"):
        expect(read(name) is None, f"{name} must not exist (link to a folder followed?)")


def case_recursive_include_patterns():
    make_site()
    r = run("-r", "--include", "*.TXT", "--include", "*.p?g", "--include", "[dx]*.html", "-v", "site")
    expect(lines(r.out) == ["site/link: passed over: a link to a folder",
                            "site/notes.txt: 2 blocks, 49 bytes removed",
                            "site/sub/deep.html: 2 blocks, 49 bytes removed",
                            "site/sub/image.png: 2 blocks, 49 bytes removed",
                            "3 converted, 0 unchanged, 0 skipped, 1 passed over"], r)
    expect(read("site/~index.html") == b"an earlier output", "index.html not included")


def case_second_run_makes_no_double_tilde():
    make_site()
    first = run("-r", "site")
    second = run("-r", "site")
    expect(first.code == 0 and second.code == 0, (first, second))
    expect(lines(second.out) == ["4 converted, 0 unchanged, 0 skipped, 5 passed over"], second)
    doubles = [str(p) for p in Path(".").rglob("~~*")]
    expect(not doubles, f"~~ files: {doubles}")


def case_named_tilde_file_is_taken():
    write("~a.html", SCRIPTED)
    write("d/~b.html", SCRIPTED)
    r = run("-r", "~a.html", "d")
    expect(read("~~a.html") == STRIPPED and read("d/~~b.html") is None, r)
    expect(lines(r.out) == ["1 converted, 0 unchanged, 0 skipped, 1 passed over"], r)


def case_folder_without_recursive():
    make_site()
    r = run("site")
    expect(r.code == 1 and lines(r.err) == ["pagewash-cli: site: skipped: a folder; add -r to walk it"], r)
    expect(read("site/~page.HTM") is None, "walked without -r")


def case_null_separated_stdin():
    write("a.html", SCRIPTED)
    write("b c.html", SCRIPTED)
    write("-dash.html", SCRIPTED)
    names = ["a.html", "b c.html", "-dash.html"]
    if not WINDOWS:
        write("line\nfeed.html", SCRIPTED)
        names.append("line\nfeed.html")
    # Empty entries name nothing; the last path needs no NUL after it.
    stdin = b"\0".join(n.encode() for n in names[:1]) + b"\0\0" + \
        b"\0".join(n.encode() for n in names[1:])
    r = run("-0", "-w", "-v", "--files-from=-", stdin=stdin)
    expect(r.code == 0, r)
    expect(r.out.decode().split(": 2 blocks, 49 bytes removed\n")[:-1] == names, r)
    for n in names:
        expect(read(n) == STRIPPED, n)


def case_stdin_walks_folders_with_recursive():
    make_site()
    r = run("--null", "-r", "--files-from=-", "site/notes.txt", stdin=b"site/sub\0")
    expect(r.code == 0 and lines(r.out) == ["2 converted, 0 unchanged, 0 skipped"], r)
    expect(read("site/sub/~deep.html") == STRIPPED and read("site/~notes.txt") == STRIPPED, r)


def case_names_as_bytes():
    """Linux: a name that is not UTF-8 goes through unchanged."""
    name = b"caf\xe9 \xff.html"
    write(name, SCRIPTED)
    r = run("-v", name)
    expect(r.code == 0 and read(os.fsdecode(b"~" + name)) == STRIPPED, r)
    expect(r.out.startswith(name + b": 2 blocks"), r)
    r = run("-r", "-v", "--include", b"*\xff.html", ".")
    expect(r.code == 0 and r.out.startswith(b"./" + name + b": 2 blocks"), r)


def case_names_in_utf16():
    """Windows: names outside any 8-bit code page, given and walked."""
    names = ["日本語 ü.html", "d/Ωmega €.htm"]
    for n in names:
        write(n, SCRIPTED)
    r = run("-v", names[0])
    expect(r.code == 0 and read("~" + names[0]) == STRIPPED, r)
    expect(lines(r.out)[0] == names[0] + ": 2 blocks, 49 bytes removed", r)
    r = run("-r", "-v", "-w", "d")
    expect(r.code == 0 and read(names[1]) == STRIPPED, r)
    expect(lines(r.out)[0] == names[1] + ": 2 blocks, 49 bytes removed", r)
    r = run("-0", "-v", "--files-from=-", stdin=names[1].encode() + b"\0")
    expect(lines(r.out)[0] == names[1] + ": unchanged", r)


def case_parallel_reports_in_input_order():
    rng = random.Random(12)
    names = [f"p{i:03d}.html" for i in range(300)]
    expected = []
    for i, n in enumerate(names):
        blocks = i % 4
        write(n, b"<script>" + b"x" * rng.randrange(50000) + b"</script>" if blocks else PLAIN)
    rng.shuffle(names)
    r = run("-j", "8", "-v", *names)
    expect(r.code == 0, r.err)
    got = [line.split(":")[0] for line in lines(r.out)[:-1]]
    expect(got == names, "reports not in input order")
    for n in names:
        expect(read("~" + n) is not None and b"<script>" not in read("~" + n), n)


def case_dependent_paths_run_in_order():
    """c ~c ~~c: each later path names an earlier one's output, so the run
    must equal converting them one after the other."""
    args = []
    for i in range(60):
        write(f"c{i}.html", b"<script>1</script>new%d" % i)
        write(f"~c{i}.html", b"<script>2</script>stale")
        write(f"~~c{i}.html", b"stale too")
        args += [f"c{i}.html", f"~c{i}.html", f"~~c{i}.html"]
    r = run("--jobs", "12", *args)
    expect(r.code == 0, r)
    for i in range(60):
        for k in range(1, 4):
            expect(read("~" * k + f"c{i}.html") == b"new%d" % i, f"{'~' * k}c{i}.html")
    # The same file twice with -w: the second finds nothing left to remove.
    write("twice.html", SCRIPTED)
    r = run("-w", "-j", "4", "-v", "twice.html", "./twice.html")
    expect(lines(r.out) == ["twice.html: 2 blocks, 49 bytes removed", "./twice.html: unchanged",
                            "1 converted, 1 unchanged, 0 skipped"], r)


def read_terminal(master, into):
    """Adds what reaches the terminal of `master` to `into` until its last
    writer has gone: a thread, started."""
    def drain():
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                return
            if not chunk:
                return
            into.extend(chunk)

    reader = threading.Thread(target=drain)
    reader.start()
    return reader


def run_on_terminal(args, feed):
    """Runs with standard error (and on Windows all output) on a
    pseudo-terminal, calling feed(stdin) to write standard input. Returns
    the exit code and what reached the terminal."""
    master, slave = os.openpty()
    stdout = slave if WINDOWS else subprocess.DEVNULL
    process = subprocess.Popen(PROGRAM + args, stdin=subprocess.PIPE, stdout=stdout, stderr=slave)
    os.close(slave)
    shown = bytearray()
    reader = read_terminal(master, shown)
    feed(process.stdin)
    process.stdin.close()
    code = process.wait(TIMEOUT)
    reader.join(10)
    os.close(master)
    return code, bytes(shown)


def slow_feed(count):
    """The first path at once, then, once its output exists (the program has
    started), one more every 50 ms: a run of well over a second."""
    def feed(stdin):
        stdin.write(b"f0.html\0")
        stdin.flush()
        deadline = time.monotonic() + 60
        while read("~f0.html") is None and time.monotonic() < deadline:
            time.sleep(0.01)
        for i in range(1, count):
            stdin.write(b"f%d.html\0" % i)
            stdin.flush()
            time.sleep(0.05)
    return feed


def case_progress_on_terminal_only():
    for i in range(30):
        write(f"f{i}.html", SCRIPTED * 100)
    code, shown = run_on_terminal(["-0", "--files-from=-"], slow_feed(30))
    expect(code == 0, (code, shown))
    expect(b"files, " in shown and b" MB/s" in shown, f"no progress on a terminal: {shown!r}")
    if not WINDOWS:
        last = shown.rsplit(b"MB/s", 1)[1]
        expect(last.strip(b" \r") == b"" and last.count(b"\r") >= 2,
               f"progress not erased at the end: {shown[-200:]!r}")
    # The same run with standard error on a pipe shows none.
    for i in range(30):
        os.unlink(f"~f{i}.html")
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        process = subprocess.Popen(PROGRAM + ["-0", "--files-from=-"], stdin=subprocess.PIPE,
                                   stdout=out, stderr=err)
        slow_feed(30)(process.stdin)
        process.stdin.close()
        code = process.wait(TIMEOUT)
        out.seek(0)
        err.seek(0)
        printed, complained = out.read(), err.read()
    expect(code == 0 and complained == b"", (code, complained))
    expect(lines(printed) == ["30 converted, 0 unchanged, 0 skipped"], printed)
    # -q shows none on a terminal either.
    code, shown = run_on_terminal(["-q", "-0", "--files-from=-"], slow_feed(30))
    expect(code == 0 and b"MB/s" not in shown, f"progress with -q: {shown!r}")


def case_console_shows_names():
    """Windows: a console gets every name right (written as UTF-16)."""
    name = "日本語 ü.html"
    write(name, SCRIPTED)
    code, shown = run_on_terminal(["-v", name, "gone ü.html"], lambda stdin: None)
    expect(code == 1, (code, shown))
    text = shown.decode("utf-8", "replace")
    expect(name + ": 2 blocks, 49 bytes removed" in text, f"console shows {shown!r}")
    expect("pagewash-cli: gone ü.html: skipped: no such file" in text, f"console shows {shown!r}")


def case_console_program_file():
    """Windows: a console program carrying the UTF-8 code page manifest."""
    image = Path(PROGRAM[-1]).read_bytes()
    pe = int.from_bytes(image[0x3C:0x40], "little")
    expect(image[:2] == b"MZ" and image[pe:pe + 4] == b"PE\0\0", "no PE image")
    subsystem = int.from_bytes(image[pe + 0x5C:pe + 0x5E], "little")
    expect(subsystem == 3, f"subsystem {subsystem}, wanted 3 (console)")
    expect(b"<activeCodePage" in image and b">UTF-8</activeCodePage>" in image,
           "no activeCodePage UTF-8 in the manifest")


def case_interrupted_run_finishes_what_it_started():
    """Linux: SIGINT stops further files, lets those under way finish,
    leaves no temporary file, and the program dies by the signal; a closed
    output pipe stops it the same way."""
    names = [f"d/p{i:04d}.html" for i in range(1500)]
    for n in names:
        write(n, SCRIPTED * 50)
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        process = subprocess.Popen(PROGRAM + ["-r", "-j", "2", "d"], stdout=out, stderr=err)
        deadline = time.monotonic() + 60
        while read("d/~p0000.html") is None and time.monotonic() < deadline:
            time.sleep(0.01)
        process.send_signal(2)
        code = process.wait(TIMEOUT)
        out.seek(0)
        err.seek(0)
        printed, complained = out.read(), err.read()
    expect(code == -2 and b"pagewash-cli: interrupted; " in complained, (code, complained))
    made = sorted(str(p) for p in Path("d").glob("~*"))
    converted = int(printed.split()[0])
    expect(0 < converted < len(names) and len(made) == converted, (printed, len(made)))
    expect(all(read(m) == STRIPPED * 50 for m in made), "an output is not whole")
    no_temporary_files("d")
    # Standard output closed at once: the first report ends the run, by
    # SIGPIPE, with every output whole and nothing left behind.
    for m in made:
        os.unlink(m)
    reader, writer = os.pipe()
    os.close(reader)
    r = subprocess.run(PROGRAM + ["-v", "-r", "d"], stdout=writer, stderr=subprocess.PIPE,
                       timeout=TIMEOUT)
    os.close(writer)
    made = list(Path("d").glob("~*"))
    expect(r.returncode == -13 and r.stderr == b"" and 0 < len(made) < len(names), (r, len(made)))
    expect(all(read(m) == STRIPPED * 50 for m in made), "an output is not whole")
    no_temporary_files("d")

# ---- modes, output and parsing --------------------------------------------

def run_on_ptys(args, stdin=b""):
    """Runs with standard output and standard error each on a terminal of
    its own; returns the exit code and what reached each."""
    terminals = [os.openpty(), os.openpty()]
    process = subprocess.Popen(PROGRAM + args, stdin=subprocess.PIPE,
                               stdout=terminals[0][1], stderr=terminals[1][1])
    shown = [bytearray(), bytearray()]
    for _, slave in terminals:
        os.close(slave)
    readers = [read_terminal(master, into) for (master, _), into in zip(terminals, shown)]
    process.stdin.write(stdin)
    process.stdin.close()
    code = process.wait(TIMEOUT)
    for reader in readers:
        reader.join(10)
    for master, _ in terminals:
        os.close(master)
    return code, bytes(shown[0]), bytes(shown[1])


def case_names_escaped_on_a_terminal():
    """Linux: a name holding ESC and a newline cannot act on a terminal,
    and reaches a pipe as the bytes it is."""
    name = b"e\x1b[2J\x1b]0;owned\x07\nforged.html"
    write(name, SCRIPTED)
    gone = b"gone\x1b[31m\xe9.html"
    code, out, err = run_on_ptys(["-v", "-n", os.fsdecode(name), os.fsdecode(gone)])
    expect(code == 1, (code, out, err))
    expect(b"\x1b" not in out + err and b"\x07" not in out + err, (out, err))
    expect(b"$'e\\x1b[2J\\x1b]0;owned\\x07\\nforged.html': 2 blocks, 49 bytes would be removed"
           in out, out)
    expect(b"pagewash-cli: $'gone\\x1b[31m\\xe9.html': skipped: no such file" in err, err)
    # --list and --check escape on a terminal too.
    for flag in ("--list", "--check"):
        code, out, err = run_on_ptys([flag, "-n", os.fsdecode(name)])
        expect(out.strip() == b"$'e\\x1b[2J\\x1b]0;owned\\x07\\nforged.html'", (flag, out))
    # On pipes: raw bytes, for scripts.
    r = run("-v", "-n", name, gone)
    expect(r.out.startswith(name + b": 2 blocks, 49 bytes would be removed\n"), r)
    expect(r.err == b"pagewash-cli: " + gone + b": skipped: no such file\n", r)


def case_check_exit_codes():
    write("a.html", SCRIPTED)
    write("b.html", PLAIN)
    write("~b.html", b"older output")
    before = snapshot()
    rows = [  # arguments, exit code, stdout, what stderr holds
        (["--check", "a.html", "b.html"], 1, b"a.html\n", b"1 would be converted, 1 unchanged"),
        (["--check", "b.html"], 0, b"", b"0 would be converted, 1 unchanged"),
        (["--check", "-w", "b.html", "a.html"], 1, b"a.html\n", b"1 would be converted"),
        (["--check", "-q", "a.html"], 1, b"", b""),
        (["--check", "-q", "b.html"], 0, b"", b""),
        (["--check", "b.html", "missing.html"], 2, b"",
         b"pagewash-cli: missing.html: skipped: no such file"),
        (["--check", "-0", "a.html", "b.html", "a.html"], 1, b"a.html\0a.html\0",
         b"2 would be converted"),
        (["-l", "-n", "b.html", "a.html"], 0, b"a.html\n", b""),
        (["--list", "--dry-run", "-0", "a.html"], 0, b"a.html\0", b""),
    ]
    for args, code, out, err in rows:
        r = run(*args)
        expect(r.code == code and r.out == out and err in r.err, (args, r))
        if err == b"":
            expect(r.err == b"", (args, r))
        expect(snapshot() == before, f"{args}: files changed")
    # A real run with --list prints the paths that did change, and nothing else.
    r = run("--list", "-w", "b.html", "a.html")
    expect(r.code == 0 and r.out == b"a.html\n" and r.err == b"", r)
    expect(read("a.html") == STRIPPED, "not converted with --list")
    r = run("--check", "a.html", "b.html")
    expect(r.code == 0 and r.out == b"", f"a converted file still would change: {r}")


def json_path(value):
    expect(isinstance(value, dict) and len(value) == 1 and set(value) <= {"text", "bytes"}, value)
    if "text" in value:
        return os.fsencode(value["text"]) if not WINDOWS else value["text"].encode()
    import base64
    return base64.b64decode(value["bytes"], validate=True)


def case_json_lines():
    import json
    names = [b"a.html", "caf\u00e9 \u65e5.html".encode(), b"plain.html"]
    if not WINDOWS:  # none of these can be a Windows name
        names += [b"latin\xe9\xff.html", b"new\nline\x1b.html", b"q\"u\\ote.html"]
    for n in names:
        write(n, PLAIN if n == b"plain.html" else SCRIPTED)
    for dry in (False, True):
        args = (["-n"] if dry else []) + ["--json"] + [os.fsdecode(n) for n in names] + ["gone.html"]
        r = run(*args)
        expect(r.code == 1 and r.err == b"pagewash-cli: gone.html: skipped: no such file\n", r)
        objects = [json.loads(line) for line in r.out.split(b"\n")[:-1]]
        expect(r.out.endswith(b"}\n") and len(objects) == len(names) + 2, r)
        for n, o in zip(names + [b"gone.html"], objects):
            expect(o["type"] == "file" and json_path(o["path"]) == n, (n, o))
            if n == b"gone.html":
                expect(o["outcome"] == "skipped" and o["reason"] == "no such file"
                       and o["code"] == "missing", o)
            elif n == b"plain.html":
                expect(o["outcome"] == "unchanged" and o["blocks"] == 0 and o["reason"] is None, o)
            else:
                word = "would_convert" if dry else "converted"
                expect(o["outcome"] == word and o["blocks"] == 2 and o["bytes"] == 49, o)
        converted = len(names) - 1
        # A dry run's summary counts under the word its files' outcomes use.
        expect(objects[-1] == {"type": "summary", "dry_run": dry, "interrupted": False,
                               ("would_convert" if dry else "converted"): converted,
                               "unchanged": 1, "skipped": 1, "passed_over": 0,
                               "blocks": 2 * converted, "bytes": 49 * converted,
                               "not_converted": 0}, objects[-1])
        if not WINDOWS:
            expect(set(objects[3]["path"]) == {"bytes"}, "a non-UTF-8 name given as text")
            expect(objects[4]["path"] == {"text": "new\nline\x1b.html"}, objects[4])
    expect(all(read(os.fsdecode(b"~" + n)) is not None for n in names), "--json converted less")


def split_content():
    """Content whose tags and blocks cross 64 KiB boundaries at every byte."""
    read_size = 64 * 1024
    content = bytearray()
    for shift in range(12):
        content += b"a" * (read_size - len(content) % read_size - shift)
        content += b"<ScRiPt>" + b"b" * (read_size + shift) + b"</script>"
        content += b"<scr<script>x</SCRIPT>ipt>" + b"\0\xff" * shift + b"</script>c"
    content += b"<script>never closed" + b"d" * read_size
    return bytes(content)


def case_filter():
    content = split_content()
    write("page.html", content)
    r = run("page.html")
    expect(r.code == 0, r)
    expected = read("~page.html")
    expect(len(expected) < len(content), "the fixture has no block")
    for args, stdin in ((["-"], content), (["--stdout", "page.html"], b""),
                        (["--stdout=-"], content), (["-q", "--", "-"], content)):
        r = run(*args, stdin=stdin)
        expect(r.code == 0 and r.err == b"" and r.out == expected,
               (args, r.code, r.err, len(r.out), len(expected)))
    # Standard input that arrives in pieces splitting tags.
    process = subprocess.Popen(PROGRAM + ["-"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    chunks = []

    def collect():
        chunks.append(process.stdout.read())

    reader = threading.Thread(target=collect)
    reader.start()
    for at in range(0, len(content), 4093):
        process.stdin.write(content[at:at + 4093])
        process.stdin.flush()
    process.stdin.close()
    reader.join(TIMEOUT)
    expect(process.wait(TIMEOUT) == 0 and chunks == [expected], "streamed input differs")
    for stdin, out in ((b"", b""), (SCRIPTED, STRIPPED), (PLAIN, PLAIN), (b"<script", b"<script")):
        r = run("-", stdin=stdin)
        expect(r.code == 0 and r.out == out, (stdin, r))
    if not WINDOWS:
        # A reader that leaves early ends the filter by SIGPIPE, as it would cat.
        process = subprocess.Popen(PROGRAM + ["--stdout", "page.html"], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        process.stdout.read(10)
        process.stdout.close()
        expect(process.wait(TIMEOUT) == -13 and process.stderr.read() == b"", "no SIGPIPE")
    # A name that cannot be opened, and a folder, which opens on Linux and
    # then cannot be read.
    for name in ("missing.html", "sub"):
        os.makedirs("sub", exist_ok=True)
        r = run("--stdout", name)
        expect(r.code == 1 and r.out == b"" and
               r.err.startswith(b"pagewash-cli: " + name.encode() + b": cannot be read: ") and
               r.err.count(b"\n") == 1, r)
    os.rmdir("sub")
    expect(read("~missing.html") is None and sorted(os.listdir(".")) == ["page.html", "~page.html"],
           "the filter wrote a file")


def case_filter_long_open_block():
    """A block longer than the filter keeps in memory: set aside in a
    temporary file, and given back whole when the input ends first."""
    long_block = b"<SCRIPT>" + b"q\0" * (5 << 20)  # 10 MiB, over the 4 MiB kept in memory
    # On Linux the temporary folder is $TMPDIR: one of the test's own, to
    # see that nothing stays in it. (Wine keeps its own files in $TMPDIR and
    # gives Windows programs a folder of the prefix.)
    os.mkdir("spill")
    env = dict(os.environ) if WINDOWS else dict(os.environ, TMPDIR=os.path.abspath("spill"))
    for name, content in (("open.html", b"a<script>x</script>b" + long_block + b"</scrip"),
                          ("closed.html", b"a<script>x</script>b" + long_block +
                           b"</script>c<scr" + long_block + b"</script>ipt>d")):
        write(name, content)
        r = run(name)
        expect(r.code == 0, r)
        expected = read("~" + name)
        got = subprocess.run(PROGRAM + ["-"], input=content, capture_output=True, env=env,
                             timeout=TIMEOUT)
        expect(got.returncode == 0 and got.stderr == b"" and got.stdout == expected,
               (name, got.returncode, got.stderr, len(got.stdout), len(expected)))
        expect(os.listdir("spill") == [], f"left in the temporary folder: {os.listdir('spill')}")
    if not WINDOWS:
        # No temporary folder to set the block aside in: a message and exit 1,
        # after what could go out.
        env["TMPDIR"] = "/nonexistent-pagewash-folder"
        got = subprocess.run(PROGRAM + ["--stdout", "open.html"], capture_output=True, env=env,
                             timeout=TIMEOUT)
        expect(got.returncode == 1 and got.stdout == b"ab" and got.stderr ==
               b"pagewash-cli: cannot set aside a long unclosed script block: "
               b"/nonexistent-pagewash-folder: No such file or directory\n", (got.returncode, got.stderr, got.stdout[:20]))


def case_output_write_error():
    """Linux: standard output that cannot be written is a message and exit 2."""
    write("a.html", SCRIPTED)
    with open("/dev/full", "wb") as full:
        for args in (["-v", "-n", "a.html"], ["a.html"], ["--json", "-n", "a.html"], ["-"]):
            r = subprocess.run(PROGRAM + args, input=SCRIPTED, stdout=full, stderr=subprocess.PIPE,
                               timeout=TIMEOUT)
            expect(r.returncode == 2 and r.stderr.endswith(
                b"pagewash-cli: standard output: No space left on device\n"), (args, r))
        # A list still open on standard input does not keep the run waiting.
        process = subprocess.Popen(PROGRAM + ["-0", "-v", "-n", "--files-from=-"], stdin=subprocess.PIPE,
                                   stdout=full, stderr=subprocess.PIPE)
        process.stdin.write(b"a.html\0")
        process.stdin.flush()
        try:
            code = process.wait(60)
        finally:
            process.stdin.close()
            complained = process.stderr.read()
            process.kill()
        expect(code == 2 and b"standard output: No space left on device" in complained,
               (code, complained))


def case_parsing_traps():
    write("a.html", SCRIPTED)
    write("sub/b.html", SCRIPTED)
    rows = [  # arguments, the first line of stderr
        (["--include=", ".", "sub"], "pagewash-cli: option '--include' needs a value; it was empty"),
        (["-r", "--include", "", "sub"],
         "pagewash-cli: option '--include' needs a value; it was empty"),
        (["--jobs=", "a.html"], "pagewash-cli: option '--jobs' needs a value; it was empty"),
        (["--exclude", "-w", "a.html"], "pagewash-cli: option '--exclude' needs a value, not the "
                                        "option '-w' (write --exclude=-w for a value that begins "
                                        "with '-')"),
        (["--bogus", "a.html"], "pagewash-cli: unknown option '--bogus'"),
        (["-x", "a.html"], "pagewash-cli: unknown option '-x'"),
        (["-wx", "a.html"], "pagewash-cli: unknown option '-x'"),
        (["--jobs=abc", "a.html"], "pagewash-cli: option '--jobs': 'abc' is not a number"),
        (["-j", "0", "a.html"], "pagewash-cli: option '-j': 0 is out of range (1 to 1024)"),
        (["--max-depth=two", "-r", "sub"],
         "pagewash-cli: option '--max-depth': 'two' is not a number"),
        (["--dry-run=no", "a.html"], "pagewash-cli: option '--dry-run' takes no value"),
        (["-w=1", "a.html"], "pagewash-cli: unknown option '-='"),
        (["-w", "-", "a.html"],
         "pagewash-cli: '-' is the filter and stands alone; a list of paths on standard input "
         "comes with --files-from=-"),
        (["-w", "-"], "pagewash-cli: --overwrite does not go with the filter"),
        (["--json", "-q", "a.html"], "pagewash-cli: -q does not go with --list or --json"),
    ]
    before = snapshot()
    for args, message in rows:
        r = run(*args)
        expect(r.code == 2 and r.out == b"" and lines(r.err)[0] == message and
               b"Usage: pagewash-cli" in r.err, (args, r))
        expect(snapshot() == before, f"{args}: files changed")


def case_help_shows_every_mode():
    r = run("--help")
    expect(r.code == 0 and r.err == b"", r)
    for needle in (b"--files-from=FILE", b"--check", b"--json", b"--list", b"--stdout FILE",
                   b"--exclude=GLOB", b"--max-depth=N", b"--hidden", b"--follow", b"-0, --null",
                   b"Exit status", b"Examples:", b"pagewash-cli - < IN > OUT"):
        expect(needle in r.out, needle)
    usage = [line for line in lines(r.out) if line.lstrip().startswith(("Usage:", "pagewash-cli",
                                                                        "find"))]
    expect(len(usage) >= 5, usage)


CASES = [
    case_copy_mode, case_overwrite, case_unchanged_still_written, case_verbose_counts,
    case_dry_run_changes_nothing, case_quiet, case_usage_errors, case_help_and_version,
    case_skip_reasons, case_recursive_default_includes, case_recursive_include_patterns,
    case_second_run_makes_no_double_tilde, case_named_tilde_file_is_taken,
    case_folder_without_recursive, case_null_separated_stdin,
    case_stdin_walks_folders_with_recursive,
    case_names_in_utf16 if WINDOWS else case_names_as_bytes,
    case_parallel_reports_in_input_order, case_dependent_paths_run_in_order,
    case_progress_on_terminal_only, case_check_exit_codes, case_json_lines, case_filter,
    case_filter_long_open_block,
    case_parsing_traps, case_help_shows_every_mode,
] + ([case_console_shows_names, case_console_program_file] if WINDOWS
      else [case_interrupted_run_finishes_what_it_started, case_names_escaped_on_a_terminal,
            case_output_write_error])


if __name__ == "__main__":
    sys.exit(run_cases(CASES, "pagewash-cli-"))
