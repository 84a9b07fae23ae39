#!/usr/bin/env bash
# A server holds as many connections as its descriptor limit allows, far past the 1,024 a
# select() set can watch: 5,000 clients connected at once each get their line back.
# Usage: net_many_clients.sh <path of vantu>
set -u
VANTU=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
HERE=$(cd "$(dirname "$0")" && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export HOME=$WORK/home
mkdir -p "$HOME"
unset DISPLAY
if ! ulimit -n 6000 2>/dev/null; then
    echo "FAIL: the descriptor limit cannot be raised to 6000 (hard limit $(ulimit -Hn))"
    exit 1
fi
cat > "$WORK/server.vn" <<'VN'
VANTU [Title: "A server of 5,000 clients at once"]
listener: open/no-wait [scheme: 'tcp port-id: 0 local-ip: 127.0.0.1 backlog: 1024]
print ["PORT" listener/port-id]
connections: copy []
answered: 0
buffer: make string! 64
; Every connection stays open until all are answered: they are held at the same time.
while [answered < 5000] [
    ready: wait/all append reduce [listener 60] connections
    if none? ready [print ["FAILED: nothing woke;" length? connections "connected," answered "answered"] quit/return 1]
    foreach p ready [
        either same? p listener [
            while [not error? try [c: first listener]] [append connections c]
        ][
            clear buffer
            if positive? read-io p buffer 64 [
                insert p buffer
                answered: answered + 1
            ]
        ]
    ]
]
if 5000 <> length? connections [print ["FAILED:" length? connections "connections"] quit/return 1]
foreach p connections [close p]
close listener
VN
timeout 200 /usr/bin/python3 "$HERE/peers/descriptor_clients.py" many "$VANTU" "$WORK/server.vn"
