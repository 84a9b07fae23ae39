#!/usr/bin/env bash
# A message goes out through esmtp (insert, send) and smtp (a DATA write) as its lines were
# given, each ending CR LF: a CR inside a line stays, blank lines at the end stay, a CR LF
# in the text is one line end, and a line that begins with a dot gets one more.
# Usage: protocols_smtp_bodies.sh <path of vantu>
source "$(dirname "$0")/peers/common.bash"
start smtp "$WORK/smtp.port" $PY "$(dirname "$0")/peers/mail_peers.py" smtp "$WORK/smtp.port" "$WORK/smtp.log"

cat >"$WORK/checks.vn" <<EOF3
smtp: $(cat "$WORK/smtp.port")
log: %$WORK/smtp.log
EOF3
cat >>"$WORK/checks.vn" <<'EOF3'
; what the server got in the last DATA
last-data: func [/local text] [
    text: to string! read/binary log
    any [find/last/tail text "^M^/DATA^M^/" ""]
]
cases: [
    "a^Mb^/c" "a^Mb^M^/c^M^/.^M^/"
    "one^/^/^/" "one^M^/^M^/^M^/.^M^/"
    "^/" "^M^/.^M^/"
    "" ".^M^/"
    "crlf^M^/line^M^/" "crlf^M^/line^M^/.^M^/"
    ".dot^/..two^/x.^/" "..dot^M^/...two^M^/x.^M^/.^M^/"
    "no end" "no end^M^/.^M^/"
]
port: open compose [scheme: 'esmtp host: 127.0.0.1 port-id: (smtp)]
foreach [message wire] cases [
    insert port reduce [a@b.c [x@y.z] message]
    check [wire = last-data]
]
close port
port: open compose [scheme: 'smtp host: 127.0.0.1 port-id: (smtp)]
foreach [message wire] cases [
    insert port "MAIL FROM:<a@b.c>"
    insert port "RCPT TO:<x@y.z>"
    insert port join "DATA^/" message
    check [wire = last-data]
]
close port
; send keeps a body's own ending too
system/schemes/esmtp/host: 127.0.0.1
system/schemes/esmtp/port-id: smtp
system/user/email: a@b.c
send/subject x@y.z "x^Mz^/^/" "s"
check [found? find/match find last-data "^M^/^M^/x" "^M^/^M^/x^Mz^M^/^M^/.^M^/QUIT^M^/"]
EOF3
run_checks "$WORK/checks.vn" || { tail -c 300 "$WORK/smtp.log" | od -c; exit 1; }
echo "mail bodies: all passed"
