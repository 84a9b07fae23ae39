#!/usr/bin/env bash
# The modal dialogs on a private Xvfb: the security question with each of its four answers,
# its label's lines, the error box of a fatal exit (shown only where someone can click it),
# input sent by another client ignored, a question while Varo's windows are open, and the
# fatal exit when no dialog can be shown.
# Usage: gui_dialogs.sh <path of vantu>
set -u
VANTU=$1
source "$(dirname "$0")/lib/xinput.sh"
command -v xwininfo >/dev/null || { echo "FAIL: xwininfo is missing (scripts/setup-deps.sh installs it)"; exit 1; }
x_start
# A fixed-pitch font and no padding around the label: its size then counts its lines (13
# pixels each) and the characters of its longest line (6 pixels each).
printf '%s\n' '*font: 6x13' '*RSD.label.internalWidth: 0' '*RSD.label.internalHeight: 0' >"$WORK/resources"
export XENVIRONMENT=$WORK/resources
mkdir -p "$WORK/scripts" "$WORK/data"
D=$WORK/data/a-directory-whose-name-makes-the-path-the-longest-line-of-the-question
mkdir -p "$D"
ALLOW_ALL_LINE="Allow All allows every kind of access for the rest of this run."

# run NAME BODY [OPTIONS...]: the script in the background (console mode unless -w is given);
# PID, and its output in $WORK/NAME.out and .err
run() {
    local name=$1 body=$2; shift 2
    printf 'VANTU []\n%s\n' "$body" >"$WORK/scripts/$name.vn"
    timeout -k 5 60 "$VANTU" -q -v "$@" "$WORK/scripts/$name.vn" >"$WORK/$name.out" 2>"$WORK/$name.err" </dev/null &
    PID=$!
}

finish() { x_wait "$PID" "$1"; }   # finish SECS: STATUS of the run, or "hung" past SECS

