#!/bin/sh
# Decoding a 4000x3000 PNG and JPEG and encoding the PNG, in VANTU beside Pillow (Debian's
# python3-pil under /usr/bin/python3) and djpeg, in one run; prints the seconds and the ratios.
# Usage: bench/image_codecs.sh [path-to-vantu]. The files are made once under $TMPDIR.
here=$(cd "$(dirname "$0")" && pwd)
vantu=${1:-${VANTU:-$here/../build/vantu}}
dir=${TMPDIR:-/tmp}/vantu-bench-images
mkdir -p "$dir"
BENCH_PNG=$dir/photo.png
BENCH_JPEG=$dir/photo.jpg
export BENCH_PNG BENCH_JPEG
if [ ! -f "$BENCH_JPEG" ]; then
    /usr/bin/convert -size 4000x3000 -seed 5 plasma:fractal -blur 0x1 -depth 8 "$dir/photo.ppm" &&
    /usr/bin/convert "$dir/photo.ppm" "$BENCH_PNG" &&
    cjpeg -quality 90 "$dir/photo.ppm" > "$BENCH_JPEG" || exit 1
fi

# djpeg: the best of three whole runs, reading the file from the page cache.
djpeg_best() {
    best=""
    for i in 1 2 3; do
        start=$(date +%s.%N)
        djpeg -outfile /dev/null "$BENCH_JPEG"
        end=$(date +%s.%N)
        best=$(awk -v a="$start" -v b="$end" -v m="$best" 'BEGIN { t = b - a; if (m == "" || t < m) m = t; printf "%.6f", m }')
    done
    echo "$best"
}

set -- $("$vantu" -q -w -v -s "$here/image_codecs.vn")
vp=$1 vj=$2 ve=$3
set -- $(/usr/bin/python3 "$here/image_codecs.py")
pp=$1 pj=$2 pe=$3
dj=$(djpeg_best)
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b == "") print "-"; else printf "%.2f", a / b }'; }
printf '%-12s %10s %10s %10s %14s %13s\n' benchmark vantu pillow djpeg vantu/pillow vantu/djpeg
printf '%-12s %10.4f %10.4f %10s %14s %13s\n' png-decode "$vp" "$pp" - "$(ratio "$vp" "$pp")" -
printf '%-12s %10.4f %10.4f %10.4f %14s %13s\n' jpeg-decode "$vj" "$pj" "$dj" "$(ratio "$vj" "$pj")" "$(ratio "$vj" "$dj")"
printf '%-12s %10.4f %10.4f %10s %14s %13s\n' png-encode "$ve" "$pe" - "$(ratio "$ve" "$pe")" -
