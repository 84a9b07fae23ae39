#!/bin/sh
# Decoding a 4000x3000 PNG and JPEG and encoding the PNG, and decoding and encoding BMPs of
# 2000x2000 and 4000x3000, in VANTU beside Pillow (Debian's python3-pil under /usr/bin/python3)
# and djpeg, in one run; prints the seconds and the ratios.
# Usage: bench/image_codecs.sh [path-to-vantu]. The files are made once under $TMPDIR.
here=$(cd "$(dirname "$0")" && pwd)
vantu=${1:-${VANTU:-$here/../build/vantu}}
dir=${TMPDIR:-/tmp}/vantu-bench-images
mkdir -p "$dir"
BENCH_PNG=$dir/photo.png
BENCH_JPEG=$dir/photo.jpg
BENCH_BMP_2000=$dir/photo-2000.bmp
BENCH_BMP_4000=$dir/photo.bmp
export BENCH_PNG BENCH_JPEG BENCH_BMP_2000 BENCH_BMP_4000
if [ ! -f "$BENCH_JPEG" ]; then
    /usr/bin/convert -size 4000x3000 -seed 5 plasma:fractal -blur 0x1 -depth 8 "$dir/photo.ppm" &&
    /usr/bin/convert "$dir/photo.ppm" "$BENCH_PNG" &&
    cjpeg -quality 90 "$dir/photo.ppm" > "$BENCH_JPEG" || exit 1
fi
if [ ! -f "$BENCH_BMP_2000" ]; then
    /usr/bin/convert "$BENCH_PNG" -type TrueColor "BMP3:$BENCH_BMP_4000" &&
    /usr/bin/convert "$BENCH_PNG" -crop 2000x2000+0+0 +repage -type TrueColor "BMP3:$BENCH_BMP_2000" || exit 1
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
vp=$1 vj=$2 ve=$3 vbd2=$4 vbe2=$5 vbd4=$6 vbe4=$7
set -- $(/usr/bin/python3 "$here/image_codecs.py")
pp=$1 pj=$2 pe=$3 pbd2=$4 pbe2=$5 pbd4=$6 pbe4=$7
dj=$(djpeg_best)
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b == "") print "-"; else printf "%.2f", a / b }'; }
printf '%-14s %10s %10s %10s %14s %13s\n' benchmark vantu pillow djpeg vantu/pillow vantu/djpeg
printf '%-14s %10.4f %10.4f %10s %14s %13s\n' png-decode "$vp" "$pp" - "$(ratio "$vp" "$pp")" -
printf '%-14s %10.4f %10.4f %10.4f %14s %13s\n' jpeg-decode "$vj" "$pj" "$dj" "$(ratio "$vj" "$pj")" "$(ratio "$vj" "$dj")"
printf '%-14s %10.4f %10.4f %10s %14s %13s\n' png-encode "$ve" "$pe" - "$(ratio "$ve" "$pe")" -
printf '%-14s %10.4f %10.4f %10s %14s %13s\n' bmp-decode-2k "$vbd2" "$pbd2" - "$(ratio "$vbd2" "$pbd2")" -
printf '%-14s %10.4f %10.4f %10s %14s %13s\n' bmp-encode-2k "$vbe2" "$pbe2" - "$(ratio "$vbe2" "$pbe2")" -
printf '%-14s %10.4f %10.4f %10s %14s %13s\n' bmp-decode-4k "$vbd4" "$pbd4" - "$(ratio "$vbd4" "$pbd4")" -
printf '%-14s %10.4f %10.4f %10s %14s %13s\n' bmp-encode-4k "$vbe4" "$pbe4" - "$(ratio "$vbe4" "$pbe4")" -