# widgets WIN: the dialog's leaf widgets from the window tree. LABEL is "width height" of the
# label; BUTTONS holds "window x y" per button, left to right, with the centre inside WIN.
widgets() {
    local win=$1 base_x base_y
    read -r base_x base_y < <(xwininfo -id "$win" | awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF} END {print x, y}')
    local tree
    tree=$(xwininfo -tree -id "$win" | awk '
        /\(has no name\)/ {
            match($0, /^ */); indent = RLENGTH
            if (indent > deepest) { deepest = indent; n = 0 }
            if (indent == deepest) {
                split($(NF - 1), g, /[x+]/); split($NF, a, /\+/)
                line[++n] = $1 " " g[1] " " g[2] " " a[2] " " a[3]
            }
        }
        END { for (i = 1; i <= n; i++) print line[i] }')
    local top
    top=$(sort -k5,5n <<<"$tree" | head -1)
    LABEL=$(awk '{print $2, $3}' <<<"$top")
    mapfile -t BUTTONS < <(grep -v "^${top%% *} " <<<"$tree" | sort -k4,4n |
        awk -v bx="$base_x" -v by="$base_y" '{print $1, $4 - bx + int($2 / 2), $5 - by + int($3 / 2)}')
}

# label_is WHAT LINES...: the label is as many lines high, and as wide, as the lines given
label_is() {
    local what=$1; shift
    local longest=0 line
    for line in "$@"; do ((${#line} > longest)) && longest=${#line}; done
    local want="$((longest * 6)) $(($# * 13))"
    [[ $LABEL == "$want" ]] || fail "$what: the label is $LABEL pixels, wanted $want for: $(printf '[%s] ' "$@")"
}

# press N: a real click on button N (1 the leftmost)
press() {
    local b=(${BUTTONS[$(($1 - 1))]})
    x_click "$WIN" "${b[1]}" "${b[2]}"
}

question() {   # question WHAT: finds the security question's window and its widgets; false if none
    WIN=$(x_window "^VANTU - Security Check$" 15) || { fail "$1: no security question"; return 1; }
    widgets "$WIN"
    ((${#BUTTONS[@]} == 4)) || { fail "$1: ${#BUTTONS[@]} buttons, wanted 4"; return 1; }
}

error_box() {   # error_box WHAT: the error box's window and its widgets; false if none
    WIN=$(x_window "^VANTU - Error$" 15) || { fail "$1: no error box"; return 1; }
    widgets "$WIN"
    ((${#BUTTONS[@]} == 1)) || { fail "$1: ${#BUTTONS[@]} buttons, wanted 1"; return 1; }
}

still_asking() {   # still_asking WHAT: the program waits and its dialog is still shown
    sleep 0.5
    kill -0 "$PID" 2>/dev/null || fail "$1: the program went on"
    xwininfo -id "$WIN" 2>/dev/null | grep -q IsViewable || fail "$1: the dialog is gone"
}

delete_body='either error? e: try [delete %'$D'/one.txt none] [print ["refused" get in disarm e '\''code]] [print "deleted"]
print "after"'

# ---- Yes: the question's text, forged input ignored, then the access happens ----
echo one >"$D/one.txt"
run yes "$delete_body"
if question yes; then
    label_is "delete question" "VANTU - Security Check:" "Script requests permission to delete:" "$D/one.txt" "$ALLOW_ALL_LINE"
    yes_button=(${BUTTONS[0]})
    # Sent events (XSendEvent) to the Yes button and the shell answer nothing.
    xdotool mousemove --window "$WIN" "${yes_button[1]}" "${yes_button[2]}" click --window "${yes_button[0]}" 1
    xdotool key --window "$WIN" Return space y 2>/dev/null
    still_asking "sent click and keys"
    [[ -e $D/one.txt ]] || fail "a sent click deleted the file"
    press 1
fi
finish 15
[[ $STATUS == 0 ]] || fail "yes: status $STATUS"
[[ $(cat "$WORK/yes.out") == $'deleted\nafter' ]] || fail "yes: printed [$(cat "$WORK/yes.out")]"
[[ ! -e $D/one.txt ]] || fail "yes: the file is still there"

# ---- No: the access raises the security error and the script goes on ----
echo one >"$D/one.txt"
run no "$delete_body"
question no && press 3
finish 15
[[ $STATUS == 0 ]] || fail "no: status $STATUS"
[[ $(cat "$WORK/no.out") == $'refused 514\nafter' ]] || fail "no: printed [$(cat "$WORK/no.out")]"
[[ -e $D/one.txt ]] || fail "no: the file was deleted"

# ---- Allow All: no further question, every kind of access allowed for the rest of the run ----
echo one >"$D/one.txt"
echo two >"$D/two.txt"
run allow-all "delete %$D/one.txt
delete %$D/two.txt
write %$D/three.txt {three}
print mold secure query"
question allow-all && press 2
finish 15
[[ $STATUS == 0 ]] || fail "allow all: status $STATUS ($(cat "$WORK/allow-all.err"))"
[[ $(cat "$WORK/allow-all.out") == "[net allow library allow shell allow file allow]" ]] ||
    fail "allow all: the policy after it is [$(cat "$WORK/allow-all.out")]"
[[ ! -e $D/one.txt && ! -e $D/two.txt && -e $D/three.txt ]] || fail "allow all: not every access happened"
if x_window "^VANTU - Security Check$" 1 >/dev/null; then fail "allow all: asked again"; fi

# ---- Allow All at the question to lower the security: secure still answers the settings that
# were in force before it, so that a script that puts them back restores its own policy ----
run lowering "secure throw
before: secure query
prior: secure allow
print before = prior"
if question lowering; then
    label_is "lowering question" "VANTU - Security Check:" "Script requests permission to lower security level" "$ALLOW_ALL_LINE"
    press 2
fi
finish 15
[[ $STATUS == 0 && $(cat "$WORK/lowering.out") == true ]] ||
    fail "lowering: status $STATUS, printed [$(cat "$WORK/lowering.out")] ($(cat "$WORK/lowering.err"))"

# ---- Quit: the fatal exit, its message in the error box, exit code 20 ----
echo one >"$D/one.txt"
run quit "$delete_body"
if question quit; then
    press 4
    if error_box "quit"; then
        label_is "the abort's error box" "VANTU - Security Abort"
        ok=(${BUTTONS[0]})
        xdotool mousemove --window "$WIN" "${ok[1]}" "${ok[2]}" click --window "${ok[0]}" 1
        xdotool key --window "$WIN" Return 2>/dev/null
        still_asking "sent click on OK"
        press 1
    fi
fi
finish 15
[[ $STATUS == 20 ]] || fail "quit: status $STATUS"
# standard error names the refused operation and how to allow it before the abort's text
ABORT_LINES="Refused: delete: $D/one.txt (to allow it, run with -s, or use secure in the script)
VANTU - Security Abort"
[[ $(cat "$WORK/quit.err") == "$ABORT_LINES" ]] || fail "quit: stderr [$(cat "$WORK/quit.err")]"
[[ -z $(cat "$WORK/quit.out") ]] || fail "quit: the script went on: [$(cat "$WORK/quit.out")]"
[[ -e $D/one.txt ]] || fail "quit: the file was deleted"

# ---- A fatal error with nobody to click, a batch job (-w) without a window or a CGI run: no
# question and no box, exit code 20 at once with the message on standard error ----
for mode in -w --cgi; do
    name=fatal${mode//-/_}
    run "$name" "delete %$D/one.txt print {after}" "$mode"
    finish 10
    [[ $STATUS == 20 ]] || fail "fatal $mode: status $STATUS"
    [[ $(cat "$WORK/$name.err") == "Refused: delete: $D/one.txt "*$'\nVANTU - Security Violation' ]] || fail "fatal $mode: stderr [$(cat "$WORK/$name.err")]"
    [[ -e $D/one.txt && -z $(cat "$WORK/$name.out") ]] || fail "fatal $mode: the script went on"
    if x_window "^VANTU - Error$" 1 >/dev/null; then fail "fatal $mode: an error box"; fi
done

# ---- The same with a Varo window open: its user is looking, the box waits for the OK ----
run fatal-window "win: make system/standard/face [text: {varo} offset: 600x400 size: 100x80]
vidu/new win
delete %$D/one.txt print {after}" -w
if error_box "fatal with a window"; then
    label_is "the violation's error box" "VANTU - Security Violation"
    still_asking "fatal with a window"
    press 1
fi
finish 15
[[ $STATUS == 20 ]] || fail "fatal with a window: status $STATUS"
[[ $(cat "$WORK/fatal-window.err") == "Refused: delete: $D/one.txt "*$'\nVANTU - Security Violation' ]] || fail "fatal with a window: stderr [$(cat "$WORK/fatal-window.err")]"
[[ -e $D/one.txt && -z $(cat "$WORK/fatal-window.out") ]] || fail "fatal with a window: the script went on"

# ---- Varo's windows: nothing of theirs runs during the question, and they work after it ----
run varo "ticks: 0
button: make system/standard/face [
    text: {b} offset: 10x10 size: 60x40 color: 200.0.0 edge: none rate: 20
    feel: make feel [engage: func [f a e] [
        if a = 'time [ticks: ticks + 1]
        if a = 'down [print [{engaged} ticks > before] quit]
    ]]
]
win: make system/standard/face [text: {varo} offset: 600x400 size: 100x80 pane: reduce [button]]
vidu/new win
do-events/for 0.3
before: ticks
either error? try [delete %$D/one.txt] [print {refused}] [print {deleted}]
print [{ticks during the question} ticks - before]
before: ticks
do-events/for 20
print {no click}"
if question varo; then
    varo_win=$(x_window "^VANTU - varo$" 5) || fail "varo: no Varo window"
    sleep 1
    press 3
    sleep 0.5
    [[ -n $varo_win ]] && x_click "$varo_win" 30 30
fi
finish 15
[[ $STATUS == 0 ]] || fail "varo: status $STATUS"
[[ $(cat "$WORK/varo.out") == $'refused\nticks during the question 0\nengaged true' ]] ||
    fail "varo: printed [$(cat "$WORK/varo.out")]"

# ---- No dialog can be shown: the question is the fatal exit with exit code 20 ----
for display in unset :9999; do
    echo one >"$D/one.txt"
    if [[ $display == unset ]]; then
        env -u DISPLAY timeout 20 "$VANTU" -q -v "$WORK/scripts/yes.vn" >"$WORK/none.out" 2>"$WORK/none.err" </dev/null
    else
        DISPLAY=$display timeout 20 "$VANTU" -q -v "$WORK/scripts/yes.vn" >"$WORK/none.out" 2>"$WORK/none.err" </dev/null
    fi
    status=$?
    [[ $status == 20 ]] || fail "display $display: status $status"
    [[ $(cat "$WORK/none.err") == "$ABORT_LINES" ]] || fail "display $display: stderr [$(cat "$WORK/none.err")]"
    [[ -e $D/one.txt && -z $(cat "$WORK/none.out") ]] || fail "display $display: the script went on"
done

x_done "dialogs"
