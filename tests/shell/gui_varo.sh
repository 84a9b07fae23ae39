#!/usr/bin/env bash
# Varo's event loop driven as a person would (XTest input under openbox): clicks reach engage,
# a key of a face's keycode runs its action, popups close on an up inside or a click outside,
# and vidu returns when the last window is closed by an action or by the window manager.
# Usage: gui_varo.sh <path of vantu>
set -u
VANTU=$1
source "$(cd "$(dirname "$0")" && pwd)/lib/xinput.sh"
x_start wm

# run NAME: starts $WORK/NAME.vn in the background (output in $WORK/NAME.out)
run() {
    timeout 20 "$VANTU" -q -w -v -s "$WORK/$1.vn" >"$WORK/$1.out" 2>&1 &
    pid=$!
}
# finish NAME: waits for the run (it has its own deadline) and checks each expected line
finish() {
    local name=$1 line; shift
    wait "$pid" || fail "$name: exit status $? with: $(cat "$WORK/$name.out")"
    for line in "$@"; do
        grep -qxF -- "$line" "$WORK/$name.out" || fail "$name: no line \"$line\" in: $(cat "$WORK/$name.out")"
    done
}

# ---- clicks and keys in one window; unview from an action returns from vidu ----
cat >"$WORK/clicks.vn" <<'VN'
VANTU []
said: func [f a e] [print [f/text a]]
button: make face [text: "button" offset: 10x10 size: 60x30 feel: make feel [engage: :said]]
keyed: make face [text: "keyed" offset: 10x50 size: 60x30 action: func [f v] [print ["action of" f/text]]]
quit-face: make face [text: "quit" offset: 10x90 size: 60x30 feel: make feel [
    engage: func [f a e] [if a = 'up [unview]]
]]
; the layout dialect's finder, reduced to the one key this window knows (its faces have no keycode)
find-key-face: func [face key] [if key = #"k" [keyed]]
win: make face [
    text: "clicks" size: 240x160 pane: reduce [button keyed quit-face]
    feel: make system/vidu/window-feel [engage: :said]
]
vidu win
print "vidu returned"
VN
run clicks
id=$(x_window "clicks") || fail "no clicks window"
if [[ -n ${id:-} ]]; then
    x_click "$id" 20 20
    x_click "$id" 200 130
    x_key k
    x_click "$id" 20 100
fi
finish clicks "button down" "button up" "clicks down" "clicks up" "action of keyed" "vidu returned"

# ---- popups: an up inside a button-less popup closes it, an away popup closes on a click outside ----
cat >"$WORK/popups.vn" <<'VN'
VANTU []
open-one: func [f a e] [
    if a = 'up [
        either f/text = "plain" [show-popup plain] [show-popup/away away]
        do-events
        print [f/text "popup closed" length? system/vidu/pop-list]
    ]
]
plain: make face [text: "plain-pop" offset: 300x50 size: 100x80 color: 0.0.200]
away: make face [text: "away-pop" offset: 300x200 size: 100x80 color: 0.200.0]
b1: make face [text: "plain" offset: 10x10 size: 60x30 feel: make feel [engage: :open-one]]
b2: make face [text: "away" offset: 10x50 size: 60x30 feel: make feel [engage: :open-one]]
b3: make face [text: "quit" offset: 10x90 size: 60x30 feel: make feel [engage: func [f a e] [if a = 'up [unview/all]]]]
vidu make face [text: "popups" size: 240x160 pane: reduce [b1 b2 b3]]
print "vidu returned"
VN
run popups
id=$(x_window "popups") || fail "no popups window"
if [[ -n ${id:-} ]]; then
    x_click "$id" 20 20
    pop=$(x_window "plain-pop") || fail "no plain popup"
    [[ -n ${pop:-} ]] && x_click "$pop" 40 40
    sleep 0.3
    x_click "$id" 20 60
    pop=$(x_window "away-pop") || fail "no away popup"
    x_click "$id" 200 140
    sleep 0.3
    x_click "$id" 20 100
fi
finish popups "plain popup closed 0" "away popup closed 0" "vidu returned"

# ---- the window manager's close button on the last window returns from vidu ----
cat >"$WORK/close.vn" <<'VN'
VANTU []
vidu make face [text: "closing" size: 160x100]
print ["vidu returned" length? system/vidu/screen-face/pane]
VN
run close
id=$(x_window "closing") || fail "no closing window"
if [[ -n ${id:-} ]]; then
    xdotool windowactivate --sync "$id" >/dev/null 2>&1
    x_key alt+F4
fi
finish close "vidu returned 0"

x_done gui_varo
