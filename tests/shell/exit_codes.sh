#!/usr/bin/env bash
# Exit statuses seen by the caller: quit/return codes, a code whose low byte is 0 (256) never
# leaves as success, and a close that fails at shutdown is reported and fails the run.
# Usage: exit_codes.sh <path of vantu>
set -u
VANTU=$1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export HOME=$WORK
unset DISPLAY
failures=0

check() {   # expression, wanted status
    "$VANTU" -q -w -v --do "$1" </dev/null >"$WORK/out" 2>&1
    local status=$?
    if [ "$status" != "$2" ]; then
        echo "FAIL: --do \"$1\" left with status $status, wanted $2; output:"
        cat "$WORK/out"
        failures=$((failures + 1))
    fi
}

check "quit" 0
check "quit/return 3" 3
check "quit/return 255" 255
check "quit/return 256" 1
check "quit/return 512" 1

# A port whose close fails at shutdown: the report names the port and tells the error, and
# the status says that something failed (20, as after a fatal message) unless a code was set.
# The port is a file opened for reading whose state a script marked as holding unwritten data.
cd "$WORK"
echo kept >x.txt
FORGED='p: open/read %x.txt p/state/flags: p/state/flags or 131072'
closing() {   # expression, wanted status, wanted standard error
    timeout 30 "$VANTU" -q -w -v -s --do "$1" </dev/null >"$WORK/out" 2>"$WORK/err"
    local status=$?
    if [ "$status" != "$2" ] || [ "$(cat "$WORK/err")" != "$3" ] || [ -s "$WORK/out" ]; then
        echo "FAIL: --do \"$1\" left with status $status, wanted $2; stderr [$(cat "$WORK/err")], wanted [$3]; stdout [$(cat "$WORK/out")]"
        failures=$((failures + 1))
    fi
    [ "$(cat x.txt)" = kept ] || { echo "FAIL: --do \"$1\" changed the file"; failures=$((failures + 1)); }
}
REPORT="** Close failed: file port $WORK/x.txt: Access Error: Writing to port x.txt"
closing "$FORGED" 20 "$REPORT"
closing "$FORGED quit/return 3" 3 "$REPORT"
closing "$FORGED quit" 20 "$REPORT"
closing "p: open/read %x.txt" 0 ""

# Ports still on the open list whose state a script marked closed, or which share the state
# of a port already closed: the exit closes what it can and ends.
for spec in system:// console:// event:// clipboard://; do
    closing "p: open $spec p/state/flags: 1024" 0 ""
done
closing "p: open system:// q: open event:// p/state: q/state close q" 0 ""

[ $failures = 0 ] && echo "all exit status cases passed"
exit $((failures > 0))
