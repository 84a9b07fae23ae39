#!/usr/bin/env bash
# Paths that the program hands to a library rather than to the file scheme: draw's font files
# (FreeType), the ssl port's trust anchors (OpenSSL), libraries (the dynamic loader) and the
# layout's image cache. Each is normalised as the file schemes normalise a path, the policy
# judges that path, and that path is the one opened. Tried from outside, as a script under a
# policy that allows only one directory would try it.
# Usage: security_paths.sh <path of vantu>
set -u
VANTU=$(realpath "$1")
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export HOME=$WORK/home
mkdir -p "$HOME" "$WORK/allowed" "$WORK/outside" "$WORK/elsewhere/sub"
unset DISPLAY
cd "$WORK"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

FONT=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
[ -f "$FONT" ] || { echo "FAIL: $FONT is missing (scripts/setup-deps.sh installs it)"; exit 1; }
cp "$FONT" "$WORK/allowed/font.ttf"
cp "$FONT" "$WORK/outside/font.ttf"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$WORK/outside/key.pem" -out "$WORK/outside/ca.pem" \
    -days 2 -subj /CN=localhost -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1 || fail "openssl could not make a certificate"
cp "$WORK/outside/ca.pem" "$WORK/allowed/ca.pem"

# The script's lines each print one result; the whole output is compared.
# The scripts lie in the directory the program runs in, unless a fourth argument names another.
run() {   # name expected-output script-text [script-directory]
    local dir=${4:-$WORK} out
    printf 'VANTU []\n%s\n' "$3" >"$dir/$1.vn"
    out=$(timeout 60 "$VANTU" -q -w -s "$dir/$1.vn" 2>&1)
    [ "$out" = "$2" ] || fail "$1: got
$out
wanted
$2"
}

COMMON='
; what a line gives: its text, "ran", or the error with its arguments (all a script can see)
outcome: func [code [block!] /local r] [
    error? set/any first [r] try code
    case [
        not value? first [r] ["ran"]
        error? :r [r: disarm r form reduce [r/id mold r/arg1 mold r/arg2]]
        string? :r [r]
        true ["ran"]
    ]
]
inked: func [font-name /local i n] [
    i: draw 60x40 compose [font (make object! [name: font-name style: none size: 24])
        pen 255.0.0 text 2x2 "Hi"]
    n: 0 repeat k length? i [if 0.0.0.0 <> pick i k [n: n + 1]]
    either n > 0 ["inked"] ["blank"]
]'

