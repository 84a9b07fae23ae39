#!/usr/bin/env bash
# An article is posted as its lines were given, each ending CR LF: a CR inside a line stays,
# blank lines at the end stay, a CR LF in the text is one line end, and a line that begins
# with a dot gets one more. A NUL is refused before the POST.
# Usage: protocols_nntp_posting.sh <path of vantu>
source "$(dirname "$0")/peers/common.bash"
start nntp "$WORK/nntp.port" $PY "$(dirname "$0")/peers/readme_peers.py" nntp "$WORK/nntp.port" "$WORK/nntp.log"

cat >"$WORK/checks.vn" <<EOF2
news: nntp://127.0.0.1:$(cat "$WORK/nntp.port")/comp.lang.misc/
log: %$WORK/nntp.log
EOF2
cat >>"$WORK/checks.vn" <<'EOF2'
received: does [to string! read/binary log]
; what the server got after the last POST
last-post: func [/local text] [
    text: received
    any [find/last/tail text "POST^M^/" ""]
]
fields: "Subject: t^/From: a@b.c^/^/"
wire: "Subject: t^M^/From: a@b.c^M^/^M^/"
cases: [
    "a^Mb^/c" "a^Mb^M^/c^M^/.^M^/"
    "one^/^/^/" "one^M^/^M^/^M^/.^M^/"
    "crlf^M^/line^M^/" "crlf^M^/line^M^/.^M^/"
    "^M^/^Mx^/" "^M^/^Mx^M^/.^M^/"
    ".dot^/..two^/x.^/." "..dot^M^/...two^M^/x.^M^/..^M^/.^M^/"
    "no end" "no end^M^/.^M^/"
]
port: open news
foreach [body want] cases [
    insert port join fields body
    got: last-post
    check [(join wire want) = got]
    if got <> join wire want [print ["sent" mold body "the server got" mold got]]
]
before: length? received
fails [insert port "Subject: t^/^/a^@b"] "NUL"
check [before = length? received]
close port
EOF2
run_checks "$WORK/checks.vn" || exit 1
echo "nntp posting: all passed"
