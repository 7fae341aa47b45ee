"""End-to-end tests of pagewash-cli's backups (-w --backup, --backup-dir):
the backup is the original file itself (same inode, bytes, times, mode,
ACL and extended attributes; a copy keeping them on another file system),
what stands at a backup name, backups are never inputs, and a kill at any
moment never leaves new content without its backup.

    backup_e2e.py PROGRAM [ARGS...]

On Windows only the refusal of the options is tried. The kill case is
seeded: PAGEWASH_TEST_SEED=<n> repeats a run, whose seed it prints.
"""

import os
import random
import re
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

sys.dont_write_bytecode = True

from cli_harness import (PROGRAM, SCRIPTED, STRIPPED, WINDOWS, Skip, as_user, expect,  # noqa: E402
                         lines, no_temporary_files, read, run, run_cases, write)

OTHER_UID = 62211
AS_OTHER = as_user(OTHER_UID)


def as_other(*args):
    """PROGRAM with `args` as the other user; None where that cannot be."""
    if os.geteuid() != 0 or shutil.which("setpriv") is None:
        return None
    command = AS_OTHER + PROGRAM + list(args)
    return subprocess.run(command, capture_output=True, timeout=300)


def facts(path):
    """What a backup must keep of its original: identity, bytes, mode,
    owner, times, ACL and the user's extended attributes."""
    st = os.lstat(path)
    try:
        acl = os.getxattr(path, "system.posix_acl_access", follow_symlinks=False)
    except OSError:
        acl = None
    try:
        user_attributes = {n: os.getxattr(path, n) for n in os.listxattr(path)
                           if n.startswith("user.")}
    except OSError:
        user_attributes = {}
    return {"bytes": read(path), "mode": st.st_mode, "owner": (st.st_uid, st.st_gid),
            "modified": st.st_mtime_ns, "acl": acl,
            "attributes": user_attributes, "inode": (st.st_dev, st.st_ino)}


def decorated(path):
    """A page with a script, old times, an ACL entry and an extended
    attribute, where the file system keeps them."""
    write(path, SCRIPTED)
    os.chmod(path, 0o640)
    try:
        os.setxattr(path, "user.origin", b"upload")
    except OSError:
        pass
    if shutil.which("setfacl"):
        subprocess.run(["setfacl", "-m", "u:nobody:r", str(path)], check=True)
    os.utime(path, ns=(1_500_000_000_123_456_789, 1_400_000_000_987_654_321))
    return facts(path)


def expect_kept(original, backup, same_inode):
    # The conversion's own read of the original may move its access time.
    now = facts(backup)
    for key in ("bytes", "mode", "owner", "modified", "acl", "attributes"):
        expect(now[key] == original[key], f"{backup}: {key} {now[key]!r} != {original[key]!r}")
    expect((now["inode"] == original["inode"]) == same_inode,
           f"{backup}: inode {now['inode']} vs {original['inode']}, same expected: {same_inode}")


def case_windows_refuses_backups():
    if not WINDOWS:
        raise Skip("the Linux build makes backups")
    write("a.html", SCRIPTED)
    for option in ("--backup", "--backup-dir=b"):
        r = run("-w", option, "a.html")
        expect(r.code == 2 and b"not available on Windows" in r.err, r)
    expect(read("a.html") == SCRIPTED, "the file was written")


def case_backup_beside_is_the_original():
    """Same inode, bytes, times, mode, ACL and attributes; the default
    suffix and a chosen one; nothing for a file with nothing to remove."""
    for options, suffix in ((["--backup"], ".orig"), (["--backup=.bak"], ".bak")):
        original = decorated("site/page.html")
        write("site/clean.html", b"no scripts")
        r = run("-w", "-r", *options, "site")
        expect(r.code == 0, r)
        expect(read("site/page.html") == STRIPPED, "not converted")
        expect_kept(original, f"site/page.html{suffix}", same_inode=True)
        expect(not os.path.exists(f"site/clean.html{suffix}"), "a backup of an unchanged file")
        shutil.rmtree("site")
    no_temporary_files()


