#!/bin/sh
# The graphics benchmarks in one run, each beside its peers: draw (Pillow, cairo), the image
# codecs (Pillow, djpeg), the effects (ImageMagick, Pillow) and a window of faces (Tk).
# Usage: bench/graphics.sh [path-to-vantu]   (default: build/vantu beside this directory; the
# effects bench builds its own program in build-bench)
here=$(cd "$(dirname "$0")" && pwd)
vantu=${1:-${VANTU:-$here/../build/vantu}}
status=0
for bench in draw image_codecs gui_faces; do
    echo "== $bench"
    sh "$here/$bench.sh" "$vantu" || status=1
done
echo "== effects"
sh "$here/effects.sh" || status=1
exit $status
