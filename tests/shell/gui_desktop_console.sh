#!/usr/bin/env bash
# The desktop asked for with `desktop` at the console goes back to the console when its close
# box is used, as its Console icon does; the desktop of the start-up ends the program.
# Usage: gui_desktop_console.sh <path of vantu>
set -u
VANTU=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
source "$(dirname "$0")/lib/xinput.sh"
command -v tmux >/dev/null || { echo "FAIL: tmux is missing (scripts/setup-deps.sh installs it)"; exit 1; }
x_start wm
SOCKET=vantu-desk-$$
trap 'tmux -L "$SOCKET" kill-server 2>/dev/null; [[ -n $x_wm_pid ]] && kill $x_wm_pid 2>/dev/null; bash "$XVFB" stop "$WORK/x"; rm -rf "$WORK"' EXIT
unset TMUX
screen() { tmux -L "$SOCKET" capture-pane -p -S -200; }
source "$(dirname "$0")/lib/pane.sh"
line() { tmux -L "$SOCKET" send-keys -l "$1"; tmux -L "$SOCKET" send-keys Enter; }
ROOT=$HOME/.vantu/tovel
mkdir -p "$ROOT/desktop"
echo true >"$ROOT/bypass-install"
cat >"$ROOT/desktop/prefs.vn" <<'EOF2'
VANTU [Title: "User Preferences"]
auto-connect: false
window-offset: 0x0
EOF2

# close WIN: the window manager's close until the window goes
close() {
    for _ in 1 2 3 4 5; do
        sleep 0.3
        xdotool windowactivate --sync "$1" 2>/dev/null
        x_key alt+F4
        for _ in $(seq 10); do xwininfo -id "$1" >/dev/null 2>&1 || return; sleep 0.1; done
    done
}

TERM=xterm tmux -L "$SOCKET" new-session -d -x 150 -y 40 \
    "env TERM=xterm DISPLAY=$DISPLAY HOME=$HOME '$VANTU' -q -v -s; echo 'program ended'; sleep 30"
wait_for '>>' || { echo "FAIL: no prompt"; screen; exit 1; }
line 'desktop'
if win=$(x_window '^VANTU - Desktop$'); then
    close "$win"
    line 'print ["still" 6 * 7]'
    wait_for 'still 42' || fail "the close box did not go back to the console: $(screen)"
    line 'desktop'
    if win=$(x_window '^VANTU - Desktop$'); then
        close "$win"
        line 'print ["again" 6 * 7]'
        wait_for 'again 42' || fail "the second desktop's close box: $(screen)"
    else fail "no second desktop window"; fi
else fail "no desktop window: $(screen)"; fi
line 'quit'
wait_for 'program ended' || fail "the console did not quit"

# the desktop of the start-up: its close box ends the program
(cd "$HOME" && timeout 60 "$VANTU" -q -w --secure allow >"$WORK/out" 2>&1 </dev/null) &
pid=$!
if win=$(x_window '^VANTU - Desktop$'); then
    close "$win"
    x_wait $pid 10
    [[ $STATUS == 0 ]] || fail "the start-up desktop's close box: status $STATUS: $(cat "$WORK/out")"
else fail "no desktop window at the start-up: $(cat "$WORK/out")"; kill $pid 2>/dev/null; fi

x_done gui_desktop_console
