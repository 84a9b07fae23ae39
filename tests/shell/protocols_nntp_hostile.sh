#!/usr/bin/env bash
# nntp:// reads a group by the server's own list (the current article, then NEXT) and stops
# once the group's count is read: no walk over article numbers that do not exist, none past
# the largest number. A GROUP reply whose numbers no group can have is refused; a LIST
# without end is stopped, an article at the scheme's limit.
# Usage: protocols_nntp_hostile.sh <path of vantu>
source "$(dirname "$0")/peers/common.bash"
source "$(dirname "$0")/peers/hostile.bash"
cat >>"$WORK/checks.vn" <<'EOF2'
news: func [name] [to url! rejoin ["nntp://127.0.0.1:" get in ports name "/misc/"]]
times: func [text part /local n] [n: 0 while [text: find/tail text part] [n: n + 1] n]

; the last three article numbers there are
articles: read news 'nntp-top
check [3 = length? articles]
check [found? find first articles "body 2147483645"]
check [found? find last articles "body 2147483647"]

; five claimed between 1 and 2147483647, none there
check [[] = read news 'nntp-sparse]
check [3 > times received "nntp-sparse" "ARTICLE"]

fails [read news 'nntp-negative] "Server error: nntp 211 5 -2147483648 5 misc"
check [not find received "nntp-negative" "ARTICLE"]
fails [read news 'nntp-bare] "Server error: nntp 211"
check [not find received "nntp-bare" "ARTICLE"]

fails [read to url! rejoin ["nntp://127.0.0.1:" ports/nntp-list-flood]] "nntp reply of more than"

; an article is bounded by the scheme's limit, in a group and alone; within it, it comes whole
system/schemes/nntp/handler/article-limit: 100000
fails [read news 'nntp-long] "nntp article of more than 100000 bytes"
fails [read join news 'nntp-long 2147483646] "nntp article of more than 100000 bytes"
system/schemes/nntp/handler/article-limit: 130000
article: read join news 'nntp-long 2147483646
check [found? find/match article "Subject: article 2147483646^/^/body 2147483646^/yyy"]
check [(45 + (3000 * 39)) = length? article]
EOF2
run_checks "$WORK/checks.vn" || exit 1
echo "nntp against lying servers: all passed"
