#!/usr/bin/env python3
"""pagewash-cli over whole trees against itself and against perl, in rounds
whose order is drawn at random, as ratios of the same round's times (median
and range): -w on 50,000 pages of about 22 KB in 200 folders with 15 jobs
and with one, against `find | xargs -P 15 perl -0777 -pi`, and a dry run
over 100,000 small files with the default jobs and with one. Each -w run
starts from a fresh copy of the tree. A CPU-bound loop run once and 15
times at once tells what a -j 15 / -j 1 ratio the machine allowed in that
round. Nothing passes or fails on a time.

  tree_ratios.py PAGEWASH_CLI [--base OTHER_CLI] [--rounds N] [--folder DIR]

DIR (default /dev/shm/pagewash-trees) holds the trees; they are made on the
first run and kept. --base adds the same runs of another build.
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import time

WORDS = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor".split()
PERL = ("find work -name '*.html' -print0 | "
        "xargs -0 -P 15 -n 500 perl -0777 -pi -e 's/<script.*?<\\/script>//gis'")


def page(draw, n, size):
    parts = ["<!DOCTYPE html><html><head><title>p%d</title>" % n]
    total = 0
    while total < size:
        if draw.random() < 0.3:
            s = ("<SCRIPT type='text/javascript'>var x=%d; function f(){return x*2;}</script>"
                 % draw.randint(0, 1 << 30))
        else:
            s = "<p>" + " ".join(draw.choice(WORDS) for _ in range(40)) + "</p>\n"
        parts.append(s)
        total += len(s)
    parts.append("</body></html>\n")
    return "".join(parts)


def make_tree(root, files, folders, size):
    if os.path.isdir(root):
        return
    draw = random.Random(7)
    per = files // folders
    for d in range(folders):
        folder = os.path.join(root + ".part", "d%03d" % d)
        os.makedirs(folder)
        for f in range(per):
            with open(os.path.join(folder, "p%05d.html" % f), "w") as out:
                out.write(page(draw, d * per + f, size))
    os.rename(root + ".part", root)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("cli")
    parser.add_argument("--base")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--folder", default="/dev/shm/pagewash-trees")
    args = parser.parse_args()
    w = args.folder
    make_tree(os.path.join(w, "pristine"), 50000, 200, 22000)
    make_tree(os.path.join(w, "small"), 100000, 1000, 200)

    builds = {"new": os.path.abspath(args.cli)}
    if args.base:
        builds["base"] = os.path.abspath(args.base)
    variants = {"perl xargs -P15": (True, PERL),
                "burn x1": (False, "perl -e 'for(1..4e7){}'"),
                "burn x15": (False, "for i in $(seq 15); do perl -e 'for(1..4e7){}' & done; wait")}
    for name, cli in builds.items():
        variants[f"{name} -w -j15"] = (True, [cli, "-r", "-q", "-w", "-j", "15", "work"])
        variants[f"{name} -w -j1"] = (True, [cli, "-r", "-q", "-w", "-j", "1", "work"])
        variants[f"{name} dry default"] = (False, [cli, "-r", "-q", "-n", "small"])
        variants[f"{name} dry -j1"] = (False, [cli, "-r", "-q", "-n", "-j", "1", "small"])

    times = {k: [] for k in variants}
    for n in range(args.rounds):
        order = list(variants)
        random.shuffle(order)
        for k in order:
            fresh, command = variants[k]
            if fresh:
                shutil.rmtree(os.path.join(w, "work"), ignore_errors=True)
                subprocess.run(["cp", "-a", os.path.join(w, "pristine"), os.path.join(w, "work")],
                               check=True)
            start = time.monotonic()
            subprocess.run(command, shell=isinstance(command, str), cwd=w,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            times[k].append(time.monotonic() - start)
        print(f"round {n}: load {os.getloadavg()[0]:.1f}", flush=True)
    shutil.rmtree(os.path.join(w, "work"), ignore_errors=True)

    def ratio(a, b):
        rs = sorted(x / y for x, y in zip(times[a], times[b]))
        return f"{statistics.median(rs):.3f} [{rs[0]:.3f}-{rs[-1]:.3f}]"

    allowed = [x / y / 15 for x, y in zip(times["burn x15"], times["burn x1"])]
    print("the -j 15 / -j 1 the machine allowed (15 loops / one / 15):",
          ratio("burn x15", "burn x1"), "/ 15 =",
          f"{statistics.median(allowed):.3f} [{min(allowed):.3f}-{max(allowed):.3f}]")
    for name in builds:
        for a, b in ((f"{name} -w -j15", f"{name} -w -j1"),
                     (f"{name} -w -j15", "perl xargs -P15"),
                     (f"{name} dry default", f"{name} dry -j1")):
            print(f"{a} / {b}: {ratio(a, b)}")
    if "base" in builds:
        print("new -w -j15 / base -w -j15:", ratio("new -w -j15", "base -w -j15"))


if __name__ == "__main__":
    main()
