#!/usr/bin/env bash
# The README's network examples run as it says, against loopback servers that stand for the
# hosts it names: each script prints what its "$" block shows, the mail and the news post
# reach their servers as given, https is refused until the authority is named, and the
# download streams (its peak memory stays well under the file's size).
# Usage: readme_network.sh <path of vantu>
source "$(dirname "$0")/peers/common.bash"
need openssl command -v openssl
README=$(cd "$(dirname "$0")/../.." && pwd)/README.md
PEER=$(dirname "$0")/peers/readme_peers.py
unset SSL_CERT_FILE SSL_CERT_DIR
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# the section's text, its scripts by title, and the output after a "$" line
section() { awk '/^## On the network$/{on=1} /^## /&&!/^## On the network$/{on=0} on' "$README"; }
script() {
    section | awk -v head="    VANTU [Title: \"$1\"]" '
        $0 == head {on=1} on && /^    \$ /{exit} on {sub(/^    /, ""); print}' |
        sed -e :a -e '/^\n*$/{$d;N;ba' -e '}'
}
shown() { section | awk -v cmd="    \$ $1" '$0 == cmd {on=1; next} on && /^$/{exit} on {sub(/^    /, ""); print}'; }

# an authority of our own and a certificate it signed for localhost
mkdir -p "$WORK/run" "$WORK/root"
{
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$WORK/ca.key" -out "$WORK/run/our-ca.pem" \
        -days 2 -subj /CN=readme-ca &&
        openssl req -newkey rsa:2048 -nodes -keyout "$WORK/key.pem" -out "$WORK/server.csr" \
            -subj /CN=localhost &&
        printf 'subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n' >"$WORK/server.ext" &&
        openssl x509 -req -in "$WORK/server.csr" -CA "$WORK/run/our-ca.pem" -CAkey "$WORK/ca.key" \
            -CAcreateserial -days 2 -extfile "$WORK/server.ext" -out "$WORK/cert.pem"
} >"$WORK/openssl.out" 2>&1 || { echo "FAIL: no certificates:"; cat "$WORK/openssl.out"; exit 1; }

printf 'Hello from the server' >"$WORK/root/hello.txt"
$PY -c 'import sys; open(sys.argv[1], "wb").write(bytes(range(256)) * 195312 + b"x" * 128)' "$WORK/root/big.bin"
start http "$WORK/http.port" $PY "$PEER" http "$WORK/http.port" "$WORK/http.log" "$WORK/root"
start https "$WORK/https.port" $PY "$PEER" http "$WORK/https.port" "$WORK/https.log" "$WORK/root" \
    "$WORK/cert.pem" "$WORK/key.pem"
start smtp "$WORK/smtp.port" $PY "$PEER" smtp "$WORK/smtp.port" "$WORK/smtp.log"
start nntp "$WORK/nntp.port" $PY "$PEER" nntp "$WORK/nntp.port" "$WORK/nntp.log"

# each example with its hosts pointed at the peers
while IFS='|' read -r title file; do
    script "$title" | sed -e "s|https://www.example.com|https://localhost:$(cat "$WORK/https.port")|g" \
        -e "s|http://www.example.com|http://127.0.0.1:$(cat "$WORK/http.port")|g" \
        -e "s|nntp://news.example.com|nntp://127.0.0.1:$(cat "$WORK/nntp.port")|g" \
        -e "s|mail.example.com|127.0.0.1|g" \
        -e "s|esmtp/port-id: 25$|esmtp/port-id: $(cat "$WORK/smtp.port")|" >"$WORK/run/$file"
    grep -q '^VANTU \[' "$WORK/run/$file" || fail "no example \"$title\" in the README"
done <<'TABLE'
Read a page|page.vn
Post a form|form.vn
Send mail|mail.vn
Read news|news.vn
Trust our CA|trust.vn
Read over https|https.vn
Download|download.vn
TABLE
grep -q "port-id: $(cat "$WORK/smtp.port")" "$WORK/run/mail.vn" || fail "the mail example sets no esmtp port"

# every command the section shows prints what it shows
commands=$(section | sed -n 's/^    \$ //p')
[[ $(wc -l <<<"$commands") -ge 7 ]] || fail "the section shows $(wc -l <<<"$commands") commands, not 7"
while read -r command; do
    shown "$command" >"$WORK/want"
    line=${command/build\/vantu/\"\$VANTU\"}
    (cd "$WORK/run" && eval "timeout 60 env $line" </dev/null >"$WORK/got" 2>&1)
    status=$?
    if [[ $status != 0 ]] || ! diff -u "$WORK/want" "$WORK/got" >"$WORK/diff"; then
        fail "\"$command\" ended with $status and printed otherwise:"
        cat "$WORK/diff"
    fi
done <<<"$commands"

# what the servers got
grep -qF 'MAIL FROM: <ann@example.com>' "$WORK/smtp.log" && grep -qF 'RCPT TO: <bob@example.com>' "$WORK/smtp.log" &&
    grep -qF 'Subject: Meeting' "$WORK/smtp.log" && grep -qF 'The meeting is at ten.' "$WORK/smtp.log" ||
    fail "the mail server got: $(cat "$WORK/smtp.log")"
$PY - "$WORK/nntp.log" <<'PY' || fail "the news server did not get the article as given"
import sys
post = b"POST\r\nNewsgroups: comp.lang.misc\r\nFrom: ann@example.com\r\nSubject: Hello\r\n\r\nA first post.\r\n.\r\n"
sys.exit(0 if post in open(sys.argv[1], "rb").read() else 1)
PY
cmp -s "$WORK/root/big.bin" "$WORK/run/big.bin" || fail "the downloaded file differs"

# a 404 is an error that names the URL and the status line
missing=http://127.0.0.1:$(cat "$WORK/http.port")/missing.txt
(cd "$WORK/run" && timeout 60 "$VANTU" -q -w -v --do "read $missing" </dev/null >"$WORK/404" 2>&1)
grep -qF "Target url: $missing could not be retrieved.  Server response: HTTP/1.0 404" "$WORK/404" ||
    fail "a read of a missing page: $(cat "$WORK/404")"

# without the authority, https is refused with the text the README quotes
(cd "$WORK/run" && timeout 60 "$VANTU" -q -w -v https.vn </dev/null >"$WORK/untrusted" 2>&1)
grep -q 'certificate verify failed' "$WORK/untrusted" || fail "https without the authority: $(cat "$WORK/untrusted")"

# the download takes far less memory than the 50 MB it writes (the sanitizers would hold
# every freed part in their quarantine)
if ldd "$VANTU" | grep -q libasan; then
    export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=0
fi
peak() {
    (cd "$WORK/run" && $PY -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, timeout=60)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' "$@")
}
base=$(peak "$VANTU" -q -w -v --do 'print 1')
streamed=$(peak "$VANTU" -q -w -v download.vn)
[[ -n $base && -n $streamed ]] && (( streamed - base < 30000 )) ||
    fail "the download took ${streamed:-?} KB at its peak, ${base:-?} KB at start"

if ((failures)); then echo "the README's network examples: $failures failed"; exit 1; fi
echo "the README's network examples run as shown"
