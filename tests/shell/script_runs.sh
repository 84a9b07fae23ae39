#!/usr/bin/env bash
# Scripts named on the command line: their arguments, the "Script:" line when not quiet, the
# texts of needs and header errors, odd file names taken byte for byte, and the exit status of
# a script that ends in an error.
# Usage: script_runs.sh <path of vantu>
set -u
VANTU=$1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export HOME=$WORK
unset DISPLAY
failures=0
cd "$WORK" || exit 1

# run <wanted status> <wanted output> <arguments...>: the output must equal the wanted text;
# an error report is compared without its "** Near:" line, which quotes the start-up code.
run() {
    local status=$1 wanted=$2
    shift 2
    "$VANTU" "$@" </dev/null >"$WORK/out" 2>&1
    local got=$?
    if [ "$got" != "$status" ] || [ "$(grep -v '^\*\* Near: ' "$WORK/out")" != "$wanted" ]; then
        echo "FAIL: vantu $* left with status $got (wanted $status); output:"
        cat "$WORK/out"
        echo "--- wanted:"
        echo "$wanted"
        failures=$((failures + 1))
    fi
}

cat >"$WORK/args.vn" <<'EOF'
VANTU [Title: "Args" Date: 1-Jan-2020]
print mold system/options/args
print mold system/script/args
print mold system/script/title
EOF
run 0 '["a" "b c"]
"a b c"
"Args"' -q -w -v args.vn a "b c"
run 0 '["a" "b"]
"a b"
"Args"' -q -w -v "%$WORK/args.vn" -- a b
run 0 'none
none
"Args"' -q -w -v args.vn

# Not quiet: the script announces itself with its title and date.
printf 'VANTU [Title: "Loud"]\nprint "ran"\n' >"$WORK/loud.vn"
"$VANTU" +q -w -v loud.vn </dev/null >"$WORK/out" 2>&1
if ! grep -qx 'Script: "Loud" (none)' "$WORK/out" || ! grep -qx 'ran' "$WORK/out"; then
    echo "FAIL: +q script did not print its Script: line:"
    cat "$WORK/out"
    failures=$((failures + 1))
fi

printf 'VANTU [Needs: 99.0.0]\nprint "ran"\n' >"$WORK/needs.vn"
run 1 '** Script Error: This script needs Tovel 99.0.0 or better to run correctly' -q -w -v needs.vn

printf 'VANTU [Needs: [core 50.1.2]]\nprint "ran"\n' >"$WORK/needs2.vn"
run 1 '** Script Error: This script needs core 50.1.2 or better to run correctly' -q -w -v needs2.vn

printf 'print "ran"\n' >"$WORK/plain.vn"
run 1 '** Syntax Error: Script is missing a VANTU header' -q -w -v plain.vn

"$VANTU" -q -w -v missing.vn </dev/null >"$WORK/out" 2>&1
status=$?
if [ $status != 1 ] || ! head -1 "$WORK/out" | grep -q '^\*\* Access Error: Cannot open .*missing\.vn$'; then
    echo "FAIL: a missing script left with status $status; output:"
    cat "$WORK/out"
    failures=$((failures + 1))
fi

# A script that ends in an error stops there and leaves with status 1, with or without -w when
# standard input is not a terminal. (The near's second line is the code's next line, not output.)
printf 'VANTU []\nprint "before"\nmake error! "late failure"\nprint "after"\n' >"$WORK/fails.vn"
run 1 'before
** User Error: late failure
print "after"' -q -w -v fails.vn
run 1 'before
** User Error: late failure
print "after"' -q -v fails.vn

# File names are taken byte for byte: no escapes decoded, brackets allowed.
printf 'VANTU []\nprint "odd name"\n' >"$WORK/run(1).vn"
run 0 'odd name' -q -w -v "run(1).vn"
printf 'VANTU []\nprint "percent name"\n' >"$WORK/a%41.vn"
run 0 'percent name' -q -w -v "a%41.vn"

[ $failures = 0 ] && echo "all script run cases passed"
exit $((failures > 0))
