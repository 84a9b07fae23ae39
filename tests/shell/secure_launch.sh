#!/usr/bin/env bash
# A launched run is never less restricted than the run that launched it: the launch is judged
# at the shell level (with /secure-cmd too), and the child, and its own child, hold the
# parent's levels on top of their own defaults: what the parent could not read, write or reach,
# they cannot either. A policy text the program did not write restricts everything.
# Usage: secure_launch.sh <path of vantu>
set -u
VANTU=$(realpath "$1")
W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
export HOME=$W/home
unset DISPLAY
mkdir -p "$HOME/data/deep" "$W/apps"
cd "$W"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
echo secret >"$HOME/secret.txt"
printf data >"$HOME/data/d.txt"
printf deep >"$HOME/data/deep/d.txt"

# The child reports what it may do, one outcome a line, and ends with a marker. Library access
# comes last: where the child's own default (ask) holds, no one can answer and the run ends.
cat >"$W/apps/child.vn" <<EOF
VANTU []
outcome: func [code /local r] [
    either error? set/any 'r try code [r: disarm r form r/code] [either string? get/any 'r [r] [{ok}]]
]
print [{secret:} outcome [read %$HOME/secret.txt]]
print [{data:} outcome [read %$HOME/data/d.txt]]
print [{deep:} outcome [read %$HOME/data/deep/d.txt]]
print [{own write:} outcome [write %$W/apps/own.txt {x}]]
print [{net:} outcome [close open tcp://127.0.0.1:1]]
print [{library:} outcome [load/library %libc.so.6]]
print {end}
EOF

# wait_for <file> <pattern>: a line of the file matches within 60 seconds.
wait_for() {
    local n=0
    until grep -qE -- "$2" "$1" 2>/dev/null; do
        n=$((n + 1))
        [ $n -gt 600 ] && return 1
        sleep 0.1
    done
}

# parent <policy block> <launch form>: a parent script that sets the policy and launches the child.
parent() {
    printf 'VANTU []\nsecure %s\nprint ["parent:" either error? try [%s %%%s] ["refused"] ["launched"]]\n' \
        "$1" "$2" "$W/apps/child.vn" >"$W/parent.vn"
}

# launch_case <name> <policy block> <launch form> <wanted lines...>: what the parent printed and
# what its child printed, in order.
launch_case() {
    local name=$1 out=$W/case.out want
    parent "$2" "$3"
    shift 3
    want=$(printf '%s\n' "$@")
    rm -f "$W/apps/own.txt" "$out"
    timeout 60 "$VANTU" -q -w -v -s "$W/parent.vn" >"$out" 2>&1 </dev/null
    [ "$want" = "parent: refused" ] || wait_for "$out" "^end$|^VANTU - Security" || fail "$name: the child did not finish: $(cat "$out")"
    [ "$(cat "$out")" = "$want" ] || fail "$name: got
$(cat "$out")
wanted
$want"
    if [ -e "$W/apps/own.txt" ] && ! grep -q "own write: ok" <<<"$want"; then fail "$name: the child wrote its own folder"; fi
}

# Under shell throw no launch starts anything, /secure-cmd or not.
for form in launch launch/secure-cmd; do
    launch_case "$form under shell throw" "[net throw file throw shell throw library throw]" "$form" "parent: refused"
done

# The parent reads only the apps and data folders but may start programs: its child reads
# nothing else, writes nothing, reaches no network and loads no library, though its own
# defaults (the home folder readable, its own folder writable, the network allowed) allow the
# first three and ask for the last.
RESTRICTED="[net throw file throw shell allow library throw %$W/apps [allow read] %$HOME/data [allow read]]"
for form in launch launch/secure-cmd; do
    launch_case "$form from a restricted run" "$RESTRICTED" "$form" "parent: launched" \
        "secret: 514" "data: data" "deep: deep" "own write: 514" "net: 514" "library: 514" "end"
done

# The child sees the outcome its parent would for each path, whichever order the rules had:
# a rule set later wins over a deeper one set before it.
launch_case "a later rule over a deeper one" \
    "[net throw file throw shell allow library throw %$W/apps [allow read] %$HOME/data/deep throw %$HOME/data [allow read]]" \
    launch "parent: launched" "secret: 514" "data: data" "deep: deep" "own write: 514" "net: 514" "library: 514" "end"
launch_case "a deeper rule over an earlier one" \
    "[net throw file throw shell allow library throw %$W/apps [allow read] %$HOME/data [allow read] %$HOME/data/deep throw]" \
    launch "parent: launched" "secret: 514" "data: data" "deep: 514" "own write: 514" "net: 514" "library: 514" "end"

# The child's own launch hands on the same policy. A stand-in program records the arguments a
# launch gives; each run is then made from them, with -s so that only the hand-over restricts.
cat >"$W/logger" <<'SH'
#!/bin/sh
for a in "$@"; do printf '%s\n' "$a"; done >"$(dirname "$0")/args.tmp" && mv "$(dirname "$0")/args.tmp" "$(dirname "$0")/args"
SH
chmod +x "$W/logger"
ln -s "$W/logger" "$W/prog"
parent "[net throw file throw shell allow library throw %$W/apps [allow read] %$HOME/data [allow read] %$HOME/data/deep throw]" launch
rm -f "$W/args"
(exec -a "$W/prog" "$VANTU" -q -w -v -s "$W/parent.vn" >/dev/null 2>&1 </dev/null)
wait_for "$W/args" "-l" || fail "the parent's launch gave no arguments"
mapfile -t args <"$W/args"
[ "${args[0]:-}" = "--parent-policy" ] && [ "${args[2]:-}" = "-l" ] && [ "${args[3]:-}" = "$W/apps/child.vn" ] ||
    fail "the launch's arguments: ${args[*]}"
printf 'VANTU []\nlaunch %%%s\nprint "handed on"\n' "$W/apps/child.vn" >"$W/apps/middle.vn"
rm -f "$W/args"
out=$(exec -a "$W/prog" "$VANTU" -q -w -v -s "${args[0]:-}" "${args[1]:-}" "$W/apps/middle.vn" 2>&1 </dev/null)
[ "$out" = "handed on" ] || fail "the child could not launch: $out"
wait_for "$W/args" "-l" || fail "the child's launch gave no arguments"
mapfile -t again <"$W/args"
out=$(timeout 60 "$VANTU" -q -w -v -s "${again[@]}" 2>&1 </dev/null)
[ "$out" = "secret: 514
data: data
deep: 514
own write: 514
net: 514
library: 514
end" ] || fail "the grandchild: $out"

# A policy too large to hand over in one argument refuses the launch rather than dropping it.
cat >"$W/big.vn" <<EOF
VANTU []
rules: copy [shell allow]
repeat i 1500 [repend rules [join %/a-folder-name-long-enough-that-fifteen-hundred-of-them-pass-any-one-argument/ i [throw read]]]
secure :rules
r: disarm try [launch %$W/apps/child.vn]
print ["parent:" r/code]
EOF
out=$(timeout 60 "$VANTU" -q -w -v -s "$W/big.vn" 2>&1 </dev/null)
[ "$out" = "parent: 514" ] || fail "a policy too large to hand over: $out"

# The hand-over only ever adds restrictions: -s does not lift it, and a text that is not the
# program's own restricts everything (with no one to ask, the first access ends the run).
out=$(timeout 60 "$VANTU" -q -w -v -s --parent-policy bogus --do "read %$HOME/data/d.txt print {ran}" 2>&1 </dev/null)
status=$?
[ $status = 20 ] && [ "$out" = "Refused: open a port for read only on: $HOME/data/d.txt (to allow it, run with -s, or use secure in the script)
VANTU - Security Violation" ] || fail "a malformed hand-over: status $status: $out"
for text in "1111333" "1111111;333${#W}:$W"; do
    out=$(timeout 60 "$VANTU" -q -w -v -s --parent-policy "$text" --do "print error? try [read %$HOME/secret.txt]" 2>&1 </dev/null)
    [ "$out" = true ] || fail "the hand-over $text under -s: $out"
done

[ $failures = 0 ] && echo "every launched run holds its parent's policy"
exit $((failures > 0))
