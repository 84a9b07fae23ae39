#!/usr/bin/env bash
# The resolver's failures are errors a script catches: a resolver that cannot be started (no
# descriptor left) raises socket-open and is started at the next lookup once there is room; a
# resolver that stops answering makes every kind of lookup raise timeout after the timeout,
# and the next lookup starts a resolver that answers.
# Usage: net_resolver_faults.sh <path of vantu>
set -u
VANTU=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export HOME=$WORK/home
mkdir -p "$HOME"
unset DISPLAY
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
command -v pgrep >/dev/null || { echo "FAIL: pgrep is missing (procps)"; exit 1; }

cat > "$WORK/checks.vn" <<'VN'
VANTU [Title: "Checks"]
failures: 0
check: func [label [string!] expr [block!] /local r] [
    if any [error? set/any 'r try expr true <> :r] [
        failures: failures + 1
        print ["FAILED:" label]
        if error? get/any 'r [print mold disarm r]
    ]
]
raises: func [label [string!] id [word!] expr [block!] /local r] [
    either error? set/any 'r try expr [r: disarm r] [r: none]
    if any [none? r id <> r/id] [
        failures: failures + 1
        print ["FAILED:" label "did not raise" id]
        if r [print mold r]
    ]
]
VN

cat > "$WORK/start.vn" <<'VN'
VANTU [Title: "No descriptor for the resolver"]
do %checks.vn
write %x.txt "x"
held: copy []
loop 1000 [if error? try [append held open/read/direct %x.txt] [break]]
check "descriptors were used up" [not empty? held]
; The network starts now, with no room for the resolver's socket pair.
raises "a dns read" 'socket-open [read dns://localhost]
check "the run goes on" [error? try [open tcp://localhost:9]]
foreach p held [close p]
check "the resolver starts at the next lookup" [127.0.0.1 = read dns://localhost]
if failures > 0 [quit/return 1]
VN

cat > "$WORK/stopped.vn" <<'VN'
VANTU [Title: "A resolver that stops answering"]
do %checks.vn
system/schemes/default/timeout: 2
check "a lookup before" [127.0.0.1 = read dns://localhost]
signal: func [name] [
    call/wait rejoin [{for p in $(pgrep -P $PPID); do [ "$p" != $$ ] && kill -} name { "$p"; done}]
]
signal "STOP"
t0: now/precise
raises "a dns read" 'timeout [read dns://localhost]
check "after the timeout" [(difference now/precise t0) >= 0:00:01.9]
check "not long after it" [(difference now/precise t0) < 0:00:20]
check "the next lookup has a resolver that answers" [127.0.0.1 = read dns://localhost]
signal "STOP"
raises "the name of a tcp port" 'timeout [open tcp://localhost:9]
check "a new resolver again" [127.0.0.1 = read dns://localhost]
signal "STOP"
p: open dns:///async
p/timeout: 1
insert p "localhost"
raises "an asynchronous lookup" 'timeout [copy p]
insert p "localhost"
check "the port takes a new request" [127.0.0.1 = copy p]
close p
; Stopped and let go again before the timeout: its answer is taken.
signal "STOP"
p: open dns:///async
insert p "localhost"
signal "CONT"
check "a resumed resolver's answer" [127.0.0.1 = copy p]
close p
if failures > 0 [quit/return 1]
VN

cd "$WORK" || exit 1
out=$(ulimit -n 30; timeout 60 "$VANTU" -q -w -v start.vn 2>&1 </dev/null)
status=$?
[ $status = 0 ] || fail "no descriptor for the resolver: status $status: $out"
out=$(timeout 60 "$VANTU" -q -w -v -s stopped.vn 2>&1 </dev/null)
status=$?
[ $status = 0 ] || fail "a stopped resolver: status $status: $out"
if ((failures)); then exit 1; fi
echo "resolver faults: all passed"
