#!/usr/bin/env bash
# Clicks on the tracks of a slider, a scroller and a text list's scroller, away from their
# draggers, and drop-downs picked as a person would: a click that opens the list and one on a
# line, a press dragged onto a line, Escape, a click outside and a click on the drop-down again.
# Keys typed in a window that holds a text list (whose lines come from a pane function).
# Usage: gui_tracks_dropdowns.sh <path of vantu>
set -u
VANTU=$1
source "$(dirname "$0")/lib/xinput.sh"
x_start

cat >"$WORK/tracks.vn" <<'EOF'
VANTU [Title: "tracks"]
done: false
log: copy []
slid: copy []
lines: copy [] repeat i 40 [append lines join "line " i]
win: layout/size [
    at 10x10 s: slider 200x16 [append slid value]
    at 240x10 sc: scroller 16x150
    at 10x40 tl: text-list 200x100 data lines
    at 10x160 d1: drop-down 120x24 "alpha" "beta" "gamma" [append log reduce ['d1 value]]
    at 150x160 d2: drop-down 120x24 "red" "green" "blue"
    at 10x250 f1: field 120x24 f2: field 120x24
    at 280x290 d3: drop-down 110x24 "one" "two" "three" [append log reduce ['d3 value]]
    at 300x10 q: btn "Quit" [done: true unview]
] 400x320
vidu/offset win 0x0
open-events
until [wait 0.1 done]
print ["slider" mold slid]
print ["scroller" sc/data]
print ["list-top" tl/top]
print ["list-visible" ctx-widgets/list-visible tl]
print ["log" mold log]
print ["feel" same? d1/feel dov/dov-feel/dropdown]
print ["focal" mold all [same? system/vidu/focal-face f2 'f2]]
foreach [name face] reduce ["d1" d1 "d2" d2 "f1" f1] [print [name mold get-face face]]
EOF

timeout 60 "$VANTU" -q -w -v -s "$WORK/tracks.vn" >"$WORK/out.txt" 2>&1 &
prog=$!
win=$(x_window '^VANTU - tracks$') || { fail "no window"; cat "$WORK/out.txt"; x_done gui_tracks_dropdowns; }
sleep 0.3

x_click "$win" 160 18             # the slider's track right of its dragger: towards there
x_click "$win" 30 18              # and left of it: back towards the start
x_click "$win" 248 120            # the scroller's track below its dragger: a page down
x_click "$win" 248 120            # and another
x_click "$win" 200 120            # the text list's scroller: a page of lines
x_click "$win" 60 172             # d1 opens its list, which stays open after the release
sleep 0.2
x_click "$win" 60 215             # its second line
x_drag "$win" 60 172 60 235       # a press on d1 dragged onto its third line
x_click "$win" 200 172            # d2 opens ...
x_key Escape                      # ... Escape closes it
x_click "$win" 200 215            # where its second line was: nothing there now
x_click "$win" 200 172            # d2 opens ...
x_click "$win" 350 280            # ... a click outside closes it
x_click "$win" 200 215
x_click "$win" 200 172            # d2 opens ...
x_click "$win" 200 172            # ... a click on d2 closes it
x_click "$win" 200 215
x_click "$win" 200 172            # d2 opens, and its third line is picked
x_click "$win" 200 235
x_click "$win" 330 302            # d3's list, pushed up over it at the window's foot: the
x_click "$win" 330 268            # release on its line picks nothing; a click on the first does
x_click "$win" 60 262             # a key in the window: its key faces are looked for
x_type "ab"
x_key Tab                         # and Tab goes to the next field
x_click "$win" 320 20             # Quit
x_wait $prog 20
[[ $STATUS == 0 ]] || fail "the program failed ($STATUS): $(cat "$WORK/out.txt")"
out=$(cat "$WORK/out.txt")

expect() { grep -qxF -- "$1" <<<"$out" || fail "expected '$1'"; }
read -r first second <<<"$(sed -n 's/^slider \[\(.*\)\]$/\1/p' <<<"$out")"
awk -v a="${first:-x}" -v b="${second:-x}" 'BEGIN { exit !(a > 0.6 && a < 0.9 && b < 0.2) }' ||
    fail "the slider moved towards each click: $first then $second"
sc=$(sed -n 's/^scroller //p' <<<"$out")
awk -v v="${sc:-x}" 'BEGIN { exit !(v > 0.19 && v < 0.21) }' || fail "the scroller paged twice by 0.1: $sc"
top=$(sed -n 's/^list-top //p' <<<"$out")
visible=$(sed -n 's/^list-visible //p' <<<"$out")
[[ -n $top && $top -gt 0 && $top == "$visible" ]] || fail "the text list scrolled by a page: top $top, $visible lines shown"
expect 'log [d1 "beta" d1 "gamma" d3 "one"]'
expect 'feel true'
expect 'd1 "gamma"'
expect 'd2 "blue"'
expect 'f1 "ab"'
expect 'focal f2'
grep -q '^\*\*' <<<"$out" && fail "errors: $out"
((failures)) && echo "$out"
x_done gui_tracks_dropdowns
