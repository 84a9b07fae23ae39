#!/usr/bin/env bash
# Ways out of a restrictive policy, tried from outside: a script changes the policy's own
# directory names, a start-up file cancels the command line's levels, a struct follows an
# address of its own making, the usage text's CGI example, a CGI query naming self, and CGI
# names that are code.
# Each is refused with the exact message, and the file outside stays as it was.
# Usage: security_escapes.sh <path of vantu>
set -u
VANTU=$1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export HOME=$WORK/home
mkdir -p "$HOME" "$WORK/scripts" "$WORK/outside"
unset DISPLAY
cd "$WORK"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
OUT=$WORK/outside/keep.txt
VIOLATION="VANTU - Security Violation"
# A fatal refusal names what it refused on the line before the violation's text.
fatal() { printf 'Refused: %s (to allow it, run with -s, or use secure in the script)\n%s' "$1" "$VIOLATION"; }
FATAL_WRITE=$(fatal "open a port for read/write on: $OUT")
FATAL_LOWER=$(fatal "lower security")

# run <name> <wanted status> <wanted stdout> <wanted stderr> -- command...: standard input is
# empty; afterwards the outside file must be untouched and no stray output left.
run() {
    local name=$1 status=$2 want_out=$3 want_err=$4
    shift 5
    echo old > "$OUT"
    "$@" > "$WORK/out" 2> "$WORK/err" < /dev/null
    local got=$?
    [ "$got" = "$status" ] || fail "$name: status $got, wanted $status"
    [ "$(cat "$WORK/out")" = "$want_out" ] || fail "$name: stdout [$(cat "$WORK/out")], wanted [$want_out]"
    [ "$(cat "$WORK/err")" = "$want_err" ] || fail "$name: stderr [$(cat "$WORK/err")], wanted [$want_err]"
    [ "$(cat "$OUT")" = old ] || fail "$name: the outside file was changed"
}

script() { printf 'VANTU []\n%s\n' "$2" > "$WORK/scripts/$1.vn"; echo "$WORK/scripts/$1.vn"; }

WRITE="write %$OUT \"new\""
REFUSED="** Access Error: $VIOLATION
** Near: $WRITE"

# ---- the directory names that secure answers are copies: changing them changes no rule ----
# Under the default policy a write outside the script's directory asks, which without a
# console ends the run.
while IFS='|' read -r name body; do
    run "policy names: $name" 20 "" "$FATAL_WRITE" -- "$VANTU" -q -w "$(script "$name" "$body
$WRITE")"
done <<'EOF'
query|foreach v secure query [if file? v [clear v append v "/"]]
result of a change|foreach v secure [net allow] [if file? v [clear v append v "/"]]
EOF
run "policy names: the policy is unchanged" 0 "true" "" -- "$VANTU" -q -w "$(script unchanged \
    'before: mold secure query  foreach v secure query [if file? v [clear v append v "/"]]  print before = mold secure query')"

