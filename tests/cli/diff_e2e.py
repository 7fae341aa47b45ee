"""End-to-end tests of pagewash-cli --diff: the diff of a generated tree
replayed by patch -p1 (and git apply) onto a copy of the tree gives exactly
the files a conversion writes; the diff on a terminal is coloured and
cannot act on it.

    diff_e2e.py PROGRAM [ARGS...]

PROGRAM is the Linux binary, or cmake/wine-run followed by pagewash-cli.exe.
Every case runs in a fresh folder of its own, with that folder as the
working directory, and prints one line; the exit code is 0 only when every
case passed. PAGEWASH_CLI_CASE=<name> runs one case.
"""

import os
import random
import shutil
import subprocess
import sys
from pathlib import Path

# Before the harness is imported: nothing is compiled into the source tree.
sys.dont_write_bytecode = True

from cli_harness import (PROGRAM, SCRIPTED, STRIPPED, TIMEOUT, WINDOWS, Skip,  # noqa: E402
                         expect, lines, read, run, run_cases, write)
from cli_e2e import run_on_ptys  # noqa: E402
import wine_messages  # noqa: E402

INJECTED = b'<script>eval(atob("ZG9jdW1lbnQud3JpdGUoMSk="))</script>'


def generated_tree(root):
    """Pages of every shape a line diff can trip on, under odd names."""
    rng = random.Random(2024)
    names = ["plain.html", "sp ace.html", "-dash.html", "q'uote.htm", "sub/deep/page.xhtml",
             "\u65e5\u672c \u00fc.html", "semi;colon.html", "tab\tname.html" if not WINDOWS
             else "tab name.html"]
    if not WINDOWS:
        names += ["new\nline.html", 'dq"uote.html', "back\\slash.html",
                  os.fsdecode(b"latin\xe9\xff.html"), "esc\x1b[2J.html"]
    pages = {}
    for i, name in enumerate(names):
        body = []
        for k in range(rng.randrange(1, 40)):
            line = rng.choice([b"<p>text %d</p>" % k, b"", b"  <div>", b"x<script>y</script>z",
                               b"<script src=a.js></script>", b"<SCRIPT>\n", b"</script>",
                               b"\tcode();", b"<scr", b"ipt>"])
            body.append(line)
        ending = [b"\n", b"\r\n"][i % 2]
        page = INJECTED + ending + ending.join(body)
        if i % 3 == 0:
            page += ending  # the others end without a line feed
        pages[name] = page
    # One line of 1 MB with a block in its middle and no line feed at all.
    pages["one-line.html"] = b"a" * 500000 + INJECTED + b"b" * 500000
    # Past the size from which a conversion maps its input: a diff reads it.
    pages["big.html"] = (b"<p>line</p>\n" * 1000 + INJECTED + b"\n") * 450
    # A page that loses everything, one that loses nothing, a block that
    # takes a line feed and joins two lines, a cut between CR and LF.
    pages["all-gone.html"] = INJECTED
    pages["nothing.html"] = b"<p>clean</p>\n"
    pages["joined.html"] = b"<p>a<script>\n</script>b</p>\nend\n"
    pages["cr-cut.html"] = b"line<script>x</script>\r<script></script>\nnext\r\n"
    for name, page in pages.items():
        write(f"{root}/{name}", page)
    return pages


def run_raw(*args):
    """The program's standard output byte for byte: the harness's run() turns
    every backslash of a Windows run into "/", which a diff's content and
    its escapes must keep."""
    command = PROGRAM + list(args)
    if not WINDOWS:
        return subprocess.run(command, capture_output=True, timeout=TIMEOUT)
    # Under Wine, as the harness's run(): a start that Wine ends before the
    # program says anything, and that Wine's error channel speaks of, is
    # run once more, and said so; a second such end stands.
    env = dict(os.environ, PAGEWASH_WINEDEBUG=wine_messages.CHANNELS)
    for attempt in (1, 2):
        completed = subprocess.run(command, capture_output=True, timeout=TIMEOUT, env=env)
        completed.stderr, wine = wine_messages.split(completed.stderr)
        if attempt == 2 or completed.returncode != 1 or completed.stdout or completed.stderr \
                or not wine:
            return completed
        shown = b"".join(wine[:5]).decode(errors="replace").rstrip()
        print(f"  note: Wine ended {args!r} with exit 1 before the program said anything; "
              f"run once more. Wine said:\n{shown}", flush=True)
    return completed


def tree_files(root):
    return {str(p.relative_to(root)): p.read_bytes() for p in sorted(Path(root).rglob("*"))
            if p.is_file()}


def case_diff_replays_through_patch():
    if shutil.which("patch") is None:
        raise Skip("no patch(1) here")
    generated_tree("site")
    shutil.copytree("site", "replayed/site")
    diff = run_raw("--diff", "-n", "-r", "site")
    expect(diff.returncode == 0 and diff.stdout.startswith(b"--- "), diff)
    expect(b"would be converted" in diff.stderr and b"would be converted" not in diff.stdout,
           diff)
    write("site.diff", diff.stdout)
    real = run_raw("--diff", "-w", "-r", "site")
    expect(real.returncode == 0 and real.stdout == diff.stdout,
           "a real run shows another diff than -n")
    patched = subprocess.run(["patch", "-p1", "--batch", "-i", "../site.diff"], cwd="replayed",
                             capture_output=True, timeout=TIMEOUT)
    expect(patched.returncode == 0, patched)
    converted, replayed = tree_files("site"), tree_files("replayed/site")
    expect(converted == replayed,
           [n for n in converted if converted[n] != replayed.get(n)][:5])
    expect(read("site/one-line.html") == b"a" * 500000 + b"b" * 500000, "the long line")
    expect(read("site/all-gone.html") == b"", "the emptied page")
    # git apply reads the same diff, from outside any repository.
    if shutil.which("git"):
        shutil.rmtree("replayed")
        generated_tree("replayed/site")
        applied = subprocess.run(["git", "apply", "-p1", "../site.diff"], cwd="replayed",
                                 capture_output=True, timeout=TIMEOUT)
        expect(applied.returncode == 0, applied)
        expect(tree_files("replayed/site") == converted, "git apply gave other files")


