#!/usr/bin/env bash
# Small window faults, driven as a person would: the file requester takes typing at once, as
# the text requester does; a program whose X connection is killed from outside ends with a
# line of its own and its ports flushed, not with Xlib's words.
# Usage: gui_window_faults.sh <path of vantu>
set -u
VANTU=$1
source "$(dirname "$0")/lib/xinput.sh"
x_start

# ---- the file requester's name field has the keyboard when it opens ----
F=$WORK/files
mkdir -p "$F"
touch "$F/a.txt"
for refine in /save/only /only; do
    timeout 30 "$VANTU" -q -w -v --do "print mold request-file$refine/file %$F/" >"$WORK/out" 2>&1 &
    pid=$!
    win=$(x_window '^VANTU - (Save|Choose) file:$') || { fail "request-file$refine: no window"; kill $pid; continue; }
    xdotool mousemove --window "$win" 3 3
    x_type "typed.txt"
    x_key Return
    x_wait $pid 20
    [[ $STATUS == 0 && $(cat "$WORK/out") == "%$F/typed.txt" ]] ||
        fail "request-file$refine typed at once: status $STATUS, printed [$(cat "$WORK/out")]"
done

# ---- a connection killed from outside ends the program as a closed display ----
code="out: open/new %$WORK/kept.txt insert out {written before} print {before}
    vidu/title layout [text {here}] {Killed} print {went on}"
timeout 30 "$VANTU" -q -w -v --do "$code" >"$WORK/out" 2>"$WORK/err" &
pid=$!
if win=$(x_window '^VANTU - Killed$'); then
    xkill -id "$win" >/dev/null
    x_wait $pid 20
    [[ $STATUS != hung && $STATUS != 0 ]] || fail "killed connection: status $STATUS"
    [[ $(cat "$WORK/out") == $'before\nThe connection to the X display was closed' ]] ||
        fail "killed connection printed [$(cat "$WORK/out")]"
    [[ ! -s $WORK/err ]] || fail "killed connection wrote to stderr: [$(cat "$WORK/err")]"
    [[ $(cat "$WORK/kept.txt" 2>/dev/null) == "written before" ]] ||
        fail "killed connection: the open file holds [$(cat "$WORK/kept.txt" 2>/dev/null)]"
else
    fail "no window to kill"
    kill $pid
fi

x_done gui_window_faults
