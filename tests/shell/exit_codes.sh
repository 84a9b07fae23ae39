#!/usr/bin/env bash
# Exit statuses seen by the caller: quit/return codes, and a code whose low byte is 0
# (256) never leaves as success.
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

[ $failures = 0 ] && echo "all exit status cases passed"
exit $((failures > 0))
