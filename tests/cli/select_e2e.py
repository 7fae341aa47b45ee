"""End-to-end tests of pagewash-cli's choice of blocks and its listings:
--only-containing, --keep-containing (and their -from forms), --blocks and
the blocks of --json, on real files.

    select_e2e.py PROGRAM [ARGS...]

Every case runs in a fresh folder of its own and prints one line; the exit
code is 0 only when every case passed.
"""

import base64
import hashlib
import json
import os
import random
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.dont_write_bytecode = True

from cli_harness import (PROGRAM, WINDOWS, expect, lines, read, run, run_cases,  # noqa: E402
                         write)


# ---- a plain model of the rule ---------------------------------------------

LOWER = bytes(b + 32 if 65 <= b <= 90 else b for b in range(256))


def first_tag(folded, start, tag):
    at = folded.find(tag, start)
    return None if at < 0 else at


def select_model(content, only=(), keep=()):
    """Scan as today's removal does (first opening tag, first closing tag
    after it, start over), judge each block on its own bytes, and when one
    is kept start every later search after it. Returns the result and the
    blocks met as (own bytes, kept)."""
    met = []
    start = 0
    folded = content.translate(LOWER)
    while True:
        opening = first_tag(folded, start, b"<script")
        if opening is None:
            return content, met
        closing = first_tag(folded, opening + 1, b"</script>")
        if closing is None:
            return content, met
        end = closing + 9
        block = content[opening:end]
        kept = any(t in block for t in keep) or (bool(only) and not any(t in block for t in only))
        met.append((block, kept))
        if kept:
            start = end
        else:
            content = content[:opening] + content[end:]
            folded = folded[:opening] + folded[end:]


PIECES = [b"<script>", b"</script>", b"<SCRIPT>", b"</SCRIPT>", b"<scr", b"ipt>", b"eval(atob(",
          b"site", b"x", b"\n", b"\r\n", b"\xe9", b"\xe6\x97\xa5", b"text ", b"<p>", b"</p>",
          b"</ script>", b"\x00"]


def random_content(rng, count):
    return b"".join(rng.choice(PIECES) for _ in range(count))


SELECTIONS = [
    [],
    ["--only-containing", "eval(atob("],
    ["--keep-containing", "site"],
    ["--only-containing", "eval(atob(", "--keep-containing=site"],
    ["--only-containing=x", "--only-containing", "ipt>"],
]


def texts_of(args):
    only, keep = [], []
    for i, a in enumerate(args):
        if a.startswith("--only-containing="):
            only.append(a.split("=", 1)[1].encode())
        elif a.startswith("--keep-containing="):
            keep.append(a.split("=", 1)[1].encode())
        elif a == "--only-containing":
            only.append(args[i + 1].encode())
        elif a == "--keep-containing":
            keep.append(args[i + 1].encode())
    return only, keep


def run_json(*args):
    """The run's JSON objects, from its standard output as the program wrote
    it (run() turns the backslashes of Windows paths into "/", and with them
    those of JSON's escapes), and the run."""
    command = PROGRAM + [os.fsdecode(a) if isinstance(a, bytes) else a for a in args]
    completed = subprocess.run(command, capture_output=True, timeout=300)
    if WINDOWS and completed.returncode == 1 and not completed.stdout and not completed.stderr:
        completed = subprocess.run(command, capture_output=True, timeout=300)  # see run()
    objects = [json.loads(line) for line in completed.stdout.split(b"\n")[:-1]]
    return objects, completed


def as_run_shows(text):
    """A line as run() gives it: on Windows its backslashes are "/"."""
    return text.replace("\\", "/") if WINDOWS else text


# ---- the cases -------------------------------------------------------------

def case_each_file_as_the_model_says():
    """Generated pages under every selection, converted by the real program,
    give the model's bytes; a second run changes nothing."""
    rng = random.Random(24)
    pages = {f"site/p{i:02d}.html": random_content(rng, rng.randrange(0, 60)) for i in range(60)}
    for selection in SELECTIONS:
        for name, content in pages.items():
            write(name, content)
        only, keep = texts_of(selection)
        r = run("-w", "-r", *selection, "site")
        expect(r.code == 0, (selection, r))
        for name, content in pages.items():
            expected, _ = select_model(content, only, keep)
            expect(read(name) == expected, (selection, name, content, read(name), expected))
        again = run("-w", "-r", "-l", *selection, "site")
        expect(again.code == 0 and again.out == b"", ("a second run changed files", selection, again))


