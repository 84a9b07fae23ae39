# Driving windows as a person would, for the shell tests: a private Xvfb per test, then clicks,
# drags and typing through XTest (real input, not sent events) with a deadline on every wait.
# Source it after setting VANTU; it sets WORK (removed at exit) and DISPLAY.
#   x_start [wm]            private Xvfb (and openbox with "wm"); fails the test when it cannot
#   x_window TITLE [SECS]   prints the id of the first window whose name matches TITLE (a regex)
#   x_click WIN X Y [BTN]   press and release at X Y inside WIN
#   x_drag WIN X1 Y1 X2 Y2  press at the first point, move in steps, release at the second
#   x_type TEXT / x_key KEY... typing and key names (xdotool's names: Tab, Return, ctrl+c ...)
#   x_shot WIN X Y W H FILE the region of WIN as a PPM file (compare with cmp or x_pixel)
#   x_pixel FILE X Y        the colour of one pixel of a PPM file as R.G.B
#   x_wait PID SECS         waits for the program with a deadline; STATUS: its exit status or "hung"
#   fail MESSAGE / x_done NAME   count a failure / print the summary and exit
XINPUT_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
XVFB=$XINPUT_HERE/../../scripts/gui/xvfb.sh
WORK=$(mktemp -d)
x_wm_pid=
trap '[[ -n $x_wm_pid ]] && kill $x_wm_pid 2>/dev/null; bash "$XVFB" stop "$WORK/x"; rm -rf "$WORK"' EXIT
export HOME=$WORK
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
x_done() {
    if ((failures)); then echo "$1: $failures failed"; exit 1; fi
    echo "$1: all passed"; exit 0
}

x_wait() {
    local tries=$(($2 * 10))
    while kill -0 "$1" 2>/dev/null && ((tries-- > 0)); do sleep 0.1; done
    if kill -0 "$1" 2>/dev/null; then
        kill "$1" 2>/dev/null
        wait "$1" 2>/dev/null
        STATUS=hung
        return
    fi
    wait "$1"
    STATUS=$?
}

x_start() {
    local tool
    for tool in Xvfb xdotool xwd; do
        command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/setup-deps.sh installs it)"; exit 1; }
    done
    bash "$XVFB" start "$WORK/x" >/dev/null || { echo "FAIL: no X server"; exit 1; }
    DISPLAY=$(cat "$WORK/x/display"); export DISPLAY
    if [[ ${1:-} == wm ]]; then
        openbox --sm-disable >"$WORK/openbox.log" 2>&1 &
        x_wm_pid=$!
        local tries=50
        until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
            ((tries-- > 0)) || { echo "FAIL: openbox did not start"; exit 1; }
            sleep 0.1
        done
        # openbox names itself before it takes map requests, and a window mapped in between
        # stays unmapped: a probe window shown by it says it is ready
        local probe= tries_left
        for _ in 1 2 3 4 5; do
            xmessage -title 'x_start probe' probe >/dev/null 2>&1 &
            probe=$!
            tries_left=20
            while ((tries_left-- > 0)); do
                xdotool search --onlyvisible --name '^x_start probe$' >/dev/null 2>&1 && break 2
                sleep 0.1
            done
            kill "$probe" 2>/dev/null
            wait "$probe" 2>/dev/null
            probe=
        done
        [[ -n $probe ]] || { echo "FAIL: openbox shows no window"; exit 1; }
        kill "$probe" 2>/dev/null
        wait "$probe" 2>/dev/null
        tries=30
        until ! xdotool search --name '^x_start probe$' >/dev/null 2>&1; do
            ((tries-- > 0)) || break
            sleep 0.1
        done
        # the first XTest key switches the core keyboard to the XTest device; openbox answers that
        # keymap change by dropping and taking its key grabs again, and a key pressed in between
        # reaches the window instead of the window manager: take the switch here
        xdotool key shift
        sleep 0.5
    fi
}

x_window() {
    local title=$1 secs=${2:-15} id tries
    tries=$((secs * 10))
    while ((tries-- > 0)); do
        id=$(xdotool search --onlyvisible --name "$title" 2>/dev/null | head -1)
        [[ -n $id ]] && { echo "$id"; return 0; }
        sleep 0.1
    done
    # what there is instead, for the failure's report
    for id in $(xdotool search --name "$title" 2>/dev/null); do
        echo "x_window: $title: window $id is $(xwininfo -id "$id" 2>/dev/null | awk '/Map State/ {print $NF}')" >&2
    done
    return 1
}

x_click() {
    xdotool mousemove --window "$1" "$2" "$3" sleep 0.05 click "${4:-1}"
    sleep 0.1
}

x_drag() {
    local win=$1 x1=$2 y1=$3 x2=$4 y2=$5 i
    xdotool mousemove --window "$win" "$x1" "$y1" sleep 0.05 mousedown 1
    for i in 1 2 3 4 5; do
        xdotool mousemove --window "$win" $((x1 + (x2 - x1) * i / 5)) $((y1 + (y2 - y1) * i / 5)) sleep 0.03
    done
    xdotool mouseup 1
    sleep 0.1
}

x_type() { xdotool type --delay 20 "$1"; sleep 0.1; }
x_key() { xdotool key --delay 30 "$@"; sleep 0.1; }

x_shot() {
    local win=$1 x=$2 y=$3 w=$4 h=$5 file=$6
    xwd -silent -id "$win" >"$WORK/shot.xwd" || return 1
    /usr/bin/convert "$WORK/shot.xwd" -crop "${w}x${h}+${x}+${y}" +repage -compress none ppm:"$file"
}

x_pixel() {
    /usr/bin/convert "$1" -crop "1x1+$2+$3" +repage -depth 8 txt:- | tail -1 |
        sed -E 's/.*\(([0-9]+),([0-9]+),([0-9]+).*/\1.\2.\3/'
}
