#!/usr/bin/env bash
# esmtp:// reads every reply whole, the greeting too: after a multi-line greeting the AUTH
# list is still found and every command gets its own reply. A reply code is three digits,
# a CRAM-MD5 challenge must be base-64, and a reply without end is stopped.
# Usage: protocols_esmtp_hostile.sh <path of vantu>
source "$(dirname "$0")/peers/common.bash"
source "$(dirname "$0")/peers/hostile.bash"
cat >>"$WORK/checks.vn" <<'EOF2'
esmtp: func [name] [
    system/schemes/esmtp/host: 127.0.0.1
    system/schemes/esmtp/port-id: get in ports name
]
system/user/email: a@b.c
system/schemes/esmtp/user: "u"
system/schemes/esmtp/pass: "p"

times: func [text part /local n] [n: 0 while [text: find/tail text part] [n: n + 1] n]

; 220-first line / 220 second line, then AUTH PLAIN among the EHLO lines
esmtp 'smtp-multi
check [send x@y.z "first" true]
check [send x@y.z "second" true]
sent: received "smtp-multi"
check [2 = times sent join "AUTH PLAIN " enbase "u^@u^@p"]
check [2 = times sent "^/DATA^M^/"]
check [2 = times sent "^/QUIT^M^/"]

; "2500 weird" after the data is no 250
esmtp 'smtp-weird-code
fails [send x@y.z "weird"] "Server error: esmtp 2500 weird"

; a challenge that is not base-64 is the server's fault, told as a network error
esmtp 'smtp-bad-challenge
fails [send x@y.z "cram"] "ESMTP: the CRAM-MD5 challenge is not base-64"
check [not find received "smtp-bad-challenge" "MAIL FROM"]

; replies without end
system/schemes/esmtp/user: system/schemes/esmtp/pass: none
esmtp 'smtp-endless-greeting
fails [send x@y.z "never"] "esmtp reply of more than 10000 lines"
esmtp 'smtp-endless-ehlo
fails [send x@y.z "never"] "esmtp reply of more than 10000 lines"
check [not find received "smtp-endless-ehlo" "HELO"]
EOF2
run_checks "$WORK/checks.vn" || exit 1
echo "esmtp against lying servers: all passed"
