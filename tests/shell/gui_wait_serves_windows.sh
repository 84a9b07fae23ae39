#!/usr/bin/env bash
# A window shown with vidu/new is live under any wait, not only under do-events: a timer of
# one of its faces runs and a click on its button runs the action while the script waits on
# nothing else.
# Usage: gui_wait_serves_windows.sh <path of vantu>
set -u
VANTU=$1
source "$(dirname "$0")/lib/xinput.sh"
x_start

cat >"$WORK/waited.vn" <<'EOF2'
VANTU [Title: "waited"]
ticks: 0
win: layout [
    b: button "Press" [print ["clicked; the timer ran:" ticks > 0] quit]
    box 10x10 rate 20 feel [engage: func [face action event] [
        if action = 'time [if ticks = 0 [print "ticked"] ticks: ticks + 1]
    ]]
]
vidu/new/offset win 0x0
print ["button at" b/offset + (b/size / 2)]
wait 30
print ["the wait ran out; ticks:" ticks]
EOF2

timeout 60 "$VANTU" -q -w -v -s "$WORK/waited.vn" >"$WORK/out.txt" 2>&1 &
prog=$!
win=$(x_window '^VANTU - waited$') || { fail "no window"; cat "$WORK/out.txt"; x_done "wait serves windows"; }
tries=150
until grep -q '^button at ' "$WORK/out.txt" || ((tries-- == 0)); do sleep 0.1; done
read -r x y < <(sed -n 's/^button at \([0-9]*\)x\([0-9]*\)$/\1 \2/p' "$WORK/out.txt")
[[ -n ${x:-} ]] || { fail "the script did not say where its button is"; cat "$WORK/out.txt"; x_done "wait serves windows"; }
# the timer runs under the wait; then a click
tries=150
until grep -qx ticked "$WORK/out.txt" || ((tries-- == 0)); do sleep 0.1; done
grep -qx ticked "$WORK/out.txt" || fail "the window's timer did not run under wait"
x_click "$win" "$x" "$y"
x_wait "$prog" 20
[[ $STATUS == 0 ]] || fail "status $STATUS: the click did not end the wait"
grep -qx 'clicked; the timer ran: true' "$WORK/out.txt" || fail "printed [$(cat "$WORK/out.txt")]"
x_done "wait serves windows"
