#!/usr/bin/env bash
# With more than 1,100 files open, every new descriptor is past what a select() set holds:
# call's pipes (input, output and error at once), a listening socket, a connection to it
# and the wait on them all still work.
# Usage: descriptors_past_setsize.sh <path of vantu>
set -u
VANTU=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export HOME=$WORK/home
mkdir -p "$HOME"
unset DISPLAY
if ! ulimit -n 4096 2>/dev/null; then
    echo "FAIL: the descriptor limit cannot be raised to 4096 (hard limit $(ulimit -Hn))"
    exit 1
fi
cat > "$WORK/many.vn" <<'VN'
VANTU [Title: "Descriptors past a set's size"]
failures: 0
check: func [label [string!] expr [block!] /local r] [
    if any [error? set/any 'r try expr true <> :r] [
        failures: failures + 1
        print ["FAILED:" label]
        if error? get/any 'r [print mold disarm r]
    ]
]
write %x.txt "x"
held: copy []
loop 1100 [append held open/read/direct %x.txt]
out: copy ""
err: copy ""
check "call's pump" [
    0 = call/wait/input/output/error {cat; echo to-error >&2} "in and out^/" out err
]
check "what the child wrote" [out = "in and out^/"]
check "what it wrote to standard error" [err = "to-error^/"]
check "a listening socket" [port? listener: open [scheme: 'tcp port-id: 0 local-ip: 127.0.0.1]]
check "a connection" [port? client: open join tcp://127.0.0.1: listener/port-id]
check "the wait for it" [same? listener wait [listener 30]]
server: first listener
insert client "ping"
buffer: make string! 16
check "the wait for its data" [same? server wait [server 30]]
check "the data" [all [4 = read-io server buffer 16 buffer = "ping"]]
foreach p reduce [server client listener] [close p]
foreach p held [close p]
if failures > 0 [quit/return 1]
VN
cd "$WORK" || exit 1
out=$(timeout 60 "$VANTU" -q -w -v -s many.vn 2>&1 </dev/null)
status=$?
if [ $status != 0 ] || grep -q -e '^FAILED' -e '^\*\* ' <<<"$out"; then
    echo "FAIL: status $status: $out"
    exit 1
fi
echo "descriptors past a set's size: all passed"