def case_backup_dir_keeps_paths_below_the_root():
    original = decorated("site/a/b/page.html")
    write("site/top.html", SCRIPTED)
    write("named.html", SCRIPTED)
    r = run("-w", "-r", "--backup-dir=site/.keep", "-H", "site", "named.html")
    expect(r.code == 0, r)
    expect_kept(original, "site/.keep/a/b/page.html", same_inode=True)
    expect(read("site/.keep/top.html") == SCRIPTED, "top.html's backup")
    # A named file keeps its path as given below the folder.
    expect(read("site/.keep/named.html") == SCRIPTED, "named.html's backup")
    for folder in ("site/.keep", "site/.keep/a", "site/.keep/a/b"):
        expect(os.stat(folder).st_mode & 0o777 == 0o700, f"{folder} not made 0700")
    # The walk passed over the backup folder: its files are the old pages.
    r = run("-w", "-r", "-v", "--backup-dir=site/.keep", "-H", "site")
    expect(r.code == 0 and b"site/.keep: passed over: the backup folder" in r.out, r)
    expect(read("site/.keep/top.html") == SCRIPTED, "a backup was converted")
    # A folder that cannot be had fails the run before anything is done,
    # the dry run too.
    write("afile", b"x")
    for folder, reason in (("afile", b"not a folder"), ("nowhere/keep", b"no such file")):
        for dry in ([], ["-n"]):
            r = run("-w", *dry, f"--backup-dir={folder}", "named.html")
            expect(r.code == 2 and reason in r.err, f"{folder} {dry}: {r}")
    r = run("-w", "-n", "--backup-dir=new", "named.html")
    expect(r.code == 0 and not os.path.exists("new"), f"a dry run made its folder: {r}")
    # A suffix given too is added under the folder.
    write("s.html", SCRIPTED)
    r = run("-w", "--backup-dir=k", "--backup=.b", "s.html")
    expect(r.code == 0 and read("k/s.html.b") == SCRIPTED, r)


def case_backups_are_never_inputs():
    write("site/p.html", SCRIPTED)
    write("site/q.html", SCRIPTED)
    r = run("-w", "-r", "--backup=.old.html", "site")
    expect(r.code == 0 and read("site/p.html.old.html") == SCRIPTED, r)
    # Its names match *.html: passed over, in a walk and in a list alike.
    write("site/p.html", SCRIPTED)
    r = run("-w", "-r", "-v", "--backup=.old.html", "site")
    expect(b"site/p.html.old.html: passed over: a backup" in r.out, r)
    r = run("-w", "-v", "-0", "--backup=.old.html", "--files-from=-", stdin=b"site/q.html.old.html\0")
    expect(b"passed over: a backup" in r.out, r)
    expect(read("site/p.html.old.html") == SCRIPTED and read("site/q.html.old.html") == SCRIPTED,
           "a backup was converted")


def case_what_stands_at_the_backup_name():
    """A regular file of the user is replaced; a link, a folder, another
    user's file skip the file with the reason, and leave everything."""
    rows = [
        ("mine", lambda n: write(n, b"older backup"), 0, None),
        ("link", lambda n: os.symlink("/etc/hostname", n), 1, b"a link stands at its backup name"),
        ("folder", lambda n: os.mkdir(n), 1, b"a folder or other non-file stands"),
        ("fifo", lambda n: os.mkfifo(n), 1, b"a folder or other non-file stands"),
    ]
    if os.geteuid() == 0:
        def others(n):
            write(n, b"not yours")
            os.chown(n, OTHER_UID, OTHER_UID)
        rows.append(("others", others, 1, b"another user's file stands at its backup name"))
    for label, make, code, reason in rows:
        write(f"{label}.html", SCRIPTED)
        make(f"{label}.html.orig")
        before = os.lstat(f"{label}.html.orig")
        for dry in ([], ["-n"]):
            r = run("-w", "--backup", *dry, f"{label}.html")
            expect(r.code == code, f"{label} {dry}: {r}")
            if reason:
                expect(reason in r.err, f"{label} {dry}: {r}")
                expect(read(f"{label}.html") == SCRIPTED, f"{label}: converted")
                now = os.lstat(f"{label}.html.orig")
                expect((now.st_ino, now.st_mode) == (before.st_ino, before.st_mode),
                       f"{label}: the backup name was touched")
        if not reason:
            expect(read("mine.html") == STRIPPED and read("mine.html.orig") == SCRIPTED, label)
    expect(read("/etc/hostname") is not None, "the link's end")


