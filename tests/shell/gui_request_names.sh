#!/usr/bin/env bash
# The file requester answers what its name field holds when OK is pressed: a click on an entry
# puts its name there in place of what the field held, a typed name after it is the answer,
# and Ctrl+A selects the whole field so that typing replaces it.
# Usage: gui_request_names.sh <path of vantu>
set -u
VANTU=$1
source "$(dirname "$0")/lib/xinput.sh"
x_start

ask() {
    rm -f "$WORK/out"
    timeout 30 "$VANTU" -q -w -v --do "$2" >"$WORK/out" 2>&1 &
    pid=$!
    win=$(x_window "^VANTU - $1\$") || { fail "no window \"$1\" for: $2"; kill $pid 2>/dev/null; return 1; }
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

F=$WORK/files
mkdir -p "$F"
touch "$F/a2a_s.png" "$F/b.vn"
P="ctx-request/file-panel {Choose file:} %$F/ none none none false"
row() { at-in "$P" p/pane/3 "p/pane/3/pane/$1"; }
ok=$(at "$P" p/pane/9)
field=$(at "$P" p/pane/8)
# the rows: ../ a2a_s.png b.vn
R="print mold request-file/only/file %$F/"
ask 'Choose file:' "$R" && { click "$(row 2)"; click "$field"; x_key ctrl+a; x_type "pic.gif"; click "$ok"; answer "%$F/pic.gif" "an entry, then Ctrl+A and a typed name"; }
ask 'Choose file:' "$R" && { click "$(row 2)"; click "$field"; x_key End; x_type "x"; click "$ok"; answer "%$F/a2a_s.pngx" "an entry, then a letter typed after it"; }
ask 'Choose file:' "$R" && { click "$field"; x_type "typed.txt"; click "$(row 3)"; click "$ok"; answer "%$F/b.vn" "a typed name, then an entry in its place"; }
ask 'Choose file:' "$R" && { click "$(row 3)"; click "$field"; x_key ctrl+a BackSpace; x_type "new.vn"; x_key Return; answer "%$F/new.vn" "Ctrl+A and BackSpace empty the field"; }
ask 'Choose file:' "print mold request-file/file %$F/" && { click "$(row 2)"; click "$(row 3)"; click "$ok"; answer "[%$F/a2a_s.png %$F/b.vn]" "two entries picked"; }
ask 'Choose file:' "print mold request-file/file %$F/" && {
    click "$(row 2)"; click "$(row 3)"; click "$field"; x_key ctrl+a; x_type "one name.txt"; click "$ok"
    answer "[%$F/one%20name.txt]" "two entries, then a name typed over them"
}

x_done gui_request_names
