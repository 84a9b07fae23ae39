#!/bin/sh
# Header lines of a megabyte read by the http client from a loopback peer: the seconds of
# reading 9 such lines (under the bound of the headers as a whole), the fewest of RUNS runs
# (default 3). A reader that searches its buffer again after every read takes seconds here.
# Usage: bench/http_lines.sh [path-to-vantu]
here=$(cd "$(dirname "$0")" && pwd)
vantu=${1:-$here/../build/vantu}
work=$(mktemp -d)
/usr/bin/python3 "$here/../tests/shell/peers/http_hostile.py" plain "$work/port" "$work/log" "$work/none" &
peer=$!
trap 'kill $peer 2>/dev/null; rm -rf "$work"' EXIT
n=0
until [ -s "$work/port" ]; do
    n=$((n + 1))
    [ $n -gt 100 ] && { echo "the peer did not start" >&2; exit 1; }
    sleep 0.1
done
cat >"$work/lines.vn" <<EOF
VANTU []
t: now/precise
if "ok" <> read http://localhost:$(cat "$work/port")/lines?9 [quit/return 1]
print to decimal! difference now/precise t
EOF
best=
i=0
while [ $i -lt "${RUNS:-3}" ]; do
    s=$("$vantu" -q -w -s "$work/lines.vn") || { echo "the read failed" >&2; exit 1; }
    best=$(awk -v a="$best" -v b="$s" 'BEGIN { print (a == "" || b + 0 < a + 0) ? b : a }')
    i=$((i + 1))
done
echo "$best"