def case_diff_of_chosen_blocks():
    """With a choice of blocks, the diff holds the removed blocks' lines
    alone, and still replays to the converted files."""
    if shutil.which("patch") is None:
        raise Skip("no patch(1) here")
    generated_tree("site")
    write("site/search.html", b"<html>\n" + INJECTED + b"\n<script src=searchtools.js></script>\n" +
          b"".join(b"<p>%d</p>\n" % k for k in range(10)) + INJECTED + b"tail\n")
    shutil.copytree("site", "replayed/site")
    diff = run_raw("--diff", "-n", "-r", "--only-containing", "eval(atob", "site")
    expect(diff.returncode == 0, diff)
    removed = [line for line in diff.stdout.split(b"\n") if line.startswith(b"-") and
               not line.startswith(b"---")]
    expect(all(b"eval(atob" in line for line in removed), removed[:5])
    expect(b"searchtools.js" not in b"\n".join(removed), "a kept block shown as removed")
    write("site.diff", diff.stdout)
    real = run_raw("-w", "-r", "--only-containing", "eval(atob", "site")
    expect(real.returncode == 0, real)
    patched = subprocess.run(["patch", "-p1", "--batch", "-i", "../site.diff"], cwd="replayed",
                             capture_output=True, timeout=TIMEOUT)
    expect(patched.returncode == 0, patched)
    expect(tree_files("site") == tree_files("replayed/site"), "the replay differs")


def case_diff_beside_the_other_modes():
    write("a.html", b"<p>\n" + INJECTED + b"\n</p>\n")
    write("b.html", b"<p>clean</p>\n")
    hunk = b"@@ -1,3 +1,3 @@\n <p>\n-" + INJECTED + b"\n+\n </p>\n"
    expected = b"--- a/a.html\n+++ b/a.html\n" + hunk
    rows = [  # arguments, exit code, stderr lines
        (["--diff", "-n", "a.html", "b.html"], 0,
         ["a.html: 1 block, 55 bytes would be removed", "b.html: unchanged",
          "1 would be converted, 1 unchanged, 0 skipped (dry run: nothing written)"]),
        (["--diff", "--check", "a.html", "b.html"], 1,
         ["1 would be converted, 1 unchanged, 0 skipped (dry run: nothing written)"]),
        (["--diff", "-n", "-v", "a.html", "gone.html"], 1,
         ["a.html: 1 block, 55 bytes would be removed",
          "pagewash-cli: gone.html: skipped: no such file",
          "1 would be converted, 0 unchanged, 1 skipped (dry run: nothing written)"]),
    ]
    for args, code, err in rows:
        r = run(*args)
        expect(r.code == code and r.out == expected and lines(r.err) == err, (args, r))
    expect(read("a.html").startswith(b"<p>\n<script>") and read("~a.html") is None,
           "a dry run wrote")
    # A real run without -w writes the "~" file and shows the same change.
    r = run("--diff", "a.html", "b.html")
    expect(r.code == 0 and r.out == expected and read("~a.html") == b"<p>\n\n</p>\n", r)


def case_diff_on_a_terminal():
    """Linux: colours as git's, NO_COLOR honoured, and no byte of a page
    acts on the terminal: a control, or a carriage return that would hide
    what stands before it on the line."""
    if WINDOWS:
        raise Skip("no pseudo-terminals under Wine")
    write("p.html", b"shown\r<script>\x1b]0;owned\x07</script>\x1b[2J\r\n")
    code, out, err = run_on_ptys(["--diff", "-n", "p.html"])
    # A terminal shows each line feed as CR LF.
    shown = out.replace(b"\r\n", b"\n")
    expect(code == 0, (code, out, err))
    expect(shown == b"\x1b[1m--- a/p.html\x1b[m\n\x1b[1m+++ b/p.html\x1b[m\n"
                    b"\x1b[36m@@ -1 +1 @@\x1b[m\n"
                    b"\x1b[31m-shown\\x0d<script>\\x1b]0;owned\\x07</script>\\x1b[2J\r\x1b[m\n"
                    b"\x1b[32m+shown\\x0d\\x1b[2J\r\x1b[m\n", shown)
    environment = dict(os.environ, NO_COLOR="1")
    terminal = os.openpty()
    process = subprocess.run(PROGRAM + ["--diff", "-n", "p.html"], stdout=terminal[1],
                             stderr=subprocess.DEVNULL, env=environment, timeout=TIMEOUT)
    os.close(terminal[1])
    plain = os.read(terminal[0], 65536).replace(b"\r\n", b"\n")
    os.close(terminal[0])
    expect(process.returncode == 0 and b"\x1b[3" not in plain and b"\x1b[1m" not in plain and
           b"-shown\\x0d<script>" in plain, plain)
    # To a pipe the bytes go as they are, for patch.
    r = run_raw("--diff", "-n", "p.html")
    expect(r.stdout.endswith(b"-shown\r<script>\x1b]0;owned\x07</script>\x1b[2J\r\n"
                          b"+shown\r\x1b[2J\r\n"), r)


CASES = [case_diff_replays_through_patch, case_diff_of_chosen_blocks,
         case_diff_beside_the_other_modes,
         case_diff_on_a_terminal]


if __name__ == "__main__":
    sys.exit(run_cases(CASES, "pagewash-cli-diff-"))
