#!/usr/bin/env bash
# The machine's own name, looked up when the network starts, through a name server that never
# answers: the first network use goes on after the timeout, with no address for the machine,
# and the lookups after it are answered. Runs in namespaces of its own (a host name that no
# file lists, a resolv.conf naming a silent loopback server), which needs root.
# Usage: net_start_own_name.sh <path of vantu>
set -u
VANTU=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
WORK=$(mktemp -d)
PEER=
trap '[ -n "$PEER" ] && kill "$PEER" 2>/dev/null; rm -rf "$WORK"' EXIT
export HOME=$WORK/home
mkdir -p "$HOME"
unset DISPLAY
if ! unshare --uts --mount true 2>/dev/null; then
    echo "FAIL: this test needs root to make its own namespaces (unshare --uts --mount)"
    exit 1
fi
# A name server that reads every question and answers none, on a loopback address of its own.
SERVER=127.$((RANDOM % 200 + 20)).$((RANDOM % 250 + 1)).$((RANDOM % 250 + 1))
/usr/bin/python3 - "$WORK/peer.ready" "$SERVER" <<'PY' &
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((sys.argv[2], 53))
open(sys.argv[1], "w").write("ready")
s.settimeout(200)
try:
    while True:
        s.recvfrom(2048)
except socket.timeout:
    pass
PY
PEER=$!
for _ in $(seq 100); do [ -s "$WORK/peer.ready" ] && break; sleep 0.1; done
[ -s "$WORK/peer.ready" ] || { echo "FAIL: the silent name server did not start"; exit 1; }
printf 'nameserver %s\noptions timeout:30 attempts:3\n' "$SERVER" >"$WORK/resolv.conf"
cat >"$WORK/start.vn" <<'VN'
VANTU [Title: "The network starts with a name server that never answers"]
system/schemes/default/timeout: 2
t0: now/precise
r: try [read dns://localhost]
if error? :r [print ["FAILED: the first lookup raised" mold disarm r] quit/return 1]
if r <> 127.0.0.1 [print ["FAILED: the first lookup gave" mold r] quit/return 1]
if (difference now/precise t0) > 0:00:20 [print ["FAILED: the network took" difference now/precise t0 "to start"] quit/return 1]
if tuple? get in system/network 'host-address [print "FAILED: an address for the machine" quit/return 1]
if 127.0.0.1 <> read dns://localhost [print "FAILED: a later lookup" quit/return 1]
VN
cd "$WORK" || exit 1
out=$(unshare --uts --mount sh -c '
    hostname vantu-name-nobody-lists.invalid &&
    mount --bind "$1/resolv.conf" /etc/resolv.conf &&
    exec timeout 60 "$2" -q -w -v start.vn' sh "$WORK" "$VANTU" 2>&1 </dev/null)
status=$?
if [ $status != 0 ] || grep -q -e '^FAILED' -e '^\*\* ' <<<"$out"; then
    echo "FAIL: status $status: $out"
    exit 1
fi
echo "own name at the network's start: passed"
