"""Prints the benchmark ratios as a Markdown table from Google Benchmark JSON.

With repetitions, each ratio is given from the fastest run of each side (the
least disturbed by the rest of the machine) and from the medians."""
import json
import statistics
import sys


def load(paths):
    runs = {}
    for path in paths:
        with open(path) as f:
            for b in json.load(f)["benchmarks"]:
                if b.get("run_type", "iteration") != "iteration" or "error_occurred" in b:
                    continue
                name = "/".join(part for part in b["name"].split("/")
                                if part != "real_time" and not part.startswith(("iterations:", "repeats:")))
                runs.setdefault(name, []).append(b)
    return runs


def main():
    runs = load(sys.argv[1:])
    times = lambda name: [b["real_time"] for b in runs[name]]
    rows = []

    def ratio(what, name, baseline, goal):
        if name in runs and baseline in runs:
            rows.append((what, min(times(name)) / min(times(baseline)),
                         statistics.median(times(name)) / statistics.median(times(baseline)), goal))

    ratio("StripScriptBlocks / memcpy, 256 MiB of HTML", "BM_StripScriptBlocks", "BM_Memcpy", "at most 1.5")
    ratio("StripScriptBlocks / memchr, 256 MiB of HTML", "BM_StripScriptBlocks", "BM_Memchr", "(reading alone)")
    for kernel in ("scalar", "sse2", "avx2"):
        ratio(kernel + " kernel / memcpy", "BM_StripKernel/" + kernel, "BM_Memcpy", "")
    sizes = sorted(int(n.split("/")[1]) for n in runs if n.startswith("BM_StripBlocksOnly/"))
    for small, large in zip(sizes, sizes[1:]):
        ratio(f"blocks only, {large} MiB / {small} MiB", f"BM_StripBlocksOnly/{large}",
              f"BM_StripBlocksOnly/{small}", "at most 2.3")
    ratio("ConvertFile / copy with fsync, 256 MiB", "BM_ConvertFile", "BM_CopyWithFsync", "at most 1.3")
    ratio("pagewash-cli -r -j 1 / -j cores, 5,000 pages of 20 KB", "BM_CliRecursive/1",
          "BM_CliRecursive/0", "at least 4")
    ratio("ProcessDroppedFiles / pagewash-cli -r -j cores, same pages", "BM_WindowIntake",
          "BM_CliRecursive/0", "")

    print("| measure | fastest runs | medians | goal |")
    print("|---|---|---|---|")
    for what, fastest, median, goal in rows:
        print(f"| {what} | {fastest:.2f} | {median:.2f} | {goal} |")
    peak = runs.get("BM_ConvertFilePeakMemory")
    if peak:
        over = max(b["over_file_mib"] for b in peak)
        print(f"| ConvertFile peak memory over the file's size | {over:.1f} MiB | | at most 8 MiB |")


if __name__ == "__main__":
    main()
