#!/usr/bin/env bash
# replace/all of a text by a text runs at the pace of a copy, not of the interpreted loop: on
# three million characters with 300,000 matches it is many times faster than the same body
# evaluated word by word (a function made of replace's spec and body), both timed in one run,
# each the best of three. Fails when the two take about the same time.
# Usage: replace_all_pace.sh <path of vantu>
set -u
VANTU=$1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export HOME=$WORK
unset DISPLAY
# A CPU limit far above the run's time on a loaded machine or under the sanitizers.
( ulimit -t 120; "$VANTU" -q -w -v --do '
    by-body: func third :replace second :replace
    s: head insert/dup make string! 3000000 "ab, cd ef " 300000
    best: func [f /local t b x] [
        b: none
        loop 3 [x: copy s t: now/precise f x t: to decimal! difference now/precise t if any [none? b t < b] [b: t]]
        b
    ]
    wanted: copy s
    by-body/all wanted ", " " and "
    got: copy s
    replace/all got ", " " and "
    fast: best func [x] [replace/all x ", " " and "]
    slow: best func [x] [by-body/all x ", " " and "]
    print either all [got == wanted (length? got) = 3900000 slow > (4 * fast)] ["ok"] [reform [fast slow length? got]]
' </dev/null >"$WORK/out" 2>&1 )
status=$?
if [ "$status" != 0 ] || [ "$(cat "$WORK/out")" != ok ]; then
    echo "FAIL: replace/all pace (status $status; seconds fast and by the body, length):"
    head -c 500 "$WORK/out"; echo
    exit 1
fi
echo "replace/all: at a copy's pace"