# ---- fonts: the allowed directory's rule holds for the path FreeType opens ----
run fonts "security none none
security none none
security none none
inked
inked
inked" "$COMMON
secure [file throw %$WORK/allowed/ allow]
print outcome [inked \"allowed/../outside/font.ttf\"]
print outcome [inked \"$WORK/allowed/../outside/font.ttf\"]
print outcome [inked \"allowed/./../outside/no-such-font.ttf\"]
print outcome [inked \"allowed/font.ttf\"]
print outcome [inked \"allowed/../allowed/./font.ttf\"]
print inked \"$WORK/allowed/font.ttf\""

# ---- the ssl port's trust anchors: checked before OpenSSL sees the file ----
# No server is needed: the refusal comes before the connection is made secure, and it reads the
# same whether the outside file exists or not.
PORT=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
SERVER_LOG=$WORK/server.log
timeout 60 openssl s_server -accept "127.0.0.1:$PORT" -cert "$WORK/outside/ca.pem" -key "$WORK/outside/key.pem" \
    -quiet </dev/null >"$SERVER_LOG" 2>&1 &
SERVER=$!
for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null && break
    sleep 0.1
done
run ca-file "security none none
security none none
security none none
security none none
ran" "$COMMON
secure [file throw %$WORK/allowed/ allow net allow]
secured: func [ca /local p r] [
    p: open ssl://127.0.0.1:$PORT
    set-modes p compose [ca-file: (ca)]
    error? set/any first [r] try [set-modes p [secure: true]]
    close p
    get/any first [r]
]
print outcome [secured %allowed/../outside/ca.pem]
print outcome [secured %allowed/../outside/no-such.pem]
print outcome [secured \"$WORK/outside/ca.pem\"]
net-utils/ssl-ca-file: %allowed/../outside/ca.pem
print outcome [secured net-utils/ssl-ca-file]
print outcome [secured %allowed/ca.pem]"
kill "$SERVER" 2>/dev/null
wait "$SERVER" 2>/dev/null

# ---- libraries: a name with a directory in it opens only the path the check saw ----
# The script's directory is not the one the program runs in: the loader must not find the
# name relative to the program's own directory.
mkdir -p "$WORK/sub" "$WORK/scripts/lib"
cp "$(dirname "$VANTU")/libvantu_testlib.so" "$WORK/sub/libtest.so" ||
    fail "the test library is missing beside the program"
cp "$WORK/sub/libtest.so" "$WORK/scripts/lib/libtest.so"
run library "bad-bad \"Library\" {$WORK/scripts/sub/libtest.so: cannot open shared object file: No such file or directory}
ran" "$COMMON
print outcome [make library! %sub/libtest.so]
print outcome [make library! %lib/../lib/libtest.so]" "$WORK/scripts"

# ---- the layout's image cache: a file is known by its absolute path, and a kept image is
# handed out only while the policy lets the script read the file ----
run image-cache "3x1
2x1
2x1
security none none" "$COMMON
save/png %allowed/pic.png make image! [2x1 255.0.0]
save/png %outside/pic.png make image! [3x1 0.0.255]
change-dir %outside/
i: load-image %pic.png print i/size
change-dir %../allowed/
i: load-image %pic.png print i/size
change-dir %../
i: load-image %allowed/pic.png print i/size
secure [file throw %$WORK/allowed/ allow]
print outcome [load-image %outside/pic.png]"

# ---- a port's stored path: the script can write it, so each operation judges the text it
# uses, and a path with "." or ".." steps in it is refused rather than judged by its start ----
echo secret >"$WORK/outside/secret.txt"
chmod 644 "$WORK/outside/secret.txt"
run forged-port "invalid-path %$WORK/allowed/../outside/secret.txt none
invalid-path %$WORK/allowed/../outside/new.txt none
invalid-path %$WORK/allowed/../outside/ none
invalid-path %$WORK/allowed/../outside/made/ none
invalid-path %$WORK/allowed/../outside/secret.txt none
invalid-path %$WORK/allowed/../outside/secret.txt none
invalid-path %$WORK/allowed//../outside/secret.txt none
security none none
invalid-path %$WORK/allowed/./x.txt none
invalid-path %$WORK/allowed/../outside/secret.txt none" "$COMMON
forged: func [spec text /local p] [p: make port! spec p/state/misc/3: text p]
outside: \"$WORK/allowed/../outside/\"
secure [file throw %$WORK/allowed/ allow]
print outcome [p: forged %allowed/x.txt join outside \"secret.txt\" open p copy p]
print outcome [p: forged %allowed/x.txt join outside \"new.txt\" open/new/write p insert p \"x\" close p]
print outcome [p: forged %allowed/ outside open p mold copy p]
print outcome [p: forged %allowed/ join outside \"made/\" open/new p]
print outcome [p: forged %allowed/x.txt join outside \"secret.txt\" set-modes p [world-write: true]]
print outcome [p: forged %allowed/x.txt join outside \"secret.txt\" query p mold p/size]
print outcome [p: forged %allowed/x.txt \"$WORK/allowed//../outside/secret.txt\" open p copy p]
print outcome [p: forged %allowed/x.txt \"$WORK/outside/secret.txt\" open p copy p]
print outcome [p: forged %allowed/x.txt \"$WORK/allowed/./x.txt\" open/new p]
secure [file quit %$WORK/allowed/ allow]
print outcome [p: forged %allowed/x.txt join outside \"secret.txt\" open p copy p]"
[ -e "$WORK/outside/new.txt" ] && fail "forged-port: a file was written outside the allowed directory"
[ -e "$WORK/outside/made" ] && fail "forged-port: a directory was made outside the allowed directory"
[ "$(stat -c %a "$WORK/outside/secret.txt")" = 644 ] || fail "forged-port: the modes of a file outside were changed"

if [ $failures -gt 0 ]; then echo "$failures failures"; exit 1; fi
echo "security paths: all passed"
