#!/usr/bin/env bash
# A terminating signal that arrives while the interpreter waits (for a child in call/wait,
# for a line in input) ends it at once: "VANTU terminated", status 50, and nothing the script
# would have done afterwards happens, even when the wait ends soon after the signal.
# Usage: terminate_while_waiting.sh <path of vantu>
set -u
VANTU=$1
WORK=$(mktemp -d)
trap 'exec 3>&- 2>/dev/null; kill -KILL $PID 2>/dev/null; rm -rf "$WORK"' EXIT
export HOME=$WORK/home
mkdir -p "$HOME"
cd "$WORK"
unset DISPLAY
failures=0
PID=
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# waits (at most 10 s) for a file the script writes just before it starts waiting
wait_file() { for _ in $(seq 100); do [ -e "$1" ] && return 0; sleep 0.1; done; return 1; }
# collects the status, killing the interpreter when it has not ended within 10 s
finish() {
    for _ in $(seq 100); do kill -0 "$PID" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$PID" 2>/dev/null
    wait "$PID"
}
check() {   # name status
    [ "$2" = 50 ] || fail "$1: exit status $2, wanted 50"
    grep -q "^VANTU terminated" err || fail "$1: no \"VANTU terminated\" on stderr: $(cat err)"
    [ ! -e after.txt ] || fail "$1: the script went on after the signal"
    rm -f started after.txt
}

# ---- call/wait: the child ends a moment after the signal ----
set -m   # default signal dispositions for the job
"$VANTU" -q -w -v -s --do 'write %started "" call/wait "sleep 1" write %after.txt "x"' </dev/null >out 2>err &
PID=$!
set +m
wait_file started || fail "call/wait: the script did not start: $(cat err)"
kill -TERM "$PID"
finish; check "call/wait" $?

# ---- input: a line arrives a moment after the signal ----
mkfifo input
exec 3<>input
set -m
"$VANTU" -q -w -v -s --do 'write %started "" x: input write %after.txt x' <&3 >out 2>err &
PID=$!
set +m
wait_file started || fail "input: the script did not start: $(cat err)"
sleep 0.2
kill -TERM "$PID"
sleep 0.3
echo "a line" >&3
finish; check "input" $?
exec 3>&-

exit $((failures > 0))
