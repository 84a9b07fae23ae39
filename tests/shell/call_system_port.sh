#!/usr/bin/env bash
# call and the system port seen from outside: a shell that cannot be started, the default
# policy without a console, a caught SIGINT that no longer ends the program (and ends it
# again once released), and a watched descriptor that becomes readable.
# Usage: call_system_port.sh <path of vantu>
set -u
VANTU=$1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export HOME=$WORK/home
mkdir -p "$HOME"
unset DISPLAY
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# run name flags body: runs the script, status in $status, output in $WORK/out and err
run() {
    local name=$1 flags=$2 body=$3
    shift 3
    printf 'VANTU []\nsys: system/ports/system\n%s\n' "$body" > "$WORK/$name.vn"
    timeout 30 "$VANTU" $flags -q -w "$WORK/$name.vn" > "$WORK/out" 2> "$WORK/err" < /dev/null "$@"
    status=$?
}
expect() {   # name wanted-status wanted-stdout [wanted-stderr]
    [ "$status" = "$2" ] || fail "$1: status $status, wanted $2"
    [ "$(cat "$WORK/out")" = "$3" ] || fail "$1: stdout [$(cat "$WORK/out")], wanted [$3]"
    if [ $# -ge 4 ]; then
        [ "$(cat "$WORK/err")" = "$4" ] || fail "$1: stderr [$(cat "$WORK/err")], wanted [$4]"
    fi
}

# A shell that does not exist: the message, -100, and one process runs on.
SHELL=/nonexistent/shell run no-shell -s 'print call/wait "true" print call "true" print "after"'
expect no-shell 0 "External CALL failed
-100
External CALL failed
-100
after"

# The default policy asks before a shell command; with no console that ends the program.
run default-policy "" "call/wait {echo ran > $WORK/ran} print {after}"
expect default-policy 20 "" "Refused: execute a system shell command: echo ran > $WORK/ran (to allow it, run with -s, or use secure in the script)
VANTU - Security Violation"
[ ! -e "$WORK/ran" ] || fail "default-policy: the command ran"

# A caught SIGINT is an event; released, it ends the program as before.
run sigint -s '
set-modes sys [signal: [sigint]]
call/wait "kill -INT $PPID"
print port? wait [sys 5]
print mold pick sys 1
set-modes sys [signal: none]
print "released"
call/wait "kill -INT $PPID"
wait 5
print "not reached"'
[ "$(cat "$WORK/out")" = "true
[signal sigint]
released" ] || fail "sigint: stdout [$(cat "$WORK/out")]"
[ "$status" = 50 ] || fail "sigint: status $status after the release, wanted 50"
grep -q "VANTU terminated" "$WORK/err" || fail "sigint: no termination message"

# A caught SIGTERM from outside while the script waits on the port.
printf 'VANTU []\nsys: system/ports/system\nset-modes sys [signal: [sigterm]]\nprint "ready"\nprint mold either wait [sys 20] [pick sys 1] ["timeout"]\n' > "$WORK/term.vn"
timeout 30 "$VANTU" -s -q -w "$WORK/term.vn" > "$WORK/out" 2> "$WORK/err" < /dev/null &
pid=$!
for _ in $(seq 100); do grep -q ready "$WORK/out" 2>/dev/null && break; sleep 0.1; done
sleep 0.2
kill -TERM "$pid"
wait "$pid"
status=$?
expect sigterm 0 "ready
[signal sigterm]" ""

# A watched read descriptor: nothing at first, then [read-fd 3] once data arrives.
run read-fd -s '
set-modes sys [read-fd: 3]
print mold pick sys 1
print mold either wait [sys 5] [pick sys 1] ["timeout"]' 3< <(sleep 2; echo data)
expect read-fd 0 "none
[read-fd 3]"

[ "$failures" = 0 ] && echo "call and system port: all passed"
exit $((failures > 0))
