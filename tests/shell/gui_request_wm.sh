#!/usr/bin/env bash
# The requesters under a window manager: the window manager's close answers none and leaves
# no popup behind, and the keys reach a request that the window manager gave the focus.
# Usage: gui_request_wm.sh <path of vantu>
set -u
VANTU=$1
source "$(dirname "$0")/lib/xinput.sh"
x_start wm

run() {
    rm -f "$WORK/out"
    timeout 30 "$VANTU" -q -w -v --do "$1" >"$WORK/out" 2>&1 &
    pid=$!
}
finish() {
    local tries=100
    while kill -0 $pid 2>/dev/null && ((tries-- > 0)); do sleep 0.1; done
    kill $pid 2>/dev/null
    wait $pid 2>/dev/null
    [[ $(cat "$WORK/out") == "$1" ]] || fail "$2: expected [$1] got [$(cat "$WORK/out")]"
}

run 'print mold reduce [request "Close me" system/vidu/pop-list]'
if win=$(x_window '^VANTU - Dialog$'); then
    # a loaded machine may map the window before the window manager takes it: ask again
    for _ in 1 2 3 4 5; do
        sleep 0.3
        xdotool windowactivate --sync "$win" 2>/dev/null
        x_key alt+F4
        for _ in $(seq 10); do kill -0 $pid 2>/dev/null || break 2; sleep 0.1; done
    done
    finish '[none []]' "closed by the window manager"
else fail "no request window"; kill $pid; fi

run 'print mold request/confirm "Keys?"'
if win=$(x_window '^VANTU - Dialog$'); then
    sleep 0.3
    xdotool windowactivate --sync "$win" 2>/dev/null
    x_key Escape
    finish false "escape under the window manager"
else fail "no request window"; kill $pid; fi

x_done gui_request_wm