def case_texts_from_files():
    """One TEXT a line, bytes exactly; an empty line, an empty file or one
    that cannot be read is a usage error, before any file is touched."""
    write("p.html", b"<script>eval(atob(1))</script><script>steal()</script><script>ok</script>")
    write("only.txt", b"eval(atob(\nsteal(")
    write("keep.txt", b"ok\n")
    r = run("--only-containing-from=only.txt", "--keep-containing-from", "keep.txt", "-w", "p.html")
    expect(r.code == 0 and read("p.html") == b"<script>ok</script>", (r, read("p.html")))
    write("p.html", b"<script>a</script>")
    for content, message in ((b"a\n\nb\n", b"only.txt: line 2 is empty"),
                             (b"", b"only.txt: holds no TEXT")):
        write("only.txt", content)
        r = run("--only-containing-from=only.txt", "-w", "p.html")
        expect(r.code == 2 and message in r.err and read("p.html") == b"<script>a</script>", r)
    r = run("--keep-containing-from=missing.txt", "-w", "p.html")
    expect(r.code == 2 and b"missing.txt: cannot be read" in r.err, r)
    # A folder: the C library's error (EACCES from Windows' open, EISDIR
    # from the read elsewhere), in its own words.
    os.mkdir("texts")
    r = run("--keep-containing-from=texts", "-w", "p.html")
    words = b"permission denied" if WINDOWS else b"is a directory"
    expect(r.code == 2 and b"texts: cannot be read: " + words + b"\n" in r.err, r)


def case_blocks_lines():
    """--blocks: PATH:LINE:COLUMN: N bytes: first bytes, kept ones marked
    when a selection is in use, before the file's own line."""
    write("p.html", b"<p>\n  <script>eval(atob('x'))</script>\n<script src=search.js></script>\n"
                    b"<script>\nvar a;\n</script>")
    r = run("--blocks", "-n", "p.html")
    expect(r.code == 0 and lines(r.out) == [
        "p.html:2:3: 32 bytes: <script>eval(atob('x'))</script>",
        "p.html:3:1: 31 bytes: <script src=search.js></script>",
        as_run_shows("p.html:4:1: 25 bytes: $'<script>\\nvar a;\\n</script>'"),
        "p.html: 3 blocks, 88 bytes would be removed",
        "1 would be converted, 0 unchanged, 0 skipped (dry run: nothing written)"], r)
    r = run("--blocks", "--only-containing=eval(", "p.html")
    expect(r.code == 0 and lines(r.out) == [
        "p.html:2:3: 32 bytes: <script>eval(atob('x'))</script>",
        "p.html:3:1: 31 bytes, kept: <script src=search.js></script>",
        as_run_shows("p.html:4:1: 25 bytes, kept: $'<script>\\nvar a;\\n</script>'"),
        "1 converted, 0 unchanged, 0 skipped"], r)
    # A long block is cut at a width, and says so.
    write("long.html", b"<script>" + b"a" * 500 + b"</script>")
    r = run("--blocks", "long.html")
    shown = lines(r.out)[0]
    expect(shown.startswith("long.html:1:1: 517 bytes: <script>aaaa") and shown.endswith("\u2026")
           and len(shown) < 100, shown)


def cut_spans(content, spans):
    cut = bytearray(len(content))
    for s in spans:
        for i in range(s["offset"], s["offset"] + s["length"]):
            cut[i] = 1
    return bytes(b for b, c in zip(content, cut) if not c)


def json_bytes(value):
    expect(len(value) == 1, value)
    if "text" in value:
        return value["text"].encode("utf-8")
    return base64.b64decode(value["bytes"], validate=True)


