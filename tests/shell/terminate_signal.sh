#!/usr/bin/env bash
# A terminating signal to a running interpreter: "VANTU terminated" on standard error, exit
# status 50, and neither child process (resolver, audio) outlives it; after SIGKILL the
# children notice that their parent is gone and end by themselves.
# Usage: terminate_signal.sh <path of vantu>
set -u
VANTU=$1
WORK=$(mktemp -d)
trap 'exec 3>&-; rm -rf "$WORK"' EXIT
export HOME=$WORK/home
mkdir -p "$HOME"
unset DISPLAY
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Why a start did not stay up: its status and what it wrote.
not_running() {
    kill -KILL "$PID" 2>/dev/null
    wait "$PID" 2>/dev/null
    local status=$?
    exec 3>&-
    fail "$1: the interpreter did not stay running (status $status); it wrote:"
    cat "$WORK/out" "$WORK/err"
}

children_of() { ps -o pid= --ppid "$1" 2>/dev/null | tr -d ' '; }

# A process that has ended counts as gone even while nobody has collected it yet.
running() {
    local state
    state=$(ps -o stat= -p "$1" 2>/dev/null) || return 1
    case $state in Z*|"") return 1 ;; esac
    return 0
}

# Waits (up to 10 s) until the interpreter has forked both children (by then its signal
# handlers are in place) and is still running a moment later, waiting for console input.
# They start when first needed: the console is given a name lookup and a sound port.
wait_for_children() {
    local pid=$1 n
    for _ in $(seq 100); do
        n=$(children_of "$pid" | wc -l)
        if [ "$n" -ge 2 ]; then
            sleep 0.3
            running "$pid"
            return
        fi
        running "$pid" || return 1
        sleep 0.1
    done
    return 1
}

# Waits (up to 5 s) until none of the given processes is running.
gone_within() {
    for _ in $(seq 50); do
        local left=0
        for p in "$@"; do running "$p" && left=1; done
        [ $left = 0 ] && return 0
        sleep 0.1
    done
    return 1
}

# Collects the interpreter's status, killing it when it has not ended within 10 s.
finish() {
    gone_within "$1" || gone_within "$1" || kill -KILL "$1" 2>/dev/null
    wait "$1"
}

# Starts the interpreter on the console with its input held open, so that it keeps running.
# Job control gives it default signal dispositions (a plain background job ignores SIGINT).
start() {
    rm -f "$WORK/input"
    mkfifo "$WORK/input"
    exec 3<>"$WORK/input"
    set -m
    "$VANTU" -v <&3 >"$WORK/out" 2>"$WORK/err" &
    PID=$!
    set +m
    echo 'attempt [read dns://localhost] helper-port: open sound://' >&3
}

for sig in TERM HUP INT; do
    start
    if ! wait_for_children "$PID"; then
        not_running "SIG$sig"
        continue
    fi
    kids=$(children_of "$PID")
    if ! kill -"$sig" "$PID" 2>/dev/null; then
        not_running "SIG$sig"
        continue
    fi
    finish "$PID"
    status=$?
    exec 3>&-
    [ "$status" = 50 ] || fail "SIG$sig: exit status $status, wanted 50"
    grep -q "^VANTU terminated" "$WORK/err" || fail "SIG$sig: no \"VANTU terminated\" on stderr: $(cat "$WORK/err")"
    # shellcheck disable=SC2086
    gone_within $kids || fail "SIG$sig: child processes left running: $kids"
done

# A stop and continue leave the program running, and the stop handler is back for the next
# stop; the terminate path still works afterwards.
state_of() { ps -o stat= -p "$1" 2>/dev/null | cut -c1; }
wait_state() {   # pid, wanted state letter
    for _ in $(seq 50); do
        [ "$(state_of "$1")" = "$2" ] && return 0
        sleep 0.1
    done
    return 1
}
start
if ! wait_for_children "$PID"; then
    not_running "stop and continue"
else
    for round in 1 2; do
        kill -TSTP "$PID"
        wait_state "$PID" T || fail "SIGTSTP (round $round): not stopped, state $(state_of "$PID")"
        kill -CONT "$PID"
        sleep 0.2
        running "$PID" && [ "$(state_of "$PID")" != T ] ||
            fail "SIGCONT (round $round): not running again, state $(state_of "$PID")"
    done
    kill -TERM "$PID"
    finish "$PID"
    status=$?
    [ "$status" = 50 ] || fail "SIGTERM after a stop: exit status $status, wanted 50"
    exec 3>&-
fi

start
if ! wait_for_children "$PID"; then
    not_running "SIGKILL"
else
    kids=$(children_of "$PID")
    kill -KILL "$PID"
    finish "$PID" 2>/dev/null
    exec 3>&-
    # shellcheck disable=SC2086
    gone_within $kids || fail "SIGKILL: child processes left running: $kids"
fi

[ $failures = 0 ] && echo "all terminate cases passed"
exit $((failures > 0))
