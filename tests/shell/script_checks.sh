#!/usr/bin/env bash
# The checks the test scripts share (tests/scripts/lib/check.vn): a script whose checks hold
# exits 0 and prints nothing; one failed check of any form prints its "FAILED:" line, the
# checks after it still run, and done quits with status 1.
# Usage: script_checks.sh <path of vantu>
set -u
VANTU=$1
LIB=$(cd "$(dirname "$0")/../scripts/lib" && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export HOME=$WORK
unset DISPLAY
failures=0
cp -r "$LIB" "$WORK/lib"   # a link would lead out of the home folder the policy lets it read

# run <wanted status> <wanted output> <checks>: the checks run between loading the helper and done.
run() {
    printf 'VANTU []\ndo %%lib/check.vn\n%s\ndone\n' "$3" >"$WORK/case.vn"
    "$VANTU" -q -w -v "$WORK/case.vn" </dev/null >"$WORK/out" 2>&1
    local got=$?
    if [ "$got" != "$1" ] || [ "$(cat "$WORK/out")" != "$2" ]; then
        echo "FAIL: checks"
        echo "$3"
        echo "left with status $got (wanted $1); output:"
        cat "$WORK/out"
        echo "--- wanted:"
        echo "$2"
        failures=$((failures + 1))
    fi
}

run 0 '' 'check [1 < 2]
check ["labelled" 2 = 2]
check ["labelled, and set after it" x: 5 x = 5]
check [join "joined " 1 x = 5]
check-error ["labelled" 1 / 0] '"'"'zero-divide
check/gives [next "abc"] next "abc"
check/gives [()] ()
check/molded [reduce [true 0.1 + 0.2]] [true 0.3]
cases [[1 + 1] 2 [first [a]] (first [a]) [to word! "b"] '"'"'b [1 / 0] error/zero-divide]
cases/molded [[reduce [none]] [none]]
check-error [1 / 0] '"'"'zero-divide
check-error/arg [to integer! "x"] '"'"'invalid-arg "x"
checks "rows" ["sum" 1 + 1 2 "text" "a" "A"]'

ran='check [print "still runs" true]'
run 1 'FAILED: [1 > 2] gave #[false]
still runs
1 checks failed' "check [1 > 2]
$ran"
run 1 'FAILED: [1] gave 1
1 checks failed' 'check [1]'
run 1 'FAILED: the label gave #[none]
FAILED: ["a" = "b"] gave #[false]
FAILED: made 2 gave #[false]
FAILED: held gave #[false]
FAILED: no error gave 2 wanted the error zero-divide
5 checks failed' 'check ["the label" none]
check ["a" = "b"]
check [rejoin ["made " 1 + 1] 1 > 2]
named: "held" check [named 1 > 2]
check-error ["no error" 1 + 1] '"'"'zero-divide'
run 1 'FAILED: [1 / 0] raised zero-divide
still runs
1 checks failed' "check [1 / 0]
$ran"
run 1 'FAILED: [next "abc"] gave #[string! "abc" 2] wanted #[string! "abc" 3]
1 checks failed' 'check/gives [next "abc"] at "abc" 3'
run 1 'FAILED: [copy "ab"] gave "ab" wanted "AB"
FAILED: [()] gave no value wanted 1
FAILED: [1] gave 1 wanted no value
3 checks failed' 'check/gives [copy "ab"] "AB"
check/gives [()] 1
check/gives [1] ()'
run 1 'FAILED: [1 + 1] gave 2 wanted 2.0
FAILED: [[none]] gave [none] wanted [#[none]]
FAILED: [1 + 1] gave 2 wanted error/zero-divide
still runs
3 checks failed' "cases [[1 + 1] 2.0 [[none]] [#[none]] [1 + 1] error/zero-divide]
$ran"
run 1 'FAILED: [1.5] gave 1.5 wanted 1
FAILED: [copy "ab"] gave "ab" wanted "AB"
2 checks failed' 'check/molded [1.5] 1
check/molded [copy "ab"] "AB"'
run 1 'FAILED: [reduce [true]] gave [#[true]] wanted [false]
1 checks failed' 'cases/molded [[reduce [true]] [false]]'
run 1 'FAILED: [1 + 1] gave 2 wanted the error zero-divide
FAILED: [1 / 0] raised zero-divide wanted the error no-value
FAILED: [to integer! "x"] raised invalid-arg with "x" wanted "X"
still runs
3 checks failed' "check-error [1 + 1] 'zero-divide
check-error [1 / 0] 'no-value
check-error/arg [to integer! \"x\"] 'invalid-arg \"X\"
$ran"
run 1 'FAILED: rows second gave 3 expected 4
still runs
1 checks failed' "checks \"rows\" [\"first\" 1 + 1 2 \"second\" 1 + 2 2 + 2]
$ran"
run 1 'FAILED: told so
FAILED: told 2
2 checks failed' 'fail "told so"
fail ["told" 1 + 1]'

[ $failures = 0 ] && echo "all check forms passed and failed as they should"
exit $((failures > 0))
