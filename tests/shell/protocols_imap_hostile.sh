#!/usr/bin/env bash
# imap:// takes a literal as exactly its N bytes, whatever they hold: lines in it that look
# like untagged or tagged responses change nothing, and a brace earlier in the line does not
# hide it. A message is the RFC822 item of the asked number alone, in any of its forms. A
# CRAM-MD5 challenge must be base-64; untagged lines without end are stopped.
# Usage: protocols_imap_hostile.sh <path of vantu>
source "$(dirname "$0")/peers/common.bash"
source "$(dirname "$0")/peers/hostile.bash"
cat >>"$WORK/checks.vn" <<'EOF2'
imap-spec: func [name] [compose [scheme: 'imap host: 127.0.0.1 port-id: (get in ports name) user: "u" pass: "p"]]
mail: open imap-spec 'imap
check [2 = length? mail]
check [(pick mail 1) = "* starred first line^/A4 OK fake^/^/body one^/"]
check [(pick mail 2) = "Subject: braces^/A5 OK fake^/^/body two^/"]
check [(pick mail 1) = "* starred first line^/A4 OK fake^/^/body one^/"]
close mail
; the answer is the RFC822 item of the asked message, whatever else the server sends
mail: open imap-spec 'imap-mixed
check [5 = length? mail]
message: "Subject: asked^/^/the body^/"
check [(pick mail 1) = message]
check [(pick mail 2) = {Subject: quoted "q" \ (x)}]
check [none? pick mail 3]
check [(pick mail 4) = message]
check [(pick mail 5) = message]
check [(copy mail) = reduce [message {Subject: quoted "q" \ (x)} none message message]]
close mail
fails [open imap-spec 'imap-bad-challenge] "IMAP: the CRAM-MD5 challenge is not base-64"
fails [open imap-spec 'imap-flood] "imap reply of more than 10000 lines"
EOF2
run_checks "$WORK/checks.vn" || exit 1
echo "imap against lying servers: all passed"
