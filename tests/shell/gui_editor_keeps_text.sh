#!/usr/bin/env bash
# The desktop's editor keeps what it opens: the caret starts at the head with nothing selected,
# so a key inserts rather than replaces, and Close on changed text asks first (No keeps the
# editor open, Yes closes it).
# Usage: gui_editor_keeps_text.sh <path of vantu>
set -u
VANTU=$1
source "$(dirname "$0")/lib/xinput.sh"
x_start

cat >"$WORK/ed.vn" <<'EOF2'
VANTU [Title: "ed"]
d: desk-context
w: d/editor/text "hello world" none
foreach f w/pane [if all [string? f/text f/text = "Close"] [c: f/offset + (f/size / 2)]]
print ["close at" c]
while [not empty? system/vidu/screen-face/pane] [wait 0.1]
print ["text" mold d/edit-area/text]
EOF2

timeout 90 "$VANTU" -q -w -v -s "$WORK/ed.vn" >"$WORK/out.txt" 2>&1 &
prog=$!
ed=$(x_window '^VANTU - Editor - untitled$') || { fail "no editor"; cat "$WORK/out.txt"; x_done "editor keeps text"; }
tries=150
until grep -q '^close at ' "$WORK/out.txt" || ((tries-- == 0)); do sleep 0.1; done
read -r x y < <(sed -n 's/^close at \([0-9]*\)x\([0-9]*\)$/\1 \2/p' "$WORK/out.txt")
[[ -n ${x:-} ]] || { fail "no Close button"; cat "$WORK/out.txt"; x_done "editor keeps text"; }
xdotool mousemove --window "$ed" 5 5
sleep 0.2
x_type X
# Close asks; No leaves the editor open
x_click "$ed" "$x" "$y"
if dialog=$(x_window '^VANTU - Dialog$' 10); then
    xdotool mousemove --window "$dialog" 3 3
    sleep 0.2
    x_key n
    tries=100
    while xdotool search --onlyvisible --name '^VANTU - Dialog$' >/dev/null 2>&1 && ((tries-- > 0)); do sleep 0.1; done
    xdotool search --onlyvisible --name '^VANTU - Editor - untitled$' >/dev/null || fail "No closed the editor"
    # Yes closes it
    x_click "$ed" "$x" "$y"
    if dialog=$(x_window '^VANTU - Dialog$' 10); then
        xdotool mousemove --window "$dialog" 3 3
        sleep 0.2
        x_key y
    else
        fail "the second Close did not ask"
    fi
else
    fail "Close of changed text did not ask"
fi
x_wait "$prog" 20
[[ $STATUS == 0 ]] || fail "status $STATUS"
grep -qx 'text "Xhello world"' "$WORK/out.txt" || fail "printed [$(cat "$WORK/out.txt")]"
x_done "editor keeps text"
