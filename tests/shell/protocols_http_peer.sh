#!/usr/bin/env bash
# http and https against python's http.server (plain and in TLS with a certificate made here),
# https through a generic proxy that opens CONNECT tunnels, and bodies that disagree with
# their Content-Length from a small fixture server.
# Usage: protocols_http_peer.sh <path of vantu>
source "$(dirname "$0")/peers/common.bash"
need openssl command -v openssl
PEERS=$(dirname "$0")/peers/http_peers.py

mkdir -p "$WORK/root/a"
printf 'a page\nof two lines\n' >"$WORK/root/a/page.txt"
head -c 70000 /dev/zero | tr '\0' 'x' >"$WORK/root/big.txt"
# a certificate for localhost alone: an address or another name must not pass
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$WORK/key.pem" -out "$WORK/cert.pem" -days 2 \
    -subj /CN=localhost -addext subjectAltName=DNS:localhost >"$WORK/openssl.out" 2>&1 ||
    { echo "FAIL: no certificate:"; cat "$WORK/openssl.out"; exit 1; }

start plain "$WORK/plain.port" $PY "$PEERS" plain "$WORK/plain.port" "$WORK/plain.log" "$WORK/root"
start tls "$WORK/tls.port" $PY "$PEERS" tls "$WORK/tls.port" "$WORK/tls.log" "$WORK/root" "$WORK/cert.pem" "$WORK/key.pem"
start proxy "$WORK/proxy.port" $PY "$PEERS" proxy "$WORK/proxy.port" "$WORK/proxy.log"
start odd "$WORK/odd.port" $PY "$PEERS" odd "$WORK/odd.port" "$WORK/odd.log"

cat >"$WORK/checks.vn" <<EOF2
plain: $(cat "$WORK/plain.port")
tls: $(cat "$WORK/tls.port")
proxy: $(cat "$WORK/proxy.port")
odd: $(cat "$WORK/odd.port")
work: %$WORK/
EOF2
cat >>"$WORK/checks.vn" <<'EOF2'
url: func [scheme host port path] [to url! rejoin [scheme "://" host ":" port path]]
log-of: func [name] [any [attempt [read work/:name] ""]]

; the plain server, whole pages of known and unknown lengths
check [(read url "http" "127.0.0.1" plain "/a/page.txt") = "a page^/of two lines^/"]
check [70000 = length? read url "http" "127.0.0.1" plain "/big.txt"]
fails [read url "http" "127.0.0.1" plain "/nothing.txt"] "404"

; a body that ends before its length, or a length that is none, is an error, not a page
foreach path ["/short" "/negative" "/malformed" "/conflicting"] [
    fails [read url "http" "127.0.0.1" odd path] "Content-Length"
    fails [read/binary url "http" "127.0.0.1" odd path] "Content-Length"
]
check [(read url "http" "127.0.0.1" odd "/exact") = "body"]
check [(read url "http" "127.0.0.1" odd "/longer") = "body"]   ; what follows the length is no body
fails [open url "http" "127.0.0.1" odd "/short"] "Content-Length"
fails [size? url "http" "127.0.0.1" odd "/negative"] "Content-Length"

; https straight to the server, trusting its certificate through the port's ca-file mode
net-utils/ssl-ca-file: work/cert.pem
check [(read url "https" "localhost" tls "/a/page.txt") = "a page^/of two lines^/"]

; a server that stops sending: the timeout is raised, plain or in TLS, never taken for the end
system/schemes/default/timeout: 2
fails [read url "http" "127.0.0.1" plain "/stall"] "timeout"
fails [read url "https" "localhost" tls "/stall"] "timeout"
system/schemes/default/timeout: 10

; through a generic proxy: a tunnel to the target, TLS with the target inside it
system/schemes/https/proxy: make object! [
    host: 127.0.0.1 port-id: proxy type: 'generic user: "pu" pass: "pp" bypass: none
]
check [(read url "https" "localhost" tls "/a/page.txt") = "a page^/of two lines^/"]
check [70000 = length? read url "https" "localhost" tls "/big.txt"]
proxy-log: log-of %proxy.log
check [found? find proxy-log rejoin ["CONNECT localhost:" tls " HTTP/1.1"]]
check [found? find proxy-log rejoin ["Host: localhost:" tls]]
check [found? find proxy-log join "Proxy-Authorization: Basic " enbase "pu:pp"]
; inside the tunnel the request is the target's own: its path, no proxy credentials
tls-log: log-of %tls.log
check [found? find tls-log "GET /a/page.txt HTTP/1.0"]
check [not find tls-log "https://"]
; the name checked is the target's: the proxy's address does not stand in for it
fails [read url "https" "127.0.0.1" tls "/a/page.txt"] "certificate verify failed"
check [found? find log-of %proxy.log rejoin ["CONNECT 127.0.0.1:" tls " HTTP/1.1"]]
; a tunnel the proxy refuses is an error that quotes the proxy's answer
fails [read url "https" "localhost" 1 "/a/page.txt"] "403"
; hosts in the bypass list go straight to the server
system/schemes/https/proxy/bypass: ["localhost"]
before: length? log-of %proxy.log
check [(read url "https" "localhost" tls "/a/page.txt") = "a page^/of two lines^/"]
check [before = length? log-of %proxy.log]
EOF2
run_checks "$WORK/checks.vn" || { for f in proxy tls odd; do echo "--- $f log:"; tail -20 "$WORK/$f.log"; done; exit 1; }
exit 0
