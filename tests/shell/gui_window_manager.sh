#!/usr/bin/env bash
# Windows under a real window manager (openbox on a private Xvfb): the close button's
# WM_DELETE_WINDOW reaches the window as a close event, and moves and resizes are answered.
# Usage: gui_window_manager.sh <path of vantu>
set -u
VANTU=$1
HERE=$(cd "$(dirname "$0")" && pwd)
XVFB=$HERE/../scripts/gui/xvfb.sh
WORK=$(mktemp -d)
wm=
trap '[[ -n $wm ]] && kill $wm 2>/dev/null; bash "$XVFB" stop "$WORK/x"; rm -rf "$WORK"' EXIT
export HOME=$WORK
for tool in Xvfb openbox xdotool xprop; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/setup-deps.sh installs it)"; exit 1; }
done
bash "$XVFB" start "$WORK/x" >/dev/null || exit 1
DISPLAY=$(cat "$WORK/x/display"); export DISPLAY
openbox --sm-disable >"$WORK/openbox.log" 2>&1 &
wm=$!
for _ in $(seq 50); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' || { echo "FAIL: openbox did not start"; cat "$WORK/openbox.log"; exit 1; }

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
; The window manager's close: the event closes the window, and the loop ends with no window left.
call rejoin [{sleep 0.3; xdotool search --sync --name "^^VANTU - managed$" windowactivate --sync key alt+F4}]
do-events/for 30   ; ends when the window closes: the deadline is for a loaded machine
print ["closed" empty? system/vidu/screen-face/pane]
VN
out=$(timeout 90 "$VANTU" -q -w -v -s "$WORK/wm.vn" 2>&1)
status=$?
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
((status == 0)) || fail "exit status $status: $out"
grep -qx "size 200x130" <<<"$out" || fail "resize under the window manager: $out"
grep -qx "offset 120x140" <<<"$out" || fail "move under the window manager: $out"
grep -qx "closed true" <<<"$out" || fail "close through WM_DELETE_WINDOW: $out"
if ((failures)); then exit 1; fi
echo "window manager: all passed"
