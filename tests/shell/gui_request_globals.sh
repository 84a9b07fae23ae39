#!/usr/bin/env bash
# The requesters and the layout dialect with a script's own globals of the system's names
# (second: layout [...], first: none, last: 3, text: 1 ...): each still shows its window and
# answers what the user typed or clicked; a requester that cannot show itself says why.
# Usage: gui_request_globals.sh <path of vantu>
set -u
VANTU=$1
source "$(dirname "$0")/lib/xinput.sh"
x_start

G='second: layout [text "w2"] first: none last: 3 third: 3 fourth: 4 text: 1 data: 2 min: 0
    max: 100 head: 1 tail: 2 next: 3 at: 4 size: 5 copy: 6 find: 7 pick: 8 clear: 9 length: 10'

# ask TITLE CODE: runs the globals and CODE in the background; waits for the window.
ask() {
    rm -f "$WORK/out"
    timeout 30 "$VANTU" -q -w -v --do "$G $2" >"$WORK/out" 2>&1 &
    pid=$!
    win=$(x_window "^VANTU - $1\$") || { fail "no window \"$1\" for: $2 ($(cat "$WORK/out"))"; kill $pid 2>/dev/null; return 1; }
    xdotool mousemove --window "$win" 3 3
    sleep 0.2
}
answer() {
    x_wait $pid 10
    local got
    got=$(cat "$WORK/out")
    [[ $got == "$1" ]] || fail "$2: expected [$1] got [$got]"
}
at() { timeout 20 "$VANTU" -q -w -v --do "p: $1 f: $2 c: f/offset + (f/size / 2) print [c/x c/y]" 2>&1; }
at-in() { timeout 20 "$VANTU" -q -w -v --do "p: $1 h: $2 f: $3 c: h/offset + 2x2 + f/offset + (f/size / 2) print [c/x c/y]" 2>&1; }
click() { local xy; xy=($1); x_click "$win" "${xy[0]}" "${xy[1]}"; }

ask Dialog 'print mold alert "Careful"' && { x_key Return; answer true "alert"; }
ask Dialog 'print mold request "Go on?"' && { x_key n; answer false "request"; }
ask Dialog 'print mold confirm "Sure?"' && { x_key y; answer true "confirm"; }
ask Text 'print mold request-text' && { x_type "typed"; x_key Return; answer '"typed"' "request-text"; }
ask 'Enter password:' 'print mold request-pass/only' && { x_type "pw"; x_key Return; answer '"pw"' "request-pass"; }
L='ctx-request/list-panel "Pick" ["alpha" "beta"]'
row2=$(at-in "$L" p/pane/2 p/pane/2/pane/2)
ok=$(at "$L" p/pane/3)
ask Pick 'print mold request-list "Pick" ["alpha" "beta"]' && { click "$row2"; click "$ok"; answer '"beta"' "request-list"; }
ask Date 'print mold request-date/date 1-Mar-2027' && {
    click "$(at 'ctx-request/date-panel 1-Mar-2027' 'p/pane/(3 + 7 + 11)')"
    answer 10-Mar-2027 "request-date"
}
F=$WORK/files
mkdir -p "$F"
touch "$F/a.txt"
P="ctx-request/file-panel {Choose file:} %$F/ none none none false"
ask 'Choose file:' "print mold request-file/only/file %$F/" && {
    click "$(at-in "$P" p/pane/3 p/pane/3/pane/2)"; click "$(at "$P" p/pane/9)"
    answer "%$F/a.txt" "request-file"
}
ask Information 'f: flash "One moment" wait 0.5 unview/only f print "flashed"' && answer flashed "flash"
# a window of the script's own, laid out with the globals set: its button answers
ask Mine 'vidu/title layout [button "Go" [print "pressed" unview]] "Mine"' && { x_click "$win" 50 30; answer pressed "a layout's button"; }

# a requester that cannot show itself says why, and answers none
got=$(timeout 20 "$VANTU" -q -w -v --do "$G print mold request make object! [size: none]" 2>&1)
[[ $got == "request cannot be shown: "*$'\nnone' ]] || fail "a request that cannot be shown: [$got]"

x_done gui_request_globals
