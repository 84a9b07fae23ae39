#!/usr/bin/env bash
# The modal dialogs under a window manager: its close answers No to the security question (the
# script goes on with the security error) and OK to the error box, and the program lives on.
# Usage: gui_dialogs_wm.sh <path of vantu>
set -u
VANTU=$1
source "$(dirname "$0")/lib/xinput.sh"
x_start wm
mkdir -p "$WORK/scripts" "$WORK/data"

run() {   # run NAME BODY [OPTIONS...]: the script in the background; PID
    local name=$1 body=$2; shift 2
    printf 'VANTU []\n%s\n' "$body" >"$WORK/scripts/$name.vn"
    timeout -k 5 60 "$VANTU" -q -v "$@" "$WORK/scripts/$name.vn" >"$WORK/$name.out" 2>"$WORK/$name.err" </dev/null &
    PID=$!
}

# close TITLE: the window manager's close on the dialog until the program answers it (a loaded
# machine may map the window before the window manager takes it)
close() {
    local win
    win=$(x_window "$1" 15) || { fail "no window $1"; return; }
    for _ in 1 2 3 4 5; do
        sleep 0.3
        xdotool windowactivate --sync "$win" 2>/dev/null
        x_key alt+F4
        for _ in $(seq 10); do xwininfo -id "$win" >/dev/null 2>&1 || return; sleep 0.1; done
    done
}

finish() { x_wait "$PID" 15; }   # STATUS of the run, or "hung" past 15 s

echo one >"$WORK/data/one.txt"
run question "either error? e: try [delete %$WORK/data/one.txt] [print [{refused} get in disarm e 'code]] [print {deleted}]
print {after}"
close "^VANTU - Security Check$"
finish
[[ $STATUS == 0 ]] || fail "question: status $STATUS ($(cat "$WORK/question.err"))"
[[ $(cat "$WORK/question.out") == $'refused 514\nafter' ]] || fail "question: printed [$(cat "$WORK/question.out")]"
[[ -e $WORK/data/one.txt ]] || fail "question: the file was deleted"

# the error box of a batch job (-w) is shown while a window of it is open
run fatal "win: make system/standard/face [text: {varo} offset: 600x400 size: 100x80]
vidu/new win
delete %$WORK/data/one.txt print {after}" -w
close "^VANTU - Error$"
finish
[[ $STATUS == 20 ]] || fail "error box: status $STATUS"
[[ $(cat "$WORK/fatal.err") == "Refused: delete: $WORK/data/one.txt "*$'\nVANTU - Security Violation' ]] || fail "error box: stderr [$(cat "$WORK/fatal.err")]"
[[ -e $WORK/data/one.txt && -z $(cat "$WORK/fatal.out") ]] || fail "error box: the script went on"

x_done "dialogs under a window manager"
