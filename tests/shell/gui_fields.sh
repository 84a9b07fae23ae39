#!/usr/bin/env bash
# Fields typed into as a person would, through XTest on a private Xvfb under openbox: clicks and
# typing, each key of the keymap, the key words with and without control and shift, Tab and
# shift-Tab, Return running the action, a selection by drag, copy, cut and paste through the X
# selection (checked with xclip), a password field, and an on-unfocus field's action on a click
# elsewhere. The program prints the faces' values when its window is closed.
# Usage: gui_fields.sh <path of vantu>
set -u
VANTU=$1
source "$(cd "$(dirname "$0")" && pwd)/lib/xinput.sh"
for tool in openbox xclip; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/setup-deps.sh installs it)"; exit 1; }
done
x_start wm

# A monospaced font of 7x13 (courier at 75 dpi): character i starts at 24 + 7 i in the first field.
cat >"$WORK/fields.vn" <<'VN'
VANTU []
log: copy []
keys: copy []
; The memo records where each key word leaves the caret and the selection.
memo-feel: make ctx-text/edit [
    engage: func [face act event /local sel] [
        ctx-text/engage-edit face act event false
        if all [act = 'key word? event/key] [
            sel: ctx-text/selection face
            append keys rejoin [
                event/key either event/shift [" shift"] [""] either event/control [" control"] [""]
                " " index? system/vidu/caret either sel [rejoin [" " sel/1 "-" sel/2]] [""]
            ]
        ]
    ]
]
lay: layout [
    name: field font-name "courier" [append log reduce ['name copy value]]
    pass: field hide font-name "courier" [append log reduce ['pass copy value]]
    memo: area 200x80 font-name "courier" with [feel: memo-feel] [append log reduce ['memo copy value]]
    ro: info "fixed" font-name "courier"
    note: field font-name "courier" [append log reduce ['note copy value]]
    at 250x20 box 100x100 blue
]
lay/text: "fields"
; Without the screen face's event functions the window's detect hands events to the unfocus function.
if not all [in system/vidu/screen-face/feel 'event-funcs block? system/vidu/screen-face/feel/event-funcs] [
    lay/feel: make lay/feel [detect: func [face event] [ctx-text/unfocus-event face event]]
]
vidu lay
while [not empty? system/vidu/screen-face/pane] [wait 0.2]
foreach face [name pass memo ro note] [print [face "text" mold get in get face 'text]]
print ["pass data" mold get-face pass]
foreach [var value] log [print ["action" var mold value]]
foreach line keys [print ["key" line]]
VN
timeout 60 "$VANTU" -q -w -v -s "$WORK/fields.vn" >"$WORK/out" 2>&1 &
app=$!
win=$(x_window "^VANTU - fields$") || { fail "no window"; x_done fields; }
xdotool windowactivate --sync "$win" 2>/dev/null
# The X selection as another client reads it.
selection() { timeout 3 xclip -o -selection primary 2>/dev/null; }

x_click "$win" 25 28
x_type "hello world"
x_key Home ctrl+Right shift+End ctrl+x
[[ $(selection) == " world" ]] || fail "cut: the selection holds '$(selection)'"
x_key End ctrl+v ctrl+a ctrl+c
[[ $(selection) == "hello world" ]] || fail "copy: the selection holds '$(selection)'"
x_key Home Delete End BackSpace Left Left ctrl+t ctrl+Left
x_type "X"
x_key Return                         # the action, then the password field
x_type "s3cre"
x_key BackSpace
x_type "et"
x_key Return                         # the action, then the memo
x_type "abc def"
x_key Return                         # a newline: the memo is no return field
x_type "ghi jkl"
x_key Up Down Home End ctrl+Home ctrl+End Left ctrl+Left Right ctrl+Right \
    ctrl+Up ctrl+Down Prior Next ctrl+Prior ctrl+Next \
    shift+Up shift+Down shift+Left shift+Home shift+Right shift+End shift+ctrl+Left \
    shift+ctrl+Home shift+ctrl+End shift+Prior shift+Next shift+Home
x_type "X"
x_key shift+ctrl+Home ctrl+c
[[ $(selection) == $'abc def\nX' ]] || fail "copy of two lines: the selection holds '$(selection)'"
x_key Tab shift+Tab Tab              # to the note (info is not tabbed), back to the memo, to the note again
printf 'pasted' | timeout 5 xclip -i -selection primary
x_key ctrl+v
x_click "$win" 280 50                # elsewhere: the changed note loses the keyboard and acts
x_drag "$win" 25 28 53 28            # "ello" of the name selected by dragging
x_key ctrl+c
[[ $(selection) == "ello" ]] || fail "drag: the selection holds '$(selection)'"
x_click "$win" 30 180                # the info field takes clicks but no typing
x_type "z"
x_key BackSpace ctrl+x
x_key alt+F4
wait $app
out=$(cat "$WORK/out")

expect() { grep -qxF -- "$1" <<<"$out" || fail "missing: $1"; }
expect 'name text "ello Xwo"'
expect 'pass text "******"'
expect 'pass data "s3cret"'
expect 'memo text "abc def^/X"'
expect 'note text "pasted"'
expect 'ro text "fixed"'
actions=$(grep '^action' <<<"$out")
[[ $actions == $'action name "ello Xwo"\naction pass "s3cret"\naction note "pasted"' ]] ||
    fail "the actions ran: $actions"
# The key words in "abc def^/ghi jkl" from the tail (16): caret, then the selection.
expected_keys="key up 8
key down 16
key home 9
key end 16
key home control 1
key end control 16
key left 15
key left control 13
key right 14
key right control 16
key up control 1
key down control 16
key page-up 1
key page-down 16
key page-up control 1
key page-down control 16
key up shift 8 8-16
key down shift 16
key left shift 15 15-16
key home shift 9 9-16
key right shift 10 10-16
key end shift 16
key left shift control 13 13-16
key home shift control 1 1-16
key end shift control 16
key page-up shift 1 1-16
key page-down shift 16
key home shift 9 9-16
key home shift control 1 1-10"
got_keys=$(grep '^key' <<<"$out")
[[ $got_keys == "$expected_keys" ]] || fail "key words: $(diff <(echo "$expected_keys") <(echo "$got_keys") | tr '\n' ' ')"
grep -q '^\*\*' <<<"$out" && fail "errors: $out"
x_done fields
