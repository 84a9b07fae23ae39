#!/usr/bin/env bash
# The X server of the window tests: a private Xvfb on a display number it picks itself
# (-displayfd), started once as a test fixture, used by every window test and stopped after.
# Usage: xvfb.sh start DIR [DEPTH] | stop DIR | run DIR COMMAND ARGS... (run sets DISPLAY from DIR
# and ends the command after VANTU_X_TIMEOUT seconds, 100 by default).
set -u
action=${1:?action}; dir=${2:?state directory}; shift 2
depth=24
[[ $action == start && $# -gt 0 ]] && depth=$1

wait_for() {   # wait_for SECONDS TEST...: polls the test every 0.1 s up to the deadline
    local tries=$(( $1 * 10 )); shift
    while (( tries-- > 0 )); do "$@" && return 0; sleep 0.1; done
    return 1
}
has_display() { [[ -s $dir/displayfd ]] && grep -q '^[0-9]' "$dir/displayfd"; }

case $action in
start)
    command -v Xvfb >/dev/null || { echo "xvfb.sh: Xvfb is not installed (scripts/setup-deps.sh)" >&2; exit 1; }
    mkdir -p "$dir"
    [[ -f $dir/pid ]] && kill "$(cat "$dir/pid")" 2>/dev/null
    rm -f "$dir/displayfd" "$dir/display" "$dir/pid" "$dir/wm-pid"
    # Detached from the test's pipes, so that the fixture test itself ends at once.
    setsid Xvfb -displayfd 3 -screen 0 1024x768x$depth -nolisten tcp -noreset \
        3>"$dir/displayfd" </dev/null >"$dir/xvfb.log" 2>&1 &
    echo $! >"$dir/pid"
    if ! wait_for 15 has_display; then
        echo "xvfb.sh: Xvfb gave no display number in 15 s" >&2; cat "$dir/xvfb.log" >&2
        kill "$(cat "$dir/pid")" 2>/dev/null; exit 1
    fi
    echo ":$(head -1 "$dir/displayfd" | tr -dc 0-9)" >"$dir/display"
    echo "xvfb.sh: display $(cat "$dir/display")"
    ;;
stop)
    [[ -f $dir/wm-pid ]] && kill "$(cat "$dir/wm-pid")" 2>/dev/null
    [[ -f $dir/pid ]] && kill "$(cat "$dir/pid")" 2>/dev/null
    rm -f "$dir/pid" "$dir/wm-pid" "$dir/display" "$dir/displayfd"
    exit 0
    ;;
run)
    [[ -s $dir/display ]] || { echo "** xvfb.sh: no X server for this test (fixture not started)"; exit 1; }
    DISPLAY=$(cat "$dir/display"); export DISPLAY
    exec timeout -k 5 "${VANTU_X_TIMEOUT:-100}" "$@"
    ;;
*) echo "xvfb.sh: unknown action $action" >&2; exit 2 ;;
esac
