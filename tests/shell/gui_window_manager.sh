#!/usr/bin/env bash
# Windows under a real window manager (openbox on a private Xvfb): the close key's
# WM_DELETE_WINDOW reaches the window as a close event, and moves and resizes are answered.
# Usage: gui_window_manager.sh <path of vantu>
set -u
VANTU=$1
source "$(dirname "$0")/lib/xinput.sh"
command -v xprop >/dev/null || { echo "FAIL: xprop is missing (scripts/setup-deps.sh installs it)"; exit 1; }
x_start wm

cat >"$WORK/wm.vn" <<'VN'
VANTU []
win: make system/standard/face [text: "managed" offset: 50x60 size: 160x100 color: 10.20.30 edge: none]
vidu/new win
do-events/for 0.5
win/size: 200x130
show win
do-events/for 1
print ["size" win/size]
win/offset: 120x140
show win
do-events/for 0.5
print ["offset" win/offset]
; the test's close key comes now: the loop ends as soon as the window closes
do-events/for 60
print ["closed" empty? system/vidu/screen-face/pane]
VN
timeout -k 5 90 "$VANTU" -q -w -v -s "$WORK/wm.vn" >"$WORK/wm.out" 2>&1 </dev/null &
pid=$!

tries=300
until grep -q '^offset' "$WORK/wm.out" || ((tries-- == 0)) || ! kill -0 $pid 2>/dev/null; do sleep 0.1; done
if win=$(x_window '^VANTU - managed$' 15); then
    # the close key reaches only a window the manager has taken and made active
    parent=$(xwininfo -tree -id "$win" 2>/dev/null | awk '/Parent window id/ {print $4}')
    root=$(xwininfo -root 2>/dev/null | awk '/Window id/ {print $4}')
    [[ -n $parent && $parent != "$root" ]] || fail "the window manager did not take the window (parent $parent)"
    timeout 15 xdotool windowactivate --sync "$win" 2>/dev/null || fail "the window did not become active"
    # a key can still meet openbox between dropping and taking its grabs: press again while the
    # window stands (a second close request to a closed window is never seen)
    for _ in 1 2 3; do
        x_key alt+F4
        for _ in $(seq 50); do xwininfo -id "$win" >/dev/null 2>&1 || break 2; sleep 0.1; done
    done
else
    fail "no window: $(cat "$WORK/wm.out")"
fi
x_wait $pid 45
out=$(cat "$WORK/wm.out")
[[ $STATUS == 0 ]] || fail "exit status $STATUS: $out"
grep -qx "size 200x130" <<<"$out" || fail "resize under the window manager: $out"
grep -qx "offset 120x140" <<<"$out" || fail "move under the window manager: $out"
grep -qx "closed true" <<<"$out" || fail "close through WM_DELETE_WINDOW: $out"
x_done "window manager"
