#!/usr/bin/env bash
# A window that fails to open halts back to the console prompt (bad options, which no try
# catches); the screen pane is left as it was, so the next window opens, and the failed one is
# not tried again by every later show.
# Usage: gui_window_open.sh <path of vantu>
set -u
VANTU=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
source "$(dirname "$0")/lib/xinput.sh"
command -v tmux >/dev/null || { echo "FAIL: tmux is missing (scripts/setup-deps.sh installs it)"; exit 1; }
x_start
SOCKET=vantu-open-$$
trap 'tmux -L "$SOCKET" kill-server 2>/dev/null; bash "$XVFB" stop "$WORK/x"; rm -rf "$WORK"' EXIT
unset TMUX
screen() { tmux -L "$SOCKET" capture-pane -p -S -200; }
source "$(dirname "$0")/lib/pane.sh"
# line CODE: types a line at the prompt
line() { tmux -L "$SOCKET" send-keys -l "$1"; tmux -L "$SOCKET" send-keys Enter; }

TERM=xterm tmux -L "$SOCKET" new-session -d -x 150 -y 40 \
    "env TERM=xterm DISPLAY=$DISPLAY HOME=$HOME '$VANTU' -q -v -s; sleep 30"
wait_for '>>' || { echo "FAIL: no prompt"; screen; exit 1; }

pane='length? system/vidu/screen-face/pane'
for options in '[foo]=Bad option value' '[parent 3]=Bad parent value' '[min-size]=Bad min-size option'; do
    halt=${options#*=} options=${options%=*}
    line "vidu/new make system/standard/face [text: \"bad\" size: 40x40 options: $options]"
    wait_for "** User Error: $halt" || fail "options $options did not halt with $halt"
    line "print [\"pane after $options:\" $pane]"
    wait_for "pane after $options: 0" || fail "a window that failed to open ($options) is left in the screen pane"
done
line "vidu/new good: make system/standard/face [text: \"good\" size: 60x40 offset: 10x10]"
line "print [\"opened:\" $pane same? good first system/vidu/screen-face/pane]"
wait_for "opened: 1 true" || fail "the next window does not open alone"
x_window '^VANTU - good$' 10 >/dev/null || fail "no window for the next face"
# in place of the first window: it stays open and the pane keeps it
line "vidu make system/standard/face [text: \"bad\" size: 40x40 options: [foo]]"
line "print [\"replaced:\" $pane same? good first system/vidu/screen-face/pane]"
wait_for "replaced: 1 true" || fail "a failed replacement took the first window from the pane"
x_window '^VANTU - good$' 10 >/dev/null || fail "a failed replacement closed the first window"
line 'quit'
if ((failures)); then screen; fi
x_done "window open"