def case_other_user_cannot_have_root_files_replaced():
    """As another user in a folder of their own: a file of root at the
    backup name stays, though the folder would let them remove it, and a
    link they plant at a backup name root then writes is not followed."""
    if as_other("--version") is None:
        raise Skip("needs root and setpriv")
    os.chmod(".", 0o755)
    os.mkdir("home")
    os.chown("home", OTHER_UID, OTHER_UID)
    write("home/p.html", SCRIPTED)
    os.chown("home/p.html", OTHER_UID, OTHER_UID)
    write("home/p.html.orig", b"root's")
    r = as_other("-w", "--backup", "home/p.html")
    expect(r.returncode == 1 and b"another user's file" in r.stderr, r)
    expect(read("home/p.html.orig") == b"root's" and read("home/p.html") == SCRIPTED, "replaced")
    # Their own old backup is theirs to have replaced.
    os.unlink("home/p.html.orig")
    write("home/p.html.orig", b"older")
    os.chown("home/p.html.orig", OTHER_UID, OTHER_UID)
    r = as_other("-w", "--backup", "home/p.html")
    expect(r.returncode == 0 and read("home/p.html.orig") == SCRIPTED, r)
    # Root converting their page: a link they made at the backup name.
    write("home/q.html", SCRIPTED)
    os.chown("home/q.html", OTHER_UID, OTHER_UID)
    write("victim", b"root's own")
    subprocess.run(AS_OTHER + ["ln", "-s", os.path.abspath("victim"), "home/q.html.orig"],
                   check=True)
    r = run("-w", "--backup", "home/q.html")
    expect(r.code == 1 and b"a link stands at its backup name" in r.err, r)
    expect(read("victim") == b"root's own" and read("home/q.html") == SCRIPTED, "followed")


def case_planted_link_at_the_backup_folder_is_not_followed():
    """In a shared sticky folder another user makes the backup folder's name
    a link to a folder of root's: the run refuses the folder, and nothing
    there is made or replaced."""
    if as_other("--version") is None:
        raise Skip("needs root and setpriv")
    os.chmod(".", 0o755)
    os.mkdir("shared")
    os.chmod("shared", 0o1777)
    os.mkdir("roots")
    write("roots/page.html", b"root's own")
    subprocess.run(AS_OTHER + ["ln", "-s", os.path.abspath("roots"), "shared/keep"], check=True)
    write("site/page.html", SCRIPTED)
    for dry in ([], ["-n"]):
        r = run("-w", "-r", *dry, "--backup-dir=shared/keep", "site")
        expect(r.code == 2 and b"a link that is not followed" in r.err, r)
    expect(read("roots/page.html") == b"root's own" and read("site/page.html") == SCRIPTED,
           "the link was followed")


def case_two_files_one_backup_name():
    """The same path below two walk roots: the first in input order keeps
    its backup there, the second is skipped and keeps its old content."""
    write("one/index.html", SCRIPTED)
    write("two/index.html", SCRIPTED + b"2")
    r = run("-w", "-r", "--backup-dir=keep", "one", "two")
    expect(r.code == 1 and b"two/index.html: skipped: another file of this run" in r.err, r)
    expect(read("keep/index.html") == SCRIPTED and read("two/index.html") == SCRIPTED + b"2", r)
    write("x.html", SCRIPTED)
    os.mkdir("sub")
    r = run("-w", "--backup-dir=keep", "sub/../x.html")
    expect(r.code == 1 and b"outside the backup folder" in r.err, r)
    # A backup folder that holds the file, without a suffix: its backup
    # would be the file's own name.
    r = run("-w", "--backup-dir=.", "x.html")
    expect(r.code == 1 and b"its backup could not be made" in r.err, r)
    expect(read("x.html") == SCRIPTED, "x.html rewritten without a backup")


def mount_tmpfs(folder):
    os.mkdir(folder)
    if os.geteuid() != 0 or shutil.which("mount") is None:
        return False
    return subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64m", "none", folder],
                          capture_output=True).returncode == 0


