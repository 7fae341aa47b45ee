"""Prints the benchmark ratios as a Markdown table from Google Benchmark JSON.

Every ratio divides the median time of a case by the median time of its
baseline in the same run (the repetitions are interleaved at random), with
the ratio of the fastest runs beside it. Usage:
  ratios.py <non-temporal threshold in bytes> <json>...
"""
import json
import statistics
import sys

SIZE = 256 << 20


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
    threshold = int(sys.argv[1], 0)
    runs = load(sys.argv[2:])
    median = lambda name: statistics.median(b["real_time"] for b in runs[name])
    fastest = lambda name: min(b["real_time"] for b in runs[name])
    stores = "non-temporal" if SIZE > threshold else "ordinary"

    def cell(name, baseline, pick=median):
        if name not in runs or baseline not in runs:
            return "n/a"
        return f"{pick(name) / pick(baseline):.2f}"

    print(f"glibc non-temporal threshold: {threshold:#x} ({threshold / (1 << 20):.0f} MiB); "
          f"memcpy of {SIZE >> 20} MiB uses {stores} stores")
    print()
    print(f"| 256 MiB of | / memmove in place, median | fastest | / memchr absent, median "
          f"| / memmove 8 MiB apart, median | / memcpy ({stores} stores), median "
          f"| target (median / memmove in place) |")
    print("|---|---|---|---|---|---|---|")
    cases = [
        ("synthetic HTML", "BM_Strip/html", "at most 1.15"),
        ("real pages", "BM_Strip/real_pages", "at most 1.15"),
        ("script-free HTML", "BM_Strip/script_free", "at most 1.05"),
        ("blocks only", "BM_Strip/blocks_only", "at most 8"),
        ('"<stt" repeated', "BM_Strip/near_opening", "at most 8"),
        ('"<script>" then "</>" repeated', "BM_Strip/near_closing", "at most 8"),
        ('"<sc" repeated', "BM_Strip/own_prefilter_opening", "(passes the first test)"),
        ('"<script>" then "</s" repeated', "BM_Strip/own_prefilter_closing", "(passes the first test)"),
    ]
    for corpus in ("html", "script_free", "blocks_only"):
        for kernel in ("scalar", "sse2", "avx2"):
            cases.append((f"{corpus}, {kernel} kernel", f"BM_Strip/{corpus}/{kernel}", ""))
    for what, name, target in cases:
        if name not in runs:
            continue
        print(f"| {what} | {cell(name, 'BM_MemmoveInPlace')} "
              f"| {cell(name, 'BM_MemmoveInPlace', fastest)} | {cell(name, 'BM_MemchrAbsent')} "
              f"| {cell(name, 'BM_MemmoveFar/8')} | {cell(name, 'BM_Memcpy')} | {target} |")
    if "BM_MemmoveInPlace" in runs and "BM_MemchrAbsent" in runs:
        for what, name in (("(memmove in place itself)", "BM_MemmoveInPlace"),
                           ("(memmove 8 MiB apart itself)", "BM_MemmoveFar/8")):
            if name in runs:
                print(f"| {what} | {cell(name, 'BM_MemmoveInPlace')} "
                      f"| {cell(name, 'BM_MemmoveInPlace', fastest)} "
                      f"| {cell(name, 'BM_MemchrAbsent')} | {cell(name, 'BM_MemmoveFar/8')} "
                      f"| {cell(name, 'BM_Memcpy')} | |")
    if "BM_Strip/blocks_only" in runs:
        per_block = median("BM_Strip/blocks_only") * 1e6 / runs["BM_Strip/blocks_only"][0]["blocks"]
        print(f"\nblocks only: {per_block:.1f} ns per removed block (median)")

    sizes = sorted(int(n.split("/")[1]) for n in runs if n.startswith("BM_StripBlocksOnlyGrowth/"))
    for small, large in zip(sizes, sizes[1:]):
        name, baseline = f"BM_StripBlocksOnlyGrowth/{large}", f"BM_StripBlocksOnlyGrowth/{small}"
        print(f"blocks only, {large} MiB / {small} MiB: {cell(name, baseline)} (median), "
              f"{cell(name, baseline, fastest)} (fastest); linear growth: at most 2.3")

    if "BM_ConvertFile" in runs and "BM_CopyWithFsync" in runs:
        print()
        print("| 1 GiB file | median | fastest | target |")
        print("|---|---|---|---|")
        print(f"| ConvertFile / read whole + write whole + fsync | "
              f"{cell('BM_ConvertFile', 'BM_CopyWithFsync')} "
              f"| {cell('BM_ConvertFile', 'BM_CopyWithFsync', fastest)} | at most 1.1 |")
        if "BM_ReadWholeContentBlock" in runs and "BM_ReadWholeCalloc" in runs:
            print(f"| reading it whole (cached): ContentBlock / calloc | "
                  f"{cell('BM_ReadWholeContentBlock', 'BM_ReadWholeCalloc')} "
                  f"| {cell('BM_ReadWholeContentBlock', 'BM_ReadWholeCalloc', fastest)} | (huge pages) |")
        if "BM_ConvertFileProgram" in runs and "BM_CpAndSync" in runs:
            print(f"| ConvertFile (a program doing one) / cp + sync of the same file, time | "
                  f"{cell('BM_ConvertFileProgram', 'BM_CpAndSync')} "
                  f"| {cell('BM_ConvertFileProgram', 'BM_CpAndSync', fastest)} | at most 1.05 |")
            cpu = lambda name, pick: pick(b["cpu_s"] for b in runs[name])
            print(f"| the same, processor time (user + system) | "
                  f"{cpu('BM_ConvertFileProgram', statistics.median) / cpu('BM_CpAndSync', statistics.median):.2f} "
                  f"| {cpu('BM_ConvertFileProgram', min) / cpu('BM_CpAndSync', min):.2f} | at most 1.2 |")
            print(f"| (seconds: ConvertFile {median('BM_ConvertFileProgram') / 1000:.2f} wall, "
                  f"{cpu('BM_ConvertFileProgram', statistics.median):.2f} processor; cp + sync "
                  f"{median('BM_CpAndSync') / 1000:.2f} wall, {cpu('BM_CpAndSync', statistics.median):.2f} processor) | | | |")
        peak = runs.get("BM_ConvertFileProgram") or runs.get("BM_ConvertFilePeakMemory")
        if peak:
            over = max(b["over_file_mib"] for b in peak)
            print(f"| ConvertFile peak memory over the file's size | {over:.1f} MiB | | at most 8 MiB |")
    small_files = [
        ("drop, \"~\" files: ProcessDroppedFiles / plain unsafe way",
         "BM_ProcessDroppedFiles/overwrite:0", "BM_PlainUnsafe/overwrite:0", "at most 1.3"),
        ("drop, overwrite: ProcessDroppedFiles / plain unsafe way",
         "BM_ProcessDroppedFiles/overwrite:1", "BM_PlainUnsafe/overwrite:1", "at most 1.5"),
        ("drop, \"~\" files: ProcessDroppedFiles / plain way + one sync",
         "BM_ProcessDroppedFiles/overwrite:0", "BM_PlainThenSync/overwrite:0", ""),
        ("drop, overwrite: ProcessDroppedFiles / plain way + one sync",
         "BM_ProcessDroppedFiles/overwrite:1", "BM_PlainThenSync/overwrite:1", ""),
        ("one batch of 5,000 pages, groups overlapped / batches of 64 one after another",
         "BM_Batch/overlapped:1", "BM_Batch/overlapped:0", "below 1"),
        ("one batch of 5,000 pages, groups overlapped / plain way + one sync",
         "BM_Batch/overlapped:1", "BM_PlainOverwriteThenSync", ""),
        ("drop, \"~\" files: ConvertFile each / plain unsafe way",
         "BM_ConvertFileEach/overwrite:0", "BM_PlainUnsafe/overwrite:0", "(flushed one by one)"),
        ("drop, overwrite: ConvertFile each / plain unsafe way",
         "BM_ConvertFileEach/overwrite:1", "BM_PlainUnsafe/overwrite:1", "(flushed one by one)"),
        ("pagewash-cli -r: -j 1 / -j cores", "BM_CliRecursive/1", "BM_CliRecursive/0",
         "at least 4"),
        ("ProcessDroppedFiles / pagewash-cli -r -j cores", "BM_WindowIntake",
         "BM_CliRecursive/0", ""),
    ]
    present = [row for row in small_files if row[1] in runs and row[2] in runs]
    if present:
        print()
        print("| 5,000 pages of about 20 KB on disk | median | fastest | target |")
        print("|---|---|---|---|")
        for what, name, baseline, target in present:
            print(f"| {what} | {cell(name, baseline)} | {cell(name, baseline, fastest)} | {target} |")
    alternatives = [
        ("tmpfs, 50,000 pages: pagewash-cli -w -j 1 / Python re, one process",
         "BM_PagewashCli/disk:0/all_cores:0", "BM_PythonRe/disk:0/all_cores:0", "at most 0.7"),
        ("tmpfs: pagewash-cli -w, default jobs / Python re on all cores",
         "BM_PagewashCli/disk:0/all_cores:1", "BM_PythonRe/disk:0/all_cores:1", "at most 0.5"),
        ("tmpfs: pagewash-cli -w, default jobs / find -exec sed -i",
         "BM_PagewashCli/disk:0/all_cores:1", "BM_FindSed/disk:0", ""),
        ("disk, 5,000 pages: pagewash-cli -w -j 1 / Python re, one process, + one sync",
         "BM_PagewashCli/disk:1/all_cores:0", "BM_PythonRe/disk:1/all_cores:0", ""),
        ("disk: pagewash-cli -w, default jobs / Python re on all cores + one sync",
         "BM_PagewashCli/disk:1/all_cores:1", "BM_PythonRe/disk:1/all_cores:1", "at most 1.2"),
        ("disk: pagewash-cli -w, default jobs / find -exec sed -i + one sync",
         "BM_PagewashCli/disk:1/all_cores:1", "BM_FindSed/disk:1", ""),
    ]
    present = [row for row in alternatives if row[1] in runs and row[2] in runs]
    if present:
        print()
        print("| pages of about 20 KB, -w | median | fastest | target |")
        print("|---|---|---|---|")
        for what, name, baseline, target in present:
            print(f"| {what} | {cell(name, baseline)} | {cell(name, baseline, fastest)} | {target} |")
        seconds = ", ".join(f"{n.removeprefix('BM_')} {median(n) / 1000:.2f} s"
                            for n in sorted(runs) if n.startswith(("BM_PagewashCli", "BM_PythonRe", "BM_FindSed")))
        print(f"\n(medians: {seconds})")
    cached = [
        ("dry run: -j cores / -j 1", "BM_CliCached/jobs:0/overwrite:0",
         "BM_CliCached/jobs:1/overwrite:0", "at most 1"),
        ("-w, nothing to remove: -j cores / -j 1", "BM_CliCached/jobs:0/overwrite:1",
         "BM_CliCached/jobs:1/overwrite:1", "at most 1"),
    ]
    present = [row for row in cached if row[1] in runs and row[2] in runs]
    if present:
        print()
        print("| pagewash-cli -r over 100,000 cached files of 1 KB | median | fastest | target |")
        print("|---|---|---|---|")
        for what, name, baseline, target in present:
            print(f"| {what} | {cell(name, baseline)} | {cell(name, baseline, fastest)} | {target} |")
    peaks = {}
    for name, bs in runs.items():
        if name.startswith("BM_CliPeakMemory/"):
            for b in bs:
                peaks[b["files"]] = max(peaks.get(b["files"], 0), b["peak_MiB"])
    for files, peak in sorted(peaks.items()):
        print(f"peak resident memory of a dry run over {files:,.0f} files: {peak:.1f} MiB "
              f"(the highest of {len(runs[f'BM_CliPeakMemory/files:{files:.0f}'])} runs)")

    for path in sys.argv[2:]:
        with open(path) as f:
            context = json.load(f).get("context", {})
        if "real_pages" in context:
            print(f"real pages: {context['real_pages']}")


if __name__ == "__main__":
    main()
