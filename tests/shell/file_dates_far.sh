#!/usr/bin/env bash
# A file dated past the last year that date text holds (16383) reads as none, not as a date
# whose text would not load. Needs a file system that keeps such a time (tmpfs does); where
# none does, the test says so and passes.
# Usage: file_dates_far.sh <path of vantu>
set -u
VANTU=$1
WORK=
for base in /dev/shm "${TMPDIR:-/tmp}"; do
    dir=$(mktemp -d "$base/vantu-dates.XXXXXX" 2>/dev/null) || continue
    # 569000000000 seconds after 1970 is in the year 20000
    if touch -d @569000000000 "$dir/far" 2>/dev/null && [ "$(stat -c %Y "$dir/far")" = 569000000000 ]; then
        WORK=$dir
        break
    fi
    rm -rf "$dir"
done
if [ -z "$WORK" ]; then
    echo "skipped: no file system here keeps a time in the year 20000"
    exit 0
fi
trap 'rm -rf "$WORK"' EXIT
export HOME=$WORK
unset DISPLAY
cd "$WORK"
touch -d @946684800 near   # 1-Jan-2000
out=$("$VANTU" -q -w -v -s --do 'print mold modified? %far  d: modified? %near  print (load mold/all d) = d' </dev/null 2>&1)
want=$'none\ntrue'
if [ "$out" != "$want" ]; then
    echo "FAIL: wanted [$want], got [$out]"
    exit 1
fi
echo "a file date past year 16383 reads as none"
