#!/usr/bin/env bash
# Windows on X servers of 16 bits (5-6-5 true colour) and 8 bits (a shared palette, PseudoColor):
# the faces' colours reach the screen within the precision of the visual, and the dither
# option of the screen face spreads a colour between two palette levels over neighbouring pixels.
# Usage: gui_depths.sh <path of vantu>
set -u
VANTU=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
HERE=$(cd "$(dirname "$0")" && pwd)
XVFB=$HERE/../scripts/gui/xvfb.sh
WORK=$(mktemp -d)
trap 'for d in 16 8; do bash "$XVFB" stop "$WORK/x$d"; done; rm -rf "$WORK"' EXIT
export HOME=$WORK
cd "$WORK" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
for tool in Xvfb xwd /usr/bin/convert; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/setup-deps.sh installs it)"; exit 1; }
done

cat >depth.vn <<'VN'
VANTU []
if all [system/options/args find system/options/args "dither"] [system/vidu/screen-face/options: 'dither]
f: func [o c] [make system/standard/face [offset: o size: 20x20 color: c edge: none]]
win: make system/standard/face [
    text: "depth" offset: 10x10 size: 80x20 color: 255.255.255 edge: none
    pane: reduce [f 0x0 200.0.0 f 20x0 0.200.0 f 40x0 0.0.200 f 60x0 128.128.128]
]
vidu/new win
print system/vidu/screen-face/size
call/wait {xwd -silent -nobdrs -name "VANTU - depth" > shot.xwd}
VN
# pixel X: the screenshot's colour at (X, 10) as "r g b"
pixel() { /usr/bin/convert xwd:shot.xwd -format "%[pixel:p{$1,10}]" info: | tr -c '0-9\n' ' ' | awk '{print $1, $2, $3}'; }
# near X R G B TOLERANCE
near() {
    local got; got=$(pixel "$1")
    awk -v g="$got" -v r="$2" -v gr="$3" -v b="$4" -v t="$5" 'BEGIN {
        split(g, c, " "); d1 = c[1] - r; d2 = c[2] - gr; d3 = c[3] - b
        if (d1 < 0) d1 = -d1; if (d2 < 0) d2 = -d2; if (d3 < 0) d3 = -d3
        exit !(d1 <= t && d2 <= t && d3 <= t) }' || fail "depth $depth at $1: $got, wanted $2 $3 $4 within $5"
}
for depth in 16 8; do
    bash "$XVFB" start "$WORK/x$depth" "$depth" >/dev/null || exit 1
    export DISPLAY=$(cat "$WORK/x$depth/display")
    rm -f shot.xwd
    out=$(timeout 30 "$VANTU" -q -w -v -s depth.vn 2>&1)
    [[ $out == "1024x768" && -s shot.xwd ]] || { fail "depth $depth: $out"; continue; }
    tolerance=$((depth == 16 ? 8 : 64))
    near 10 200 0 0 $tolerance
    near 30 0 200 0 $tolerance
    near 50 0 0 200 $tolerance
    near 70 128 128 128 $tolerance
done
# Dithered on 8 bits: a grey between two levels alternates from pixel to pixel.
export DISPLAY=$(cat "$WORK/x8/display")
rm -f shot.xwd
timeout 30 "$VANTU" -q -w -v -s depth.vn dither >/dev/null 2>&1
[[ $(pixel 70) != "$(pixel 71)" ]] || fail "dither: $(pixel 70) beside $(pixel 71)"
[[ $(pixel 70) == "$(pixel 72)" ]] || fail "dither repeats every second pixel: $(pixel 70) and $(pixel 72)"
if ((failures)); then exit 1; fi
echo "depths: all passed"
