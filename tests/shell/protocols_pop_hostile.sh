#!/usr/bin/env bash
# pop:// against servers that lie: the messages are those LIST names, whatever STAT claims;
# negative counts are refused; APOP needs a real <id@host> timestamp; a LIST without end is
# stopped at the bound of a reply, a message at the bound its listed size gives.
# Usage: protocols_pop_hostile.sh <path of vantu>
source "$(dirname "$0")/peers/common.bash"
source "$(dirname "$0")/peers/hostile.bash"
cat >>"$WORK/checks.vn" <<'EOF2'
pop-spec: func [name algorithm] [
    compose [scheme: 'pop host: 127.0.0.1 port-id: (get in ports name) user: "u" pass: "p" algorithm: (either algorithm [to lit-word! algorithm] [none])]
]
; STAT claims 100,000,000 messages, LIST names two
box: open pop-spec 'pop-huge none
check [2 = length? box]
check [(pick box 2) = "Subject: two^/^/second^/"]
check [none? pick box 3]
close box
fails [open pop-spec 'pop-negative none] "Server error: pop +OK -5 -10"
; a greeting without a real timestamp gets USER and PASS, never an APOP of a made-up one
foreach name [pop-no-stamp pop-empty-stamp] [
    box: open pop-spec name 'apop
    check [2 = length? box]
    close box
    check [found? find received form name "USER u"]
    check [not find received form name "APOP"]
]
fails [open pop-spec 'pop-list-flood none] "pop reply of more than"

; a message is bounded by the size LIST gave it, with room for CR LF and stuffing
box: open pop-spec 'pop-long none
check [(pick box 1) = "Subject: one^/^/first^/"]
fails [pick box 2] "pop message 2 far longer than its listed size of 5 bytes"
close box
box: open pop-spec 'pop-dots none
dots: head insert/dup copy "" ".^/" 1000
check [(pick box 2) = dots]
check [(copy/part box 5) = reduce ["Subject: one^/^/first^/" dots]]
; after a removal, each message keeps its own size
remove box
check [1 = length? box]
check [(pick box 1) = dots]
close box
EOF2
run_checks "$WORK/checks.vn" || exit 1
echo "pop against lying servers: all passed"
