#!/usr/bin/env bash
# Renders the orange book of book.py into the files committed beside it:
#   pagewash.ico        32 x 32 in 16 colours, 32 x 32 and 48 x 48 in 256 colours
#   pagewash-<N>.png    N = 16 32 48 128 256, full alpha, for the hicolor theme
# Needs python3, ImageMagick and icoutils (scripts/install-deps brings them).
# Run it again after changing book.py and commit what it writes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The ImageMagick binary itself, not a wrapper of the same name earlier on PATH.
convert=/usr/bin/convert
python=/usr/bin/python3

for n in 16 32 48 128 256; do
  "$python" "$here/book.py" "$n" "$here/pagewash-$n.png"
done

# The palette images of an .ico have a 1-bit mask, so their edges are hard.
"$python" "$here/book.py" 32 "$work/hard-32.png" --hard-edge
"$python" "$here/book.py" 48 "$work/hard-48.png" --hard-edge
# One palette entry is left for the transparent colour.
"$convert" "$work/hard-32.png" +dither -colors 15 "PNG8:$work/32-4bit.png"
"$convert" "$work/hard-32.png" +dither -colors 255 "PNG8:$work/32-8bit.png"
"$convert" "$work/hard-48.png" +dither -colors 255 "PNG8:$work/48-8bit.png"
icotool -c -o "$here/pagewash.ico" \
  -b 4 "$work/32-4bit.png" -b 8 "$work/32-8bit.png" -b 8 "$work/48-8bit.png"
icotool -l "$here/pagewash.ico"