def case_backup_dir_on_another_file_system():
    """A copy there keeps bytes, times, mode, owner, ACL and attributes,
    and is a whole file before the page is rewritten."""
    if not mount_tmpfs("other"):
        raise Skip("mounting a tmpfs is not permitted here")
    try:
        original = decorated("site/page.html")
        if os.geteuid() == 0:
            os.chown("site/page.html", OTHER_UID, OTHER_UID)
            original = facts("site/page.html")
        r = run("-w", "-r", "--backup-dir=other/keep", "site")
        expect(r.code == 0, r)
        expect(read("site/page.html") == STRIPPED, "not converted")
        expect_kept(original, "other/keep/page.html", same_inode=False)
        no_temporary_files("other")
    finally:
        subprocess.run(["umount", "other"], check=True)


TRACED_CALLS = "trace=linkat,renameat,renameat2,fsync,fdatasync,io_uring_enter,openat"
CALL = re.compile(r'^\d+\s+(\w+)\((.*)\) = (-?\d+)')
FOLDER_ARG = re.compile(r'\d+<([^>]*)>')


def traced_order(args):
    """The calls of a traced run that matter to a backup's durability, as
    (call, arguments, paths of the descriptors in them)."""
    # A sanitizer's leak check cannot run under ptrace.
    asan = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"]))
    subprocess.run(["strace", "-f", "-y", "-qq", "-e", TRACED_CALLS, "-o", "trace.txt"]
                   + PROGRAM + list(args), check=True, capture_output=True, timeout=300,
                   env=dict(os.environ, ASAN_OPTIONS=asan))
    calls = []
    for line in Path("trace.txt").read_text().splitlines():
        m = CALL.match(line)
        if m and m.group(3) != "-1":
            calls.append((m.group(1), m.group(2), FOLDER_ARG.findall(m.group(2))))
    return calls


def case_backup_name_is_flushed_before_the_page_is_replaced():
    """Under strace: each backup's name (a link of the original, or a copy
    flushed before it is named) and then its folder reach the disk before
    the new content is renamed onto the page."""
    if shutil.which("strace") is None:
        raise Skip("needs strace")
    other = mount_tmpfs("other")
    try:
        layouts = [(["--backup"], "site"), (["--backup-dir=keep"], "keep/sub")]
        if other:
            layouts.append((["--backup-dir=other/keep"], "other/keep/sub"))
        for options, backup_folder in layouts:
            pages = [f"site/sub/p{i}.html" for i in range(3)]
            for page in pages:
                write(page, SCRIPTED)
            calls = traced_order(["-w", "-r", "-j", "1", *options, "site"])
            backup_folder = os.path.abspath(backup_folder if options != ["--backup"] else "site/sub")
            for page in pages:
                name = os.path.basename(page)
                backup_name = name + (".orig" if options == ["--backup"] else "")
                named = [i for i, (call, text, paths) in enumerate(calls)
                         if (call == "linkat" or call.startswith("renameat")) and
                         paths[-1:] == [backup_folder] and f'"{backup_name}"' in text]
                flushed = [i for i, (call, text, paths) in enumerate(calls)
                           if (call in ("fsync", "fdatasync") and paths == [backup_folder])
                           or call == "io_uring_enter"]
                placed = [i for i, (call, text, paths) in enumerate(calls)
                          if call.startswith("renameat") and
                          re.search(f'"{re.escape(name)}"(, [A-Z_|]+)?$', text) and
                          paths[-1:] == [os.path.abspath("site/sub")]]
                expect(named and placed, f"{options} {page}: named {named}, placed {placed}")
                expect(any(named[0] < f < placed[0] for f in flushed),
                       f"{options} {page}: no flush of {backup_folder} between the backup's "
                       f"naming ({named[0]}) and the page's rename ({placed[0]})")
                if other and options[0].startswith("--backup-dir=other"):
                    copies = [i for i, (call, text, paths) in enumerate(calls)
                              if call in ("fsync", "fdatasync") and paths and
                              paths[0].startswith(backup_folder + "/#")]
                    expect(any(c < named[0] for c in copies),
                           f"{page}: the copy was not flushed before it was named")
                expect(read(page) == STRIPPED, f"{options} {page} not converted")
            shutil.rmtree("site")
    finally:
        if other:
            subprocess.run(["umount", "other"], check=True)


