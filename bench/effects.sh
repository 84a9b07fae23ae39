#!/bin/sh
# Ten effects on a 1000x1000 image beside ImageMagick doing the same operation, one core each, and
# beside Pillow (Debian's python3-pil) where it has the operation: prints the fewest seconds of one run
# of each (ImageMagick's: the mean) and the ratios vantu/ImageMagick and vantu/Pillow.
# Usage: bench/effects.sh [build-directory]   (default: build-bench beside this directory, made
# and built here on first use; the build folder of the tests is left alone)
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build-bench}
if [ ! -f "$build/CMakeCache.txt" ]; then
    echo "effects.sh: configuring $build for the bench program" >&2
    cmake -S "$here/.." -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
fi
cmake --build "$build" --target vantu_bench_effects -j "${JOBS:-8}" >/dev/null || exit 1
convert=/usr/bin/convert-im6.q16
[ -x "$convert" ] || convert=/usr/bin/convert
runs=10
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MAGICK_THREAD_LIMIT=1

# The peer's input: the very picture the bench program works on, written by it as raw RGB.
"$build/vantu_bench_effects" 0 "$work/in.rgb" >/dev/null || exit 1
"$convert" -size 1000x1000 -depth 8 rgb:"$work/in.rgb" "$work/in.mpc"

seconds() {   # command...: wall seconds
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }'
}

peer() {   # ImageMagick options of one operation: seconds of one, clones and start-up taken off
    clones="" ops=""
    i=0
    while [ $i -lt $runs ]; do clones="$clones ( -clone 0 )"; ops="$ops ( -clone 0 $* )"; i=$((i + 1)); done
    # shellcheck disable=SC2086
    base=$(seconds "$convert" -limit thread 1 "$work/in.mpc" $clones null:)
    # shellcheck disable=SC2086
    full=$(seconds "$convert" -limit thread 1 "$work/in.mpc" $ops null:)
    awk -v a="$base" -v b="$full" -v n="$runs" 'BEGIN { d = (b - a) / n; if (d < 1e-6) d = 1e-6; printf "%.6f", d }'
}

gradient_peer() {
    gens="" i=0
    while [ $i -lt $runs ]; do gens="$gens -size 1000x1000 gradient:red-blue"; i=$((i + 1)); done
    base=$(seconds "$convert" -limit thread 1 -size 1x1 xc:black null:)
    # shellcheck disable=SC2086
    full=$(seconds "$convert" -limit thread 1 $gens null:)
    awk -v a="$base" -v b="$full" -v n="$runs" 'BEGIN { printf "%.6f", (b - a) / n }'
}

"$build/vantu_bench_effects" "$runs" > "$work/vantu.txt"
/usr/bin/python3 "$here/effects_peer.py" "$work/in.rgb" "$runs" > "$work/pillow.txt" 2>/dev/null
printf '%-10s %10s %12s %10s %14s %14s\n' effect vantu imagemagick pillow vantu/magick vantu/pillow
while read -r name ours; do
    case $name in
        invert) theirs=$(peer -negate) ;;
        flip) theirs=$(peer -flop) ;;
        rotate) theirs=$(peer -rotate 90) ;;
        blur) theirs=$(peer -morphology Convolve '3x3:0,0.2,0,0.2,0.2,0.2,0,0.2,0') ;;
        grayscale) theirs=$(peer -grayscale Rec601Luma) ;;
        fit) theirs=$(peer -sample '1500x700!') ;;
        crop) theirs=$(peer -crop 500x500+100+100 +repage) ;;
        convolve) theirs=$(peer -morphology Convolve '3x3:0,-1,0,-1,5,-1,0,-1,0') ;;
        gradient) theirs=$(gradient_peer) ;;
        luma) theirs=$(peer -evaluate Add 7.84%) ;;
    esac
    ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", a / b }')
    pillow=$(awk -v n="$name" '$1 == n { print $2 }' "$work/pillow.txt")
    pratio=$(awk -v a="$ours" -v b="$pillow" 'BEGIN { if (b == "" || b == 0) print "-"; else printf "%.2f", a / b }')
    printf '%-10s %10s %12s %10s %14s %14s\n' "$name" "$ours" "$theirs" "${pillow:--}" "$ratio" "$pratio"
done < "$work/vantu.txt"
