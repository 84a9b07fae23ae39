#!/usr/bin/env bash
# The peak memory of reading a large http or https body, with a length, chunked or ended by
# the close: the body is held about once, not once per layer it passes through. The peak RSS
# of each read, net of a bare start, must stay within 1.5 times the body's size.
# Usage: protocols_http_memory.sh <path of vantu>
source "$(dirname "$0")/peers/common.bash"
need openssl command -v openssl
need time test -x /usr/bin/time
PEER=$(dirname "$0")/peers/http_hostile.py
SIZE=200000000

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$WORK/key.pem" -out "$WORK/cert.pem" -days 2 \
    -subj /CN=localhost -addext subjectAltName=DNS:localhost >"$WORK/openssl.out" 2>&1 ||
    { echo "FAIL: no certificate:"; cat "$WORK/openssl.out"; exit 1; }
start plain "$WORK/plain.port" $PY "$PEER" plain "$WORK/plain.port" "$WORK/plain.log" "$WORK/tls.port"
start tls "$WORK/tls.port" $PY "$PEER" tls "$WORK/tls.port" "$WORK/tls.log" "$WORK/plain.port" \
    "$WORK/cert.pem" "$WORK/key.pem"

# peak KB of a script that reads URL with READ (read or read/binary), and checks the length
peak() {
    printf 'VANTU []\nnet-utils/ssl-ca-file: %%%s/cert.pem\n%s\n' "$WORK" "$1" >"$WORK/m.vn"
    (cd "$WORK" && timeout 200 /usr/bin/time -v "$VANTU" -q -w -s m.vn </dev/null >"$WORK/m.out" 2>&1) ||
        { echo "FAIL: the read of [$1] failed:" >&2; cat "$WORK/m.out" >&2; return 1; }
    grep -q '^read-whole$' "$WORK/m.out" || { echo "FAIL: [$1] read no whole body:" >&2; cat "$WORK/m.out" >&2; return 1; }
    sed -n 's/.*Maximum resident set size (kbytes): //p' "$WORK/m.out"
}
bare=$(peak 'print "read-whole"') || exit 1
plain=$(cat "$WORK/plain.port")
tls=$(cat "$WORK/tls.port")
# A body of no length grows its buffer as it comes. The sanitizers' realloc always copies and
# holds the old area until the new one is full, so there the bound of those is twice the body.
grown=15
if ldd "$VANTU" | grep -q libasan; then
    export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=0
    grown=20
fi
status=0
while read -r tenths case; do
    case=${case//PLAIN/$plain}
    case=${case//TLS/$tls}
    kb=$(peak "if $SIZE = length? $case [print \"read-whole\"]") || exit 1
    net=$(( (kb - bare) * 1024 ))
    if [ $net -gt $((SIZE / 10 * tenths)) ]; then
        echo "FAIL: [$case] peaked at $net bytes beyond the start, more than $tenths tenths of the body"
        status=1
    fi
done <<EOF
15 read http://localhost:PLAIN/big?$SIZE
15 read/binary https://localhost:TLS/big?$SIZE
$grown read https://localhost:TLS/big-chunked?$SIZE
$grown read/binary https://localhost:TLS/big-unsized?$SIZE
EOF
exit $status
