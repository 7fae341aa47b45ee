"""Prints the benchmark ratios as a Markdown table from Google Benchmark JSON."""
import json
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
                # With repetitions, the fastest run is the one least disturbed.
                if name not in runs or b["real_time"] < runs[name]["real_time"]:
                    runs[name] = b
    return runs


def main():
    runs = load(sys.argv[1:])
    t = lambda name: runs[name]["real_time"]
    rows = []
    if "BM_StripScriptBlocks" in runs:
        rows.append(("StripScriptBlocks / memcpy, 256 MiB of HTML", t("BM_StripScriptBlocks") / t("BM_Memcpy"), "at most 1.5"))
        rows.append(("StripScriptBlocks / memchr, 256 MiB of HTML", t("BM_StripScriptBlocks") / t("BM_Memchr"), "(reading alone)"))
        for kernel in ("scalar", "sse2", "avx2"):
            name = "BM_StripKernel/" + kernel
            if name in runs:
                rows.append((kernel + " kernel / memcpy", t(name) / t("BM_Memcpy"), ""))
    sizes = sorted(int(n.split("/")[1]) for n in runs if n.startswith("BM_StripBlocksOnly/"))
    for small, large in zip(sizes, sizes[1:]):
        rows.append((f"blocks only, {large} MiB / {small} MiB", t(f"BM_StripBlocksOnly/{large}") / t(f"BM_StripBlocksOnly/{small}"), "at most 2.3"))
    if "BM_ConvertFile" in runs:
        rows.append(("ConvertFile / copy with fsync, 256 MiB", t("BM_ConvertFile") / t("BM_CopyWithFsync"), "at most 1.3"))
    peak = runs.get("BM_ConvertFilePeakMemory")
    print("| measure | ratio | goal |")
    print("|---|---|---|")
    for what, ratio, goal in rows:
        print(f"| {what} | {ratio:.2f} | {goal} |")
    if peak:
        print(f"| ConvertFile peak memory over the file's size | {peak['over_file_mib']:.1f} MiB | at most 8 MiB |")


if __name__ == "__main__":
    main()
