#!/usr/bin/env bash
# A 1 GiB page with a script block every 2 KB (more cuts than one list of
# kept ranges holds), converted to a "~" file by pagewash-cli, against cp of
# the same cached file followed by sync, round after round: processor time
# (user + system, from /usr/bin/time) of each, their ratio, and the peak
# anonymous memory of pagewash-cli (RssAnon, looked at every 2 ms; the
# maximum resident size would count the mapped file's cached pages too).
#   dense_big_file.sh <pagewash-cli> [folder to work in] [rounds]
set -euo pipefail
cli=$1
base=${2:-${TMPDIR:-/var/tmp}}
rounds=${3:-5}
work=$(mktemp -d "$base/pagewash-dense-XXXXXX")
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 - "$work/page.html" <<'PY'
import random, sys
draw = random.Random(2048)
words = "the quick brown fox jumps over a lazy dog page text with some <b>markup</b> and links".split()
units = []
for i in range(64):
    text = ""
    while len(text) < 2048:
        text += draw.choice(words) + " "
    block = "<script>var a=%d;f();</script>" % i
    units.append((text[:1000] + block + text[1000:])[:2048].encode())
with open(sys.argv[1], "wb") as f:
    for i in range((1 << 30) // 2048):
        f.write(units[i % 64])
PY
page=$work/page.html
cpu() { awk '{ printf "%.2f", $1 + $2 }' "$1"; }
echo "| round | cp + sync, processor s | pagewash-cli, processor s | ratio | peak anonymous MiB |"
echo "|---|---|---|---|---|"
for round in $(seq "$rounds"); do
  rm -f "$work/copy.html" "$work/~page.html"
  sync
  /usr/bin/time -f "%U %S" -o "$work/cp.time" cp "$page" "$work/copy.html"
  /usr/bin/time -f "%U %S" -o "$work/sync.time" sync
  rm -f "$work/copy.html"
  sync
  /usr/bin/time -f "%U %S" -o "$work/cli.time" "$cli" "$page" >/dev/null &
  timer=$!
  peak=0
  while kill -0 "$timer" 2>/dev/null; do
    for pid in $(pgrep -P "$timer" || true); do
      anon=$(awk '/^RssAnon/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
      if [ -n "$anon" ] && [ "$anon" -gt "$peak" ]; then peak=$anon; fi
    done
    sleep 0.002
  done
  wait "$timer"
  copy=$(awk -v a="$(cpu "$work/cp.time")" -v b="$(cpu "$work/sync.time")" 'BEGIN { printf "%.2f", a + b }')
  ours=$(cpu "$work/cli.time")
  awk -v r="$round" -v c="$copy" -v o="$ours" -v p="$peak" \
    'BEGIN { printf "| %d | %.2f | %.2f | %.2f | %.1f |\n", r, c, o, (c > 0 ? o / c : 0), p / 1024 }'
done
