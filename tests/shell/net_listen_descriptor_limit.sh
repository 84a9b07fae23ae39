#!/usr/bin/env bash
# A listening server that has used every descriptor: each connection it cannot accept is taken
# from the backlog and closed, raising once, so that a wait with the listen port first still
# serves the other ports; once descriptors are free again it accepts as before.
# Usage: net_listen_descriptor_limit.sh <path of vantu>
set -u
VANTU=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
HERE=$(cd "$(dirname "$0")" && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export HOME=$WORK/home
mkdir -p "$HOME"
unset DISPLAY
cat > "$WORK/server.vn" <<'VN'
VANTU [Title: "A server at its descriptor limit"]
listener: open [scheme: 'tcp port-id: 0 local-ip: 127.0.0.1 backlog: 16]
print ["PORT" listener/port-id]
if none? wait [listener 60] [print "FAILED: no control connection" quit/return 1]
control: first listener
control/timeout: 60
held: copy []
loop 100000 [if error? try [append held open udp://127.0.0.1:9] [break]]
if empty? held [print "FAILED: no descriptor to fill" quit/return 1]
insert control "full^/"
failures: 0
rounds: 0
served: false
buffer: make string! 64
; The listen port first: while a connection it cannot take stays pending it is ready at once.
while [all [not served rounds < 1000]] [
    rounds: rounds + 1
    woke: wait [listener control 60]
    case [
        none? woke [print "FAILED: nothing woke" quit/return 1]
        same? woke listener [if error? try [close first listener] [failures: failures + 1]]
        true [
            clear buffer
            read-io control buffer 64
            if find buffer "ping" [served: true]
        ]
    ]
]
if not served [print ["FAILED: the control connection was never served;" failures "accept failures"] quit/return 1]
if any [failures < 1 failures > 3] [print ["FAILED:" failures "accept failures for 3 pending connections"] quit/return 1]
insert control "pong^/"
foreach p held [close p]
insert control "freed^/"
if none? wait [listener 60] [print "FAILED: no connection after recovering" quit/return 1]
late: first listener
late/timeout: 60
clear buffer
until [read-io late buffer 64 find buffer newline]
insert late buffer
close late
close control
close listener
VN
timeout 200 /usr/bin/python3 "$HERE/peers/descriptor_clients.py" limit "$VANTU" "$WORK/server.vn"
