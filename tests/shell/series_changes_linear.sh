#!/usr/bin/env bash
# Helpers that change a series at every match (replace/all, deline, enline/with) do so in
# time linear in its length: on twelve million characters with a million matches each takes a
# second or two, where moving the tail at every match takes minutes. The CPU limit is far above
# the linear time on a loaded machine or under the sanitizers, far below the quadratic one.
# Usage: series_changes_linear.sh <path of vantu>
set -u
VANTU=$1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export HOME=$WORK
unset DISPLAY
failures=0

run() {   # name, expression that must print "ok"
    ( ulimit -t 60; "$VANTU" -q -w -v --do "$2" </dev/null >"$WORK/out" 2>&1 )
    local status=$?
    if [ "$status" != 0 ] || [ "$(cat "$WORK/out")" != ok ]; then
        echo "FAIL: $1 (status $status; a status of 137 or 152 is the CPU limit):"
        head -c 500 "$WORK/out"; echo
        failures=$((failures + 1))
    fi
}

run "replace/all with a longer text" \
    's: head insert/dup make string! 12000000 "ab, cd ef " 1000000 replace/all s ", " " and " print either all [(length? s) = 13000000 " and cd" = copy/part find s " and " 7] ["ok"] [length? s]'
run "replace/all with a shorter text in a block" \
    'b: head insert/dup make block! 3000000 [a b c] 1000000 replace/all b [a b] [x] print either all [(length? b) = 2000000 [x c x] = copy/part b 3] ["ok"] [length? b]'
run "deline of CRLF text" \
    's: head insert/dup make string! 12000000 "abcdefghi^M^/" 1000000 deline s print either all [(length? s) = 10000000 not find s cr] ["ok"] [length? s]'
run "enline/with CRLF" \
    's: head insert/dup make string! 12000000 "abcdefghi^/" 1000000 enline/with s "^M^/" print either (length? s) = 11000000 ["ok"] [length? s]'

[ $failures -eq 0 ] || exit 1
echo "series changes: all linear"
