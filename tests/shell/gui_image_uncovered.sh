#!/usr/bin/env bash
# The part of an image face that its image no longer covers after a change (fit rotate 90 on a
# wide image, aspect on a tall one, a smaller image) shows what lies behind the face, or the
# face's colour, on the screen: not the pixels of the picture before.
# Usage: gui_image_uncovered.sh <path of vantu>
set -u
VANTU=$1
source "$(dirname "$0")/lib/xinput.sh"
x_start

cat >"$WORK/faces.vn" <<'EOF2'
VANTU []
green: make image! [200x100 0.200.0]
wide: make image! [300x100 200.0.0]
tall: make image! [20x40 0.0.200]
small: make image! [50x50 200.0.200]
lay: layout/size [
    across backdrop 250.250.250
    b: box 200x100 with [color: none image: green effect: [fit]]
    c: box 200x100 with [color: 250.250.0 image: green effect: [fit]]
    return
    d: box 200x100 with [color: none image: green effect: [fit]]
    e: box 200x100 with [color: none image: green]
] 480x280
vidu/new/title lay "Faces"
wait 0.5
b/image: wide b/effect: [fit rotate 90] show b
c/image: wide c/effect: [fit rotate 90] show c
d/image: tall d/effect: [aspect] show d
e/image: small show e
print "changed"
wait 20
EOF2
timeout 30 "$VANTU" -q -w -v "$WORK/faces.vn" >"$WORK/out" 2>&1 &
pid=$!
win=$(x_window '^VANTU - Faces$') || { fail "no window: $(cat "$WORK/out")"; x_done gui_image_uncovered; }
for _ in $(seq 50); do grep -q changed "$WORK/out" && break; sleep 0.1; done
sleep 0.5
x_shot "$win" 0 0 480 280 "$WORK/shot.ppm"
# the faces are at 20x20, 228x20, 20x128 and 228x128, 200x100 each
while read -r label x y want; do
    got=$(x_pixel "$WORK/shot.ppm" "$x" "$y")
    [[ $got == "$want" ]] || fail "$label at $x $y: $got, expected $want"
done <<'CASES'
fit-rotate-90-covered 60 70 200.0.0
fit-rotate-90-uncovered 190 70 250.250.250
coloured-face-uncovered 400 70 250.250.0
aspect-covered 40 180 0.0.200
aspect-uncovered 190 180 250.250.250
smaller-image-covered 240 140 200.0.200
smaller-image-uncovered 400 200 250.250.250
CASES
kill $pid 2>/dev/null
x_done gui_image_uncovered
