#!/usr/bin/env bash
# Layout styles driven as a person would on a private Xvfb: a SENSOR runs its action on a
# click, a hot TEXT lights up under the pointer, a KEY runs its action on its key; a click on
# the last sensor prints what happened and ends the program.
# Usage: gui_layout.sh <path of vantu>
set -u
VANTU=$1
source "$(cd "$(dirname "$0")" && pwd)/lib/xinput.sh"
x_start

cat >"$WORK/app.vn" <<'VN'
VANTU [Title: "Layout input"]
clicks: 0 keyed: 0
lay: layout/size [
    backcolor 255.255.255
    at 10x10 s: sensor 60x40 [clicks: clicks + 1]
    at 10x70 h: text "HOT TEXT" bold font-size 24 [print "text clicked"]
    at 10x120 key #"k" [keyed: keyed + 1]
    at 200x10 q: sensor 60x40 [
        print ["clicks:" clicks]
        print ["keyed:" keyed]
        print ["window-feel:" found? in system/vidu 'window-feel]
        quit
    ]
] 300x200
print "ready"
vidu lay
do-events
VN

timeout 30 "$VANTU" -q -w -v -s "$WORK/app.vn" >"$WORK/out.txt" 2>&1 &
app=$!
win=$(x_window "Layout input") || { fail "no window"; kill $app 2>/dev/null; x_done gui_layout; }
sleep 0.3

x_click "$win" 30 30
x_click "$win" 40 25
# press on the sensor, leave it before letting go: no action
xdotool mousemove --window "$win" 30 30 sleep 0.05 mousedown 1 sleep 0.05 mousemove --window "$win" 150 180 sleep 0.05 mouseup 1
sleep 0.2

# the hot text under the pointer is drawn in its second colour
xdotool mousemove --window "$win" 60 85
sleep 0.4
x_shot "$win" 10 70 180 40 "$WORK/hot.ppm" || fail "no screenshot"
colors=$(/usr/bin/convert "$WORK/hot.ppm" -unique-colors txt:- 2>/dev/null)
grep -q '(255,180,75)' <<<"$colors" || fail "hot text is not lit under the pointer"
xdotool mousemove --window "$win" 150 180
sleep 0.4
x_shot "$win" 10 70 180 40 "$WORK/cold.ppm" || fail "no screenshot"
colors=$(/usr/bin/convert "$WORK/cold.ppm" -unique-colors txt:- 2>/dev/null)
grep -q '(255,180,75)' <<<"$colors" && fail "hot text stays lit away from the pointer"
grep -q '(0,0,0)' <<<"$colors" || fail "text is not black away from the pointer"

x_key k
x_click "$win" 220 30
wait $app
out=$(cat "$WORK/out.txt")
grep -q '^clicks: 2$' <<<"$out" || fail "sensor clicks: $out"
# keys reach KEY faces through the window feel of the Varo component
if grep -q '^window-feel: true$' <<<"$out"; then
    grep -q '^keyed: 1$' <<<"$out" || fail "key: $out"
else
    echo "the window feel is not there yet: KEY not checked"
fi
grep -q '^\*\*' <<<"$out" && fail "errors: $out"
x_done gui_layout