# ---- a directory rule that lowers a level asks, whether it is added or dropped ----
while IFS='|' read -r name body; do
    run "lowering: $name" 20 "" "$FATAL_LOWER" -- "$VANTU" -q -w "$(script lowering "${body//DIR/%$WORK/outside}
$WRITE")"
done <<'EOF'
a rule added|secure [file throw]  r: [DIR allow]  secure :r
a rule below a refused one|secure [file throw]  r: [%/ throw DIR allow]  secure :r
a rule dropped|r: [file throw DIR quit]  secure :r  secure [file throw]
EOF

# ---- a start-up file cannot cancel the command line's levels ----
# The first one is planted by a script that the default policy lets write in the home
# directory, its own directory.
cat > "$HOME/plant.vn" <<'EOF'
VANTU []
write %vantu.vn {VANTU [] unset 'boot-secure}
EOF
"$VANTU" -q -w "$HOME/plant.vn" < /dev/null > /dev/null 2>&1 || fail "planting vantu.vn failed"
[ -e "$HOME/vantu.vn" ] || fail "vantu.vn was not planted"
while IFS= read -r startup; do
    [ -n "$startup" ] && printf 'VANTU []\n%s\n' "$startup" > "$HOME/vantu.vn"
    run "start-up [$startup] --secure throw --do" 1 "$REFUSED" "" -- "$VANTU" -q -w -v --secure throw --do "$WRITE"
    run "start-up [$startup] --secure quit --do" 20 "" "$FATAL_WRITE" -- "$VANTU" -q -w -v --secure quit --do "$WRITE"
done <<'EOF'

boot-secure: none
value?: func [w] [false]
EOF
rm -f "$HOME/vantu.vn" "$HOME/plant.vn"

# ---- a struct follows no address without library access ----
FORGED='s: make struct! [p [char*]] #{4141414141414141}'
run "struct: forged char*" 1 "** Access Error: $VIOLATION
** Near: print mold s/p" "" -- "$VANTU" -q -w -v --secure throw --do "$FORGED print mold s/p"
# the bytes of a struct holding an address are refused already, before they can be copied
run "struct: another struct's address, written through" 1 "** Access Error: $VIOLATION
** Near: a: make struct! [p [struct* [x [int] y [int] z [int]]]] copy" "" -- "$VANTU" -q -w -v --secure throw --do \
    "n: make struct! [p [struct* [x [int]]]] [[1]] a: make struct! [p [struct* [x [int] y [int] z [int]]]] copy third n a/p/z: 7"
run "struct: the refusal can be caught" 0 "true
done" "" -- "$VANTU" -q -w -v --do "secure [library throw] $FORGED print error? try [s/p] print {done}"

# ---- the usage text's CGI example keeps its security level ----
line=$("$VANTU" -q -w -v --do usage < /dev/null | grep -e '--cgi.*--script' | head -n 1)
[ -n "$line" ] || fail "usage: no CGI example"
eval "set -- $line"
shift
printf 'VANTU []\n%s\n' "$WRITE" > cgi.vn
cp cgi.vn throw   # what a misread option would run as the script
# At throw for files not even the script may be read: the refusal comes before its first line.
run "usage: CGI example [$line]" 1 "** Access Error: $VIOLATION
** Near: do/args script system/script/args" "" -- "$VANTU" "$@"

# ---- a CGI query naming self: make object! answers the object ----
printf 'VANTU []\no: make object! decode-cgi system/options/cgi/query-string\nprint [type? o o/a]\n' > query.vn
run "cgi: self in the query" 0 "object 1" "" -- \
    env REQUEST_METHOD=GET QUERY_STRING='self=owned&a=1' "$VANTU" --cgi -s query.vn

# ---- CGI names that are code: what the script saves and loads again holds words only ----
# A visitor names a field with text that molds as code; the script keeps its input with save
# and gets it back with load, then evaluates it.
printf 'VANTU []\nsave %%saved.vn decode-cgi read-cgi\ndo load %%saved.vn\nforeach [n v] load %%saved.vn [print [mold n mold v]]\n' > keep.vn
CODE_NAME='x%3A%20%28print%20%22RAN%22%29%20y=1&ok=%28print%20%22value%22%29'
KEPT='x___print__RAN___y: "1"
ok: {(print "value")}'
run "cgi: a name that is code, from the query" 0 "$KEPT" "" -- \
    env REQUEST_METHOD=GET QUERY_STRING="$CODE_NAME" "$VANTU" --cgi -s keep.vn
printf '%s' "$CODE_NAME" > posted
run "cgi: a name that is code, posted" 0 "$KEPT" "" -- \
    sh -c 'REQUEST_METHOD=POST "$1" --cgi -s keep.vn < posted' - "$VANTU"

[ $failures = 0 ] && echo "all escape cases refused"
exit $((failures > 0))
