#!/usr/bin/env bash
# finger, whois and daytime replies are the port's data and bounded like every other reply:
# 10,000 lines or 10 MB, the server's stream cut where the bound is passed. A reply within
# the bounds comes whole, after the question was sent.
# Usage: protocols_reply_bounds.sh <path of vantu>
source "$(dirname "$0")/peers/common.bash"
source "$(dirname "$0")/peers/hostile.bash"
cat >>"$WORK/checks.vn" <<'EOF3'
at: func [scheme name] [to url! rejoin [scheme "://someone@127.0.0.1:" get in ports name]]
check [(read at "finger" 'ask-small) = "you asked: someone^/"]
check [(read at "whois" 'ask-small) = "you asked: someone^/"]
check [(read at "daytime" 'tell-small) = "the time^/"]
foreach [scheme kind] ["finger" ask "whois" ask "daytime" tell] [
    fails [read at scheme to word! join kind "-lines"] join scheme " reply of more than 10000 lines"
    fails [read at scheme to word! join kind "-bytes"] join scheme " reply of more than 10000 lines or 10485760 bytes"
]
EOF3
run_checks "$WORK/checks.vn" || exit 1
echo "finger, whois and daytime replies: all passed"