def case_json_spans_round_trip():
    """Cutting each file's listed spans from the original gives exactly the
    output; the first bytes and hash are the block's own; kept blocks are
    listed with a selection, in the output whole."""
    rng = random.Random(5)
    names = [b"a.html", "caf\u00e9.html".encode(), b"crlf.html", b"joined.html"]
    if not WINDOWS:
        names += [b"odd\n\xff.html"]
    contents = {n: random_content(rng, 80) for n in names}
    contents[b"crlf.html"] = b"<p>\r\n<script>\r\nx\r\n</script>\r\n<SCRIPT>site</SCRIPT>\r\n"
    contents[b"joined.html"] = b"ab<scr<script>eval(atob(1))</script>ipt>x</script>cd\xff<script>\xff</script>"
    for selection in SELECTIONS:
        only, keep = texts_of(selection)
        for n, c in contents.items():
            write(n, c)
        objects, r = run_json("--json", *selection, *names)
        expect(r.returncode == 0, r)
        for n, o in zip(names, objects):
            original = contents[n]
            expected, met = select_model(original, only, keep)
            output = read(os.fsdecode(b"~" + n))
            expect(output == expected, (selection, n, output, expected))
            expect(cut_spans(original, o["removed"]) == output, (selection, n, o))
            listed = sorted(o["removed"] + o.get("kept", []), key=lambda s: s["offset"])
            expect(("kept" in o) == bool(selection), o)
            expect(len(o["removed"]) == o["blocks"] == sum(1 for _, k in met if not k), o)
            if selection:
                expect(o["kept_blocks"] == len(o["kept"]) == sum(1 for _, k in met if k), o)
            own = {hashlib.sha256(b).hexdigest(): b for b, _ in met}
            for s in listed:
                expect(s["sha256"] in own, ("a hash of no block met", s))
                block = own[s["sha256"]]
                expect(s["size"] == len(block) and block.startswith(json_bytes(s["first"])), s)
                before = original[:s["offset"]]
                expect(s["line"] == before.count(b"\n") + 1, s)
                expect(s["column"] == len(before) - (before.rfind(b"\n") + 1) + 1, s)
                if s in o.get("kept", []):
                    expect(block in output, ("a kept block is not whole in the output", s))
        expect(objects[-1]["type"] == "summary" and ("kept_blocks" in objects[-1]) == bool(selection),
               objects[-1])


def case_filter_chooses_too():
    r = run("--keep-containing=site", "-", stdin=b"a<script>evil</script>b<script>site</script>c")
    expect(r.code == 0 and r.out == b"ab<script>site</script>c" and r.err == b"", r)
    r = run("-", stdin=b"a<script>evil</script>b<script>site</script>c")
    expect(r.code == 0 and r.out == b"abc", r)


def case_big_file_is_chosen_in_place_too():
    """A file large enough to be scanned through a mapping (4 MiB and more)
    is chosen from the same way, not stripped of every block."""
    chunk = b"<p>text</p>\n" * 2000
    content = b"".join(chunk + (b"<script>eval(atob(%d))</script>" % i if i % 2 else
                                b"<script>site %d</script>" % i) for i in range(200))
    expect(len(content) > 4 << 20, len(content))
    write("big.html", content)
    objects, r = run_json("--only-containing=eval(atob(", "--json", "big.html")
    expect(r.returncode == 0, r)
    expected, _ = select_model(content, [b"eval(atob("])
    expect(read("~big.html") == expected, "the big file lost other blocks than the chosen")
    o = objects[0]
    expect(o["blocks"] == 100 and cut_spans(content, o["removed"]) == expected, o["blocks"])


def case_interrupted_json_says_so():
    """Linux: a run ended by SIGINT ends its JSON with a summary that says
    it was interrupted and how many files found were not converted."""
    names = [f"d/p{i:04d}.html" for i in range(1500)]
    for n in names:
        write(n, b"<script>a</script>b" * 2000)
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        process = subprocess.Popen(PROGRAM + ["--json", "-r", "-j", "2", "d"], stdout=out, stderr=err)
        deadline = time.monotonic() + 60
        while read("d/~p0000.html") is None and time.monotonic() < deadline:
            time.sleep(0.01)
        process.send_signal(2)
        code = process.wait(300)
        out.seek(0)
        err.seek(0)
        printed, complained = out.read(), err.read()
    expect(code == -2, (code, complained))
    summary = json.loads(printed.split(b"\n")[-2])
    said = int(complained.split(b"interrupted; ")[1].split()[0])
    expect(summary["type"] == "summary" and summary["interrupted"] is True
           and summary["not_converted"] == said > 0, (summary, complained))


CASES = [
    case_each_file_as_the_model_says, case_texts_from_files, case_blocks_lines,
    case_json_spans_round_trip, case_filter_chooses_too,
] + ([] if WINDOWS else [case_big_file_is_chosen_in_place_too, case_interrupted_json_says_so])


if __name__ == "__main__":
    sys.exit(run_cases(CASES, "pagewash-cli-select-"))