def make_tree(count, seed_bytes):
    """Pages of a few sizes, each with its own content, and what each holds."""
    old = {}
    for i in range(count):
        body = seed_bytes[i % len(seed_bytes)] * (1 + (i * 37) % 3000)
        content = b"<p>%d</p><script>evil(%d)</script>" % (i, i) + body
        name = f"tree/d{i % 7}/p{i:04d}.html"
        write(name, content)
        old[name] = content
    return old


def check_after_kill(old, backup_of):
    """Each page: its old content, or its new one with the backup holding
    the old; never new content without a backup of the old."""
    converted = 0
    for name, content in old.items():
        now = read(name)
        backup = read(backup_of(name))
        if now == content:
            expect(backup in (None, content), f"{name}: old content, backup {backup!r:.60}")
        else:
            stripped = content.replace(b"<script>evil(%d)</script>" % int(name[-9:-5]), b"")
            expect(now == stripped, f"{name}: neither old nor new: {now!r:.60}")
            expect(backup == content, f"{name}: new content, backup {backup!r:.60}")
            converted += 1
    return converted


def case_kill_at_random_moments_never_leaves_new_content_without_backup():
    if WINDOWS:
        raise Skip("no backups on Windows")
    seed = int(os.environ.get("PAGEWASH_TEST_SEED", random.SystemRandom().randrange(1 << 32)))
    print(f"  seed {seed} (PAGEWASH_TEST_SEED={seed} repeats it)", flush=True)
    chance = random.Random(seed)
    layouts = [
        (["--backup"], lambda n: n + ".orig"),
        (["--backup-dir=keep"], lambda n: "keep/" + n[len("tree/"):]),
    ]
    # Copies on another file system, where one can be mounted here.
    other = mount_tmpfs("other")
    if other:
        layouts.append((["--backup-dir=other/keep"], lambda n: "other/keep/" + n[len("tree/"):]))
    try:
        kill_rounds(chance, seed, layouts)
    finally:
        if other:
            subprocess.run(["umount", "other"], check=True)


def kill_rounds(chance, seed, layouts):
    count = 400
    # How long a whole run takes here, so that kills fall all over it.
    old = make_tree(count, [b"a", b"b\n", b"c\r\n"])
    start = time.monotonic()
    r = run("-w", "-r", "--backup", "tree")
    expect(r.code == 0, r)
    whole = max(time.monotonic() - start, 0.05)
    shutil.rmtree("tree")
    rounds = int(os.environ.get("PAGEWASH_TEST_KILLS", "24"))
    stopped_midway = 0
    for round_number in range(rounds):
        options, backup_of = layouts[round_number % len(layouts)]
        shutil.rmtree("keep", ignore_errors=True)
        shutil.rmtree("other/keep", ignore_errors=True)
        old = make_tree(count, [b"a", b"b\n", b"c\r\n"])
        delay = chance.uniform(0, whole)
        jobs = chance.choice(["1", "3", "8"])
        process = subprocess.Popen(PROGRAM + ["-w", "-r", "-q", "-j", jobs, *options, "tree"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(delay)
        process.send_signal(signal.SIGKILL)
        process.wait()
        converted = check_after_kill(old, backup_of)
        if 0 < converted < count:
            stopped_midway += 1
        # The next run finishes the work from whatever the kill left.
        r = run("-w", "-r", *options, "tree")
        expect(r.code == 0, f"round {round_number} (seed {seed}): {r}")
        expect(check_after_kill(old, backup_of) == count, f"round {round_number}: not all converted")
        no_temporary_files()
        shutil.rmtree("tree")
    print(f"  {stopped_midway} of {rounds} kills fell in the middle of the run", flush=True)


if __name__ == "__main__":
    sys.exit(run_cases([
        case_windows_refuses_backups,
        case_backup_beside_is_the_original,
        case_backup_dir_keeps_paths_below_the_root,
        case_backups_are_never_inputs,
        case_what_stands_at_the_backup_name,
        case_other_user_cannot_have_root_files_replaced,
        case_planted_link_at_the_backup_folder_is_not_followed,
        case_two_files_one_backup_name,
        case_backup_dir_on_another_file_system,
        case_backup_name_is_flushed_before_the_page_is_replaced,
        case_kill_at_random_moments_never_leaves_new_content_without_backup,
    ] if not WINDOWS else [case_windows_refuses_backups], "pagewash-backup-"))
