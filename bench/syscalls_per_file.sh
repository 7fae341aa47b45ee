#!/usr/bin/env bash
# System calls per file of pagewash-cli, counted with strace -c -f: over
# 300 pages of about 20 KB with -w, and making "~" files over the "~"
# files of an earlier run. Per file is (calls for 300 pages - calls for 1
# page) / 299, so that the program's start and end do not count.
#   syscalls_per_file.sh <pagewash-cli> [folder to work in]
# Prints a Markdown table.
set -euo pipefail
cli=$1
base=${2:-${TMPDIR:-/var/tmp}}
command -v strace >/dev/null || { echo "syscalls_per_file: strace is missing" >&2; exit 1; }
work=$(mktemp -d "$base/pagewash-syscalls-XXXXXX")
trap 'rm -rf "$work"' EXIT

# A page with a few script blocks, about 20 KB.
page=$work/page.src
{
  printf '<html><head><script src="a.js"></script><script>var x = 1;</script></head><body>\n'
  for i in $(seq 1 400); do printf '<p>paragraph %s of ordinary text, <a href="/l%s.html">a link</a></p>\n' "$i" "$i"; done
  printf '<SCRIPT>document.write(1)</SCRIPT></body></html>\n'
} >"$page"

fill() {  # <folder> <count>: the pages as they were, no "~" files
  rm -rf "$1" && mkdir -p "$1"
  for i in $(seq 1 "$2"); do cp "$page" "$1/page$i.html"; done
}

calls() {  # <args...>: system calls of one run of pagewash-cli, all threads
  strace -f -c -o "$work/trace" "$cli" -q -j 1 "$@" >/dev/null
  awk '$NF == "total" { print $4 }' "$work/trace"
}

per_file() {  # <mode>: calls per file for "-w" or "~"
  local counts=()
  for n in 1 300; do
    fill "$work/pages" "$n"
    if [ "$1" = "-w" ]; then
      counts+=("$(calls -w -r "$work/pages")")
    else
      "$cli" -q -r "$work/pages" >/dev/null  # the earlier "~" files
      counts+=("$(calls -r --include 'page*.html' "$work/pages")")
    fi
  done
  awk -v one="${counts[0]}" -v all="${counts[1]}" 'BEGIN { printf "%.1f", (all - one) / 299 }'
}

overwrite=$(per_file -w)
tilde=$(per_file "~")
echo "| system calls per file (strace -c -f, pagewash-cli -j 1, 300 pages) | count | target |"
echo "|---|---|---|"
echo "| -w, rewriting each page | $overwrite | at most 20 |"
echo "| \"~\" file over the \"~\" file of an earlier run | $tilde | at most 20 |"
