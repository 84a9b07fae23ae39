#!/usr/bin/env bash
# http and https against a scripted server whose answers are cut, malformed or endless: a cut
# is an error, never a whole page; redirects between the two schemes; replies past the bounds;
# a POP message whose closing dot the end of the connection cuts.
# Usage: protocols_http_hostile.sh <path of vantu>
source "$(dirname "$0")/peers/common.bash"
need openssl command -v openssl
PEER=$(dirname "$0")/peers/http_hostile.py

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$WORK/key.pem" -out "$WORK/cert.pem" -days 2 \
    -subj /CN=localhost -addext subjectAltName=DNS:localhost >"$WORK/openssl.out" 2>&1 ||
    { echo "FAIL: no certificate:"; cat "$WORK/openssl.out"; exit 1; }

start plain "$WORK/plain.port" $PY "$PEER" plain "$WORK/plain.port" "$WORK/plain.log" "$WORK/tls.port"
start tls "$WORK/tls.port" $PY "$PEER" tls "$WORK/tls.port" "$WORK/tls.log" "$WORK/plain.port" \
    "$WORK/cert.pem" "$WORK/key.pem"
start socks "$WORK/socks.port" $PY "$PEER" socks "$WORK/socks.port" "$WORK/socks.log" none
start pop "$WORK/pop.port" $PY "$(dirname "$0")/peers/line_cut_peer.py" "$WORK/pop.port"

cat >"$WORK/checks.vn" <<EOF2
plain: $(cat "$WORK/plain.port")
tls: $(cat "$WORK/tls.port")
pop: $(cat "$WORK/pop.port")
socks: $(cat "$WORK/socks.port")
work: %$WORK/
EOF2
cat >>"$WORK/checks.vn" <<'EOF2'
http: func [path] [to url! rejoin ["http://localhost:" plain path]]
https: func [path] [to url! rejoin ["https://localhost:" tls path]]
net-utils/ssl-ca-file: work/cert.pem

; a TLS connection cut without close_notify cuts the body: only a close_notify ends a body
; of no length; a length known and complete, or the chunked end, needs none
fails [read https "/cut"] "close_notify"
fails [read/binary https "/cut"] "close_notify"
check [(read https "/notify") = "the whole"]
check [(read http "/cut") = "the start"]   ; over plain tcp the close is the only end there is
check [(read https "/ok") = "ok"]
foreach path ["/sized-cut" "/chunk-whole-cut"] [check [(read https path) = "body"]]

; a line cut by the end of the connection is no line: a chunked body whose last size has no
; line end, or whose size line is cut, is an error over either scheme
foreach path ["/chunk-cut" "/size-cut"] [
    fails [read http path] "cut"
    fails [read https path] "cut"
]
check [(read http "/chunk-whole") = "body"]
check [(read https "/chunk-whole") = "body"]
check [(read http "/chunks") = "abcd0123456789abcdef"]   ; the chunks, not the Content-Length
check [(read/binary https "/chunks") = to binary! "abcd0123456789abcdef"]
; the same reader takes the lines of the mail protocols: a closing dot without its line end
; is no end of a message
fails [read to url! rejoin ["pop://cut:p@127.0.0.1:" pop "/"]] "cut"
check [["Subject: a^/^/body^/"] = read to url! rejoin ["pop://whole:p@127.0.0.1:" pop "/"]]
; http pages that move to https are followed; https never falls back to http
check [(read http "/to-https") = "ok"]
fails [read https "/to-http"] "downgrade"

; a URL that answers 404 does not exist, as a missing file
check [not exists? http "/missing"]
check [none? info? http "/missing"]
check [none? info? https "/missing"]
check [exists? http "/ok"]
check [2 = get in info? http "/ok" 'size]

; status lines, replies without a body and locations read as the protocol says
foreach path ["/status-2000" "/status-20"] [fails [read http path] "could not be retrieved"]
check [(read http "/no-content") = ""]
check [(read https "/no-content") = ""]
check [(read http "/slashes") = "ok"]     ; //host/path keeps the scheme, replaces host and path
check [(read https "/slashes") = "ok"]
fails [read http "/empty-location"] "Location"

; a posted string is a form unless the headers name another type
check [(read/custom http "/form" [post "a=1"]) = "type=application/x-www-form-urlencoded body=a=1"]
check [(read/custom http "/form" [post "a=1" [Content-Type: "text/plain"]]) = "type=text/plain body=a=1"]
check [(read/custom https "/form" [post "b=2"]) = "type=application/x-www-form-urlencoded body=b=2"]

; headers take the reply bound as a whole, and an endless run of interim replies ends
fails [read http "/long-headers"] "bytes"
check [(read http "/lines?9") = "ok"]      ; long lines within the bound are read
fails [read http "/many-headers"] "lines"
fails [read http "/continue"] "interim"
fails [read https "/continue"] "interim"

; through a SOCKS5 proxy whose reply binds a name or an IPv6 address: read whole, nothing of
; it taken for the page
system/schemes/http/proxy: make object! [host: 127.0.0.1 port-id: socks type: 'socks5 user: pass: bypass: none]
check [(read http "/ok") = "ok"]
check [(read to url! rejoin ["http://127.0.0.1:" plain "/ok"]) = "ok"]
check [found? find read work/socks.log "socks connect 127.0.0.1"]
system/schemes/http/proxy: make object! [host: port-id: user: pass: type: bypass: none]

; TLS errors that tell what went wrong
net-utils/ssl-ca-file: work/no-such.pem
fails [read https "/ok"] "no-such.pem"
r: disarm try [read https "/ok"]
check [not find form reduce [r/arg1] "  "]
net-utils/ssl-ca-file: work/cert.pem
fails [read to url! rejoin ["https://localhost:" plain "/ok"]] "handshake failed"
EOF2
run_checks "$WORK/checks.vn" || { for f in plain tls socks; do echo "--- $f log:"; tail -20 "$WORK/$f.log"; done; exit 1; }
# the error as the user sees it: one blank after "SSL Error:"
printf 'VANTU []\nnet-utils/ssl-ca-file: %%%s/no-such.pem\nread https://localhost:%s/ok\n' \
    "$WORK" "$(cat "$WORK/tls.port")" >"$WORK/ca.vn"
(cd "$WORK" && timeout 60 "$VANTU" -q -w -s ca.vn </dev/null >"$WORK/ca.out" 2>&1)
grep -q "^\*\* Command Error: SSL Error: cannot load the CA file $WORK/no-such.pem" "$WORK/ca.out" ||
    { echo "FAIL: the missing CA file is not told as it should be:"; cat "$WORK/ca.out"; exit 1; }
exit 0
