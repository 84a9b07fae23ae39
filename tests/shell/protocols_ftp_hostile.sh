#!/usr/bin/env bash
# ftp reads against a server whose transfers end badly: a download is the file only when the
# transfer ends with the server's success reply and, where SIZE told one, with that many bytes;
# a cut, a 426, a dropped command connection, a file that grew or a size that is no number
# raise. Listings past 10,000 lines or 10 MB are stopped. A failed transfer leaves no broken
# command connection behind for the next read.
# Usage: protocols_ftp_hostile.sh <path of vantu>
source "$(dirname "$0")/peers/common.bash"
start ftp "$WORK/ftp.port" $PY "$(dirname "$0")/peers/hostile_ftp_peer.py" "$WORK/ftp.port" "$WORK/ftp.log"

cat >"$WORK/checks.vn" <<EOF2
base: ftp://127.0.0.1:$(cat "$WORK/ftp.port")/
EOF2
cat >>"$WORK/checks.vn" <<'EOF2'
check [(read/binary base/exact) = #{68656C6C6F}]
check [(read base/exact) = "hello"]
; from an index, the bytes after it are all that SIZE asks for
check [(read/binary/skip base/exact 2) = #{6C6C6F}]
; without a size, the success reply alone says the file is whole
check [(read/binary base/unsized) = #{68656C}]

foreach [name text] [
    aborted "426 Transfer aborted"
    whole-aborted "426 Transfer aborted"
    dropped "connection failed"
    unsized-dropped "connection failed"
    fewer "3 of 5 bytes"
    grew "more than its size of 5 bytes"
    grew-from-empty "more than its size of 0 bytes"
    negative "213 -5"
    garbled "213 five"
] [
    fails [read/binary base/:name] text
    fails [read base/:name] text
    ; the command connection of the failed transfer is not the next one's
    check [(read/binary base/exact) = #{68656C6C6F}]
]

check [[%one %two] = read (join base %small/)]
fails [read (join base %lines/)] "ftp reply of more than 10000 lines"
fails [read (join base %bytes/)] "ftp reply of more than 10000 lines or 10485760 bytes"
check [[%one %two] = read (join base %small/)]
EOF2
run_checks "$WORK/checks.vn" || { echo "--- commands the server got:"; tail -40 "$WORK/ftp.log"; exit 1; }
echo "ftp against a server whose transfers end badly: all passed"
