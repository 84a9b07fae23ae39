#!/usr/bin/env bash
# A window destroyed from outside (another client's XDestroyWindow, not the window manager's
# close) is handled as a close: its feel sees the close, the window leaves the screen pane and
# vidu returns; a feel that refuses closes cannot keep a window that is gone.
# Usage: gui_window_destroyed.sh <path of vantu>
set -u
VANTU=$1
source "$(dirname "$0")/lib/xinput.sh"
x_start

# destroy WIN: XDestroyWindow from a client of its own
destroy() {
    /usr/bin/python3 - "$1" <<'PY'
import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
d = x.XOpenDisplay(None)
x.XDestroyWindow(ctypes.c_void_p(d), ctypes.c_ulong(int(sys.argv[1])))
x.XCloseDisplay(ctypes.c_void_p(d))
PY
}

while read -r label refuse; do
    code="lay: layout [text {here}] lay/feel: make lay/feel [detect: func [f e] [
        if e/type = 'close [print {saw close} if $refuse [return none]] e]]
        vidu/title lay {Gone} print [{returned} length? system/vidu/screen-face/pane]"
    timeout 30 "$VANTU" -q -w -v --do "$code" >"$WORK/out" 2>&1 &
    pid=$!
    win=$(x_window '^VANTU - Gone$') || { fail "$label: no window"; kill $pid 2>/dev/null; continue; }
    sleep 0.3
    destroy "$win"
    x_wait $pid 10
    [[ $STATUS == 0 && $(cat "$WORK/out") == $'saw close\nreturned 0' ]] ||
        fail "$label: status $STATUS, printed [$(cat "$WORK/out")]"
done <<'CASES'
a-window false
a-window-whose-feel-refuses-closes true
CASES

x_done gui_window_destroyed
