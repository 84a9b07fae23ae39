#!/usr/bin/env bash
# The resolver process killed under the program: a lookup pending then raises timeout, the
# next lookup (a dns read, a tcp open by name) starts a new resolver and is answered.
# Usage: resolver_restart.sh <path of vantu>
set -u
VANTU=$(realpath "$1")
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export HOME=$WORK
unset DISPLAY
cd "$WORK"
NAME=$(basename "$VANTU")
# Signals the program's children that bear its name (the resolver is forked, not run anew).
# A kill returns once the child is dead (a zombie or gone), so the next lookup meets a dead
# resolver, not a dying one; a stop, once the child is stopped.
cat >signal.sh <<SH
for p in \$(ps -o pid=,comm= --ppid "\$1" | awk '\$2 == "$NAME" {print \$1}'); do
    kill -"\$2" "\$p"
    want=Z; [ "\$2" = STOP ] && want=T
    for _ in \$(seq 200); do
        state=\$(ps -o stat= -p "\$p" | cut -c1)
        [ -z "\$state" ] || [ "\$state" = "\$want" ] && break
        sleep 0.05
    done
done
SH
cat >restart.vn <<'VN'
VANTU []
signal-resolver: func [signal] [call/wait join "sh signal.sh $PPID " signal]
outcome: func [code [block!] /local r] [
    either error? set/any first [r] try code [r: disarm r form r/id] [form get/any first [r]]
]
server: open tcp://:0
print outcome [read dns://localhost]
signal-resolver "KILL"
print outcome [read dns://localhost]
signal-resolver "KILL"
print outcome [close open join tcp://localhost: server/local-port "connected"]
; held stopped while a lookup is sent, then killed: that lookup is lost
signal-resolver "STOP"
d: open dns:///async
insert d "localhost"
signal-resolver "KILL"
print outcome [wait [d 10] copy d]
close d
print outcome [read dns://localhost]
VN
out=$(timeout 60 "$VANTU" -q -w -s restart.vn </dev/null 2>&1)
wanted="127.0.0.1
127.0.0.1
connected
timeout
127.0.0.1"
if [ "$out" != "$wanted" ]; then
    echo "FAIL: got
$out
wanted
$wanted"
    exit 1
fi
echo "resolver restart: all passed"
