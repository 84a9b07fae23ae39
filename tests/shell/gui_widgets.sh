#!/usr/bin/env bash
# The widget styles driven as a person would, on a private Xvfb: clicks on buttons, checks,
# radios, toggles, a rotary, a choice and a menu of choose; drags on a slider, a scroller and a
# text list's scroller; a pick in a text list. The program prints the face values at the end.
# Usage: gui_widgets.sh <path of vantu>
set -u
VANTU=$1
source "$(dirname "$0")/lib/xinput.sh"
x_start

cat >"$WORK/widgets.vn" <<'EOF'
VANTU [Title: "widgets"]
done: false
log: copy []
chosen: none
lines: copy [] repeat i 40 [append lines join "line " i]
win: layout/size [
    at 10x10 b: button "Press" [append log 'action] [append log 'alt-action]
    at 120x14 c: check
    at 150x14 r1: radio of 'g
    at 170x14 r2: radio true of 'g
    at 190x14 r3: radio of 'g
    at 220x10 t: toggle "Off" "On"
    at 10x50 ro: rotary "one" "two" "three"
    at 120x50 ch: choice "red" "green" "blue"
    at 230x50 cm: button "Menu" [
        choose/window/offset ["north" "south" "east"] func [item parent] [chosen: item/text] win 230x80
    ]
    at 10x90 s: slider 200x16
    at 340x10 sc: scroller 16x150
    at 10x120 tl: text-list 200x100 data lines
    at 10x240 q: btn "Quit" [done: true unview]
] 380x280
; the look of the button held down, for the screenshot
foreach [name state] reduce ["up-pixel" false "down-pixel" true] [
    b/state: state
    p: pick to image! b 4 * 100 + 9   ; near the top, left of the text
    print [name rejoin [p/1 "." p/2 "." p/3]]
]
b/state: false
vidu/offset win 0x0
open-events
until [wait 0.1 done]
print ["log" mold log]
foreach [name face] reduce ["check" c "radio-1" r1 "radio-2" r2 "radio-3" r3 "toggle" t "rotary" ro "choice" ch] [
    print [name mold get-face face]
]
print ["chosen" mold chosen]
print ["slider" get-face s]
print ["scroller" get-face sc]
print ["list-top" tl/top]
print ["picked" mold get-face tl]
print ["expected-pick" mold pick lines tl/top + 1]
EOF

timeout 60 "$VANTU" -q -w -v -s "$WORK/widgets.vn" >"$WORK/out.txt" 2>&1 &
prog=$!
win=$(x_window '^VANTU - ') || { fail "no window"; cat "$WORK/out.txt"; x_done gui_widgets; }
sleep 0.3

# A pressed button shows its down look on the screen. The window's dump holds its X border.
bw=$(xwininfo -id "$win" | sed -n 's/^ *Border width: *//p')
xdotool mousemove --window "$win" 60 22 sleep 0.05 mousedown 1
sleep 0.3
x_shot "$win" $((10 + bw)) $((10 + bw)) 100 24 "$WORK/down.ppm"
xdotool mouseup 1
sleep 0.2
x_shot "$win" $((10 + bw)) $((10 + bw)) 100 24 "$WORK/up.ppm"
for look in down up; do
    want=$(sed -n "s/^$look-pixel //p" "$WORK/out.txt")
    got=$(x_pixel "$WORK/$look.ppm" 8 4)
    [[ -n $want && $got == "$want" ]] || fail "$look button colour on screen: $got, drawn: $want"
done
[[ $(x_pixel "$WORK/up.ppm" 8 4) != $(x_pixel "$WORK/down.ppm" 8 4) ]] || fail "the button looks the same up and down"

x_click "$win" 60 22 3            # alt-action
x_click "$win" 128 22             # check
x_click "$win" 156 20             # radio 1
x_click "$win" 196 20             # radio 3 clears radio 1
x_click "$win" 270 22             # toggle
x_click "$win" 60 62              # rotary: two
x_click "$win" 60 62              # rotary: three
x_click "$win" 60 62 3            # rotary back: two
x_click "$win" 170 62             # choice opens its menu below it
x_click "$win" 170 104            # its second item: green
x_click "$win" 280 62             # the menu button
x_click "$win" 280 130            # east
x_drag "$win" 18 98 118 98        # slider dragger from 0 to about half
x_drag "$win" 348 30 348 90       # scroller dragger down
x_click "$win" 50 140             # text list: the second line
sleep 0.2
x_drag "$win" 200 142 200 262     # the list's scroller to the end
x_click "$win" 50 126             # the first line shown now
x_click "$win" 30 251             # Quit
wait $prog || fail "the program failed: $(cat "$WORK/out.txt")"
out=$(cat "$WORK/out.txt")

expect() { grep -qxF -- "$1" <<<"$out" || fail "expected '$1'"; }
expect 'log [action alt-action]'
expect 'check true'
expect 'radio-1 false'
expect 'radio-2 false'
expect 'radio-3 true'
expect 'toggle true'
expect 'rotary "two"'
expect 'choice "green"'
expect 'chosen "east"'
slider=$(sed -n 's/^slider //p' <<<"$out")
awk -v v="$slider" 'BEGIN { exit !(v > 0.4 && v < 0.7) }' || fail "slider dragged to about half: $slider"
scroller=$(sed -n 's/^scroller //p' <<<"$out")
awk -v v="$scroller" 'BEGIN { exit !(v > 0.3 && v < 0.8) }' || fail "scroller dragged down: $scroller"
top=$(sed -n 's/^list-top //p' <<<"$out")
[[ $top -gt 20 ]] || fail "the text list scrolled to its end: top $top"
pick=$(sed -n 's/^expected-pick //p' <<<"$out")
expect "picked [$pick]"
grep -q '^\*\*' <<<"$out" && fail "errors: $out"
((failures)) && echo "$out"
x_done gui_widgets
