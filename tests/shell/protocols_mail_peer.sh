#!/usr/bin/env bash
# Outside values in mail commands, against loopback servers that keep every byte they receive:
# imap sends user names, passwords and mailboxes as quoted strings that the server reads back
# as the same single arguments, and refuses what a quoted string cannot hold; esmtp refuses an
# address that could close its < > or end its line, and no protocol line carries a NUL. Nothing
# of a refused value reaches the server.
# Usage: protocols_mail_peer.sh <path of vantu>
source "$(dirname "$0")/peers/common.bash"
PEERS=$(dirname "$0")/peers/mail_peers.py

# the one login and mailbox the imap server accepts
IMAP_USER='u" "X'
IMAP_PASS='p"w\d \\ "'
IMAP_BOX='INBOX" {7}'
start imap "$WORK/imap.port" $PY "$PEERS" imap "$WORK/imap.port" "$WORK/imap.log" "$IMAP_USER" "$IMAP_PASS" "$IMAP_BOX"
start smtp "$WORK/smtp.port" $PY "$PEERS" smtp "$WORK/smtp.port" "$WORK/smtp.log"

cat >"$WORK/checks.vn" <<EOF2
imap: $(cat "$WORK/imap.port")
smtp: $(cat "$WORK/smtp.port")
work: %$WORK/
EOF2
cat >>"$WORK/checks.vn" <<'EOF2'
received: func [name] [any [attempt [to string! read/binary work/:name] ""]]
since: func [name mark] [skip received name mark]
imap-spec: func [user pass box] [
    compose [scheme: 'imap host: 127.0.0.1 port-id: (imap) user: (user) pass: (pass) target: (box)]
]
user: {u" "X}
pass: {p"w\d \\ "}
box: {INBOX" {7}}

; ---- imap: each value is one quoted argument, its " and \ escaped ----
check [port? mail: open imap-spec user pass box]
check [1 = length? mail]
attempt [close mail]
sent: received %imap.log
check [found? find sent {LOGIN "u\" \"X" "p\"w\\d \\\\ \""^M^/}]
check [found? find sent {SELECT "INBOX\" {7}"^M^/}]
check [not find received %imap.log.args "unreadable"]

; what a quoted string cannot hold is refused before the command goes out
foreach [u p b text] reduce [
    user "EV^MIL" box "line break or NUL"
    user "EV^/IL" box "line break or NUL"
    user "EV^@IL" box "line break or NUL"
    "EV^@IL" pass box "line break or NUL"
    user pass "EV^/IL" "line break or NUL"
    user pass head insert/dup copy "" "EVIL" 300 "longer than"
] [
    mark: length? received %imap.log
    fails [open imap-spec u p b] text
    check [not find since %imap.log mark "EV"]
]

; ---- esmtp: an address that could close its brackets or end its line is refused ----
port: open compose [scheme: 'esmtp host: 127.0.0.1 port-id: (smtp)]
foreach [from to] [
    "a@b.c> NOTIFY=NEVER RET=FULL" [x@y.z]
    a@b.c ["x@y.z> NOTIFY=SUCCESS,FAILURE ORCPT=rfc822;EVIL"]
    "EVIL<a@b.c" [x@y.z]
    "a@b.c EVIL" [x@y.z]
    "a@b.c^-EVIL" [x@y.z]
    "a@b.c^M^/RSET EVIL" [x@y.z]
    a@b.c ["x@y.z^/RCPT TO:<EVIL@y.z"]
    "a@b.c^@EVIL" [x@y.z]
    a@b.c [x@y.z "w@y.z^@EVIL"]
] [
    mark: length? received %smtp.log
    fails [insert port reduce [from to "Subject: s^/^/body"]] "ESMTP: Invalid address"
    check [(since %smtp.log mark) = ""]
]
; the refusals left the session as it was: a good message still goes out
check [port? insert port reduce [a@b.c [x@y.z] "Subject: s^/^/body"]]
attempt [close port]
sent: received %smtp.log
check [found? find sent "MAIL FROM: <a@b.c>^M^/RCPT TO: <x@y.z>^M^/DATA^M^/"]
check [not find sent "NOTIFY"]
check [not find sent "EVIL"]

; ---- a NUL in any line of a protocol is refused like a line break ----
port: open compose [scheme: 'esmtp host: 127.0.0.1 port-id: (smtp)]
mark: length? received %smtp.log
fails [insert port reduce [a@b.c [x@y.z] "Subject: a^@EVIL^/^/body"]] "NUL"
check [not find since %smtp.log mark "EVIL"]
attempt [close port]
system/schemes/esmtp/host: 127.0.0.1
system/schemes/esmtp/port-id: smtp
system/user/email: a@b.c
mark: length? received %smtp.log
fails [send/subject x@y.z "body" "hi^@Bcc: EVIL@y.z"] "NUL"
check [not find since %smtp.log mark "EVIL"]
EOF2
run_checks "$WORK/checks.vn" || exit 1
echo "mail values: all passed"
