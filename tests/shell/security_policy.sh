#!/usr/bin/env bash
# The security policy seen from outside: a refused write leaves the file as it was and prints
# the exact message; "quit" and "ask" without a console end the program with status 20;
# lowering the security without a console is refused the same way.
# Usage: security_policy.sh <path of vantu>
set -u
VANTU=$1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export HOME=$WORK/home
mkdir -p "$HOME" "$WORK/scripts" "$WORK/data"
unset DISPLAY
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# case: name, script body, wanted status, wanted text (exact) on standard error for a fatal
# refusal, or on standard output for an error report; options for the run may follow
check() {
    local name=$1 body=$2 status=$3 wanted=$4 stream=err
    shift 4
    [ "$status" = 20 ] || stream=out
    echo old > "$WORK/data/keep.txt"
    rm -f "$WORK/data/fresh.txt"
    printf 'VANTU []\n%s\nprint "after"\n' "$body" > "$WORK/scripts/$name.vn"
    "$VANTU" -q -w "$@" "$WORK/scripts/$name.vn" > "$WORK/out" 2> "$WORK/err" < /dev/null
    local got=$?
    [ "$got" = "$status" ] || fail "$name: status $got, wanted $status"
    [ "$(cat "$WORK/$stream")" = "$wanted" ] || fail "$name: std$stream [$(cat "$WORK/$stream")], wanted [$wanted]"
    [ "$(cat "$WORK/data/keep.txt")" = old ] || fail "$name: keep.txt changed"
    [ ! -e "$WORK/data/fresh.txt" ] || fail "$name: fresh.txt was created"
    if grep -qx after "$WORK/out"; then fail "$name: the script went on after the refusal"; fi
}

D=$WORK/data
# The fatal refusal names what was refused on the line before the violation's own text.
HINT="(to allow it, run with -s, or use secure in the script)"
refused() { printf 'Refused: %s %s\nVANTU - Security Violation' "$1" "$HINT"; }
# The default policy asks for writes outside the script's directory: no console, so it ends.
check default-ask "write %$D/keep.txt \"new\"" 20 "$(refused "open a port for read/write on: $D/keep.txt")"
check default-ask-new "write %$D/fresh.txt \"new\"" 20 "$(refused "open a port for read/write on: $D/fresh.txt")"
# (reads ask under the default policy: asking for them again is no lowering)
check quit "secure [file [ask read quit write]] write %$D/keep.txt \"new\"" 20 "$(refused "open a port for read/write on: $D/keep.txt")"
check lowering "secure throw secure allow write %$D/keep.txt \"new\"" 20 "$(refused "lower security")"
check throw "secure [file [ask read throw write]] write %$D/keep.txt \"new\"" 1 \
"** Access Error: VANTU - Security Violation
** Near: write %$D/keep.txt \"new\"
print \"after\""
# delete reads the directory first: from -s the reads stay allowed, so the write part refuses
check delete "secure [file [allow read throw write]] delete %$D/keep.txt" 1 \
"** Access Error: VANTU - Security Violation
** Where: delete
** Near: remove pos
close port" -s

# Under the default policy a script reads the home directory and writes its own directory;
# a read anywhere else asks, which without a console ends the run.
echo home > "$HOME/h.txt"
printf 'VANTU []\nif not "home^/" = read %%%s/h.txt [quit/return 3]\nwrite %%mine.txt "x"\n' "$HOME" > "$WORK/scripts/read.vn"
"$VANTU" -q -w "$WORK/scripts/read.vn" > /dev/null 2> "$WORK/err"
status=$?
[ $status = 0 ] || fail "read: status $status ($(cat "$WORK/err"))"
[ -e "$WORK/scripts/mine.txt" ] || fail "read: the script's own directory was not writable"
check read-elsewhere "read %$D/keep.txt" 20 "$(refused "open a port for read only on: $D/keep.txt")"

[ $failures = 0 ] && echo "all security cases passed"
exit $((failures > 0))
