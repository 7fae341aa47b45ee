"""What a user might write instead of pagewash-cli -w: every .html file under
the folders given, its script blocks cut out with Python's re, written back
over the file (truncated, no flush). One process, or a pool of as many
processes as there are cores with --all-cores.

  strip_re.py [--all-cores] FOLDER...
"""
import multiprocessing
import os
import re
import sys

BLOCK = re.compile(rb"<script.*?</script>", re.IGNORECASE | re.DOTALL)


def strip(path):
    with open(path, "rb") as f:
        content = f.read()
    stripped = BLOCK.sub(b"", content)
    with open(path, "wb") as f:
        f.write(stripped)


def pages(folders):
    for folder in folders:
        for root, _, names in os.walk(folder):
            for name in names:
                if name.endswith(".html"):
                    yield os.path.join(root, name)


def main():
    args = sys.argv[1:]
    all_cores = "--all-cores" in args
    folders = [a for a in args if a != "--all-cores"]
    if all_cores:
        with multiprocessing.Pool(os.cpu_count()) as pool:
            for _ in pool.imap_unordered(strip, pages(folders), chunksize=64):
                pass
    else:
        for path in pages(folders):
            strip(path)


if __name__ == "__main__":
    main()
