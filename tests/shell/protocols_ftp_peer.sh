#!/usr/bin/env bash
# ftp URLs against pyftpdlib: write/append adds to a file (APPE), rename, delete, make-dir,
# listings parsed into names, types, sizes and dates (exists?, size?, info?, dir?), and server
# errors that name the ftp protocol.
# Usage: protocols_ftp_peer.sh <path of vantu>
source "$(dirname "$0")/peers/common.bash"
need python3-pyftpdlib $PY -c 'import pyftpdlib'

mkdir -p "$WORK/root/pub" "$WORK/root/old dir"
printf 'Read me\nplease\n' >"$WORK/root/readme.txt"
printf '\000\001\002binary\377' >"$WORK/root/data.bin"
printf 'spaced' >"$WORK/root/two  words.txt"
touch -d '2000-03-01 12:00:00 UTC' "$WORK/root/readme.txt"
chmod -R a+rwX "$WORK/root"

cat >"$WORK/ftpd.py" <<'PY'
import logging, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
root, portfile, log = sys.argv[1:4]
logging.basicConfig(filename=log, level=logging.DEBUG)
authorizer = DummyAuthorizer()
authorizer.add_user("user", "pw", root, perm="elradfmwMT")
authorizer.add_anonymous(root)
FTPHandler.authorizer = authorizer
server = FTPServer(("127.0.0.1", 0), FTPHandler)
with open(portfile + ".tmp", "w") as f:
    f.write(str(server.socket.getsockname()[1]))
import os
os.rename(portfile + ".tmp", portfile)
server.serve_forever(timeout=0.5)
PY
start ftp "$WORK/ftp.port" $PY "$WORK/ftpd.py" "$WORK/root" "$WORK/ftp.port" "$WORK/ftp.log"
PORT=$(cat "$WORK/ftp.port")

cat >"$WORK/checks.vn" <<EOF2
base: ftp://user:pw@127.0.0.1:$PORT/
root: %$WORK/root/
EOF2
cat >>"$WORK/checks.vn" <<'EOF2'
; data connections the active way (PORT), then the passive way (PASV)
system/schemes/ftp/passive: none
check [(read base/readme.txt) = "Read me^/please^/"]
check [found? find read base %data.bin]
check [15 = size? base/readme.txt]
system/schemes/ftp/passive: true

; write makes the file new, write/append adds to its end
write base/notes.txt "one^/"
write/append base/notes.txt "two^/"
check [(read root/notes.txt) = "one^/two^/"]
check [(read base/notes.txt) = "one^/two^/"]
write/append base/fresh.txt "made by append"
check [(read root/fresh.txt) = "made by append"]
write base/notes.txt "again"
check [(read root/notes.txt) = "again"]

; the listing: names as written (runs of blanks kept), directories with a slash
listing: read base
check [found? find listing %readme.txt]
check [found? find listing %pub/]
check [found? find listing %old%20dir/]
check [found? find listing to file! "two  words.txt"]
check [not find listing %./]

; what a listing tells: type, size and date
check [exists? base/readme.txt]
check [not exists? base/missing.txt]
check [10 = size? base/data.bin]
check [dir? (join base %pub/)]
check [not dir? base/readme.txt]
info: info? base/readme.txt
check [info/type = 'file]
check [info/size = 15]
check [info/date = 1-Mar-2000]
; a file of today is listed with its time instead of its year
info: info? base/notes.txt
check [info/size = 5]
check [(abs difference info/date now) < 26:00]
check ['directory = get in info? join base %pub/ 'type]
check [none? info? (join base %missing/)]

; rename, delete and make-dir act on the server's files
rename base/fresh.txt %renamed.txt
check [not exists? root/fresh.txt]
check [(read root/renamed.txt) = "made by append"]
check [exists? base/renamed.txt]
delete base/renamed.txt
check [not exists? root/renamed.txt]
make-dir (join base %made/)
check [dir? (join root %made/)]
check [dir? (join base %made/)]
write (join base %made/inner.txt) "deep"
check [(read (join root %made/inner.txt)) = "deep"]
check [[%inner.txt] = read (join base %made/)]
delete (join base %made/inner.txt)
delete (join base %made/)
check [not exists? (join root %made/)]
fails [delete base/never-there.txt] "never-there.txt"

; a refusal names the protocol, not the connection under it
fails [read base/missing.txt] "Server error: ftp 550"
fails [read ftp://user:wrong@127.0.0.1/readme.txt] "Server error: ftp 530"
EOF2
sed -i "s|ftp://user:wrong@127.0.0.1/|ftp://user:wrong@127.0.0.1:$PORT/|" "$WORK/checks.vn"
run_checks "$WORK/checks.vn" || { echo "--- server log:"; tail -40 "$WORK/ftp.log"; exit 1; }
# the append went to the server as APPE, the new file as STOR
grep -q 'APPE /notes.txt' "$WORK/ftp.log" || { echo "FAIL: no APPE in the server's log"; exit 1; }
grep -q 'STOR /notes.txt' "$WORK/ftp.log" || { echo "FAIL: no STOR in the server's log"; exit 1; }
grep -q -- '-> 200 Active data connection established' "$WORK/ftp.log" || { echo "FAIL: no PORT accepted"; exit 1; }
exit 0
