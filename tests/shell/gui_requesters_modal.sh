#!/usr/bin/env bash
# A requester and an inform panel are modal: while one is open a click on a button of the
# script's own window does nothing (no action, no second dialog, the open one stays), and the
# requester answers what its own keys say. Layout panels keep their own feel and are modal all
# the same.
# Usage: gui_requesters_modal.sh <path of vantu>
set -u
VANTU=$1
source "$(dirname "$0")/lib/xinput.sh"
x_start

# modal NAME CODE WANTED: CODE opens the dialog titled "VANTU - Dialog" over the main window
modal() {
    local name=$1 code=$2 wanted=$3
    cat >"$WORK/$name.vn" <<EOF2
VANTU [Title: "main"]
main: layout [at 10x10 b: button "Outside" [print "outside ran" request "Another?"]]
vidu/new/offset main 0x0
print ["button at" b/offset + (b/size / 2)]
$code
EOF2
    rm -f "$WORK/out.txt"
    timeout 60 "$VANTU" -q -w -v -s "$WORK/$name.vn" >"$WORK/out.txt" 2>&1 &
    local prog=$!
    local mainwin dialog x y
    mainwin=$(x_window '^VANTU - main$') || { fail "$name: no main window"; kill $prog; return; }
    dialog=$(x_window '^VANTU - Dialog$') || { fail "$name: no dialog"; kill $prog; return; }
    read -r x y < <(sed -n 's/^button at \([0-9]*\)x\([0-9]*\)$/\1 \2/p' "$WORK/out.txt")
    x_click "$mainwin" "$x" "$y"
    x_click "$mainwin" "$x" "$y"
    # the dialog is still there, alone, and answers its own key
    xdotool mousemove --window "$dialog" 3 3
    sleep 0.2
    [[ $(xdotool search --onlyvisible --name '^VANTU - Dialog$' | wc -l) == 1 ]] || fail "$name: not one dialog after the clicks outside"
    x_key y
    x_wait $prog 20
    [[ $STATUS == 0 ]] || fail "$name: status $STATUS"
    [[ $(cat "$WORK/out.txt") == "button at $x"x"$y"$'\n'"$wanted" ]] || fail "$name: printed [$(cat "$WORK/out.txt")], wanted [$wanted]"
}

modal request 'print ["answer" mold request "Is it so?"]' "answer true"
modal confirm 'print ["answer" mold request/confirm "Sure?"]' "answer true"
x_done "modal requesters"
