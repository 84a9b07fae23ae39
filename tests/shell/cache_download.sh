#!/usr/bin/env bash
# The download cache against a loopback file server: files kept and reused, /update, each kind
# of /check passing and failing, vanpress expansion with truncated and lying downloads refused,
# hostile URLs that never write outside vidu-root/public, the image cache, and do-thru.
# Usage: cache_download.sh <path of vantu>
source "$(dirname "$0")/peers/common.bash"
PEER=$(dirname "$0")/peers/cache_peer.py

mkdir -p "$WORK/root/apps" "$WORK/root/raw"
printf 'a page\nof two lines\n' >"$WORK/root/page.txt"
printf 'VANTU [Title: "Served" Version: 1.2.0]\nserved-ran: system/script/args\n' >"$WORK/root/apps/script.vn"
$PY - "$WORK/root" <<'PY'
import struct, sys, zlib
root = sys.argv[1]
text = b"expanded text " * 500
def press(name, stated, data=text):
    with open(f"{root}/{name}", "wb") as f:
        f.write(b"vanpress" + zlib.compress(data) + struct.pack("<I", stated))
press("packed.bin", len(text))
press("longer.bin", len(text) + 10)        # states more than inflates
press("shorter.bin", len(text) - 10)       # states less than inflates
press("huge.bin", 0xFFFFFFF0)              # beyond any believable size
with open(f"{root}/plain.bin", "wb") as f:
    f.write(b"vanpress" + b"not compressed at all")
PY
cp "$WORK/root/packed.bin" "$WORK/root/raw/"
start peer "$WORK/peer.port" $PY "$PEER" "$WORK/peer.port" "$WORK/peer.log" "$WORK/root"
touch "$WORK/marker"
sleep 1

cat >"$WORK/checks.vn" <<EOF2
port: $(cat "$WORK/peer.port")
work: %$WORK/
EOF2
cat >>"$WORK/checks.vn" <<'EOF2'
site: func [path] [to url! rejoin ["http://127.0.0.1:" port path]]
asked: func [path /local n] [
    n: 0
    foreach line parse/all any [attempt [read work/peer.log] ""] "^/" [if line = path [n: n + 1]]
    n
]
public: join vidu-root %public/
inside?: func [file] [found? all [file? file find/match clean-path file public]]

; the cache lives under the data directory the installer chose
check [vidu-root = join dirize system/user/home %.vantu/tovel/]
check [(path-thru site "/a/b.txt") = join public reduce [join "127.0.0.1_" port %/a/b.txt]]
check [(path-thru %local/x.vn) = %local/x.vn]

; read-thru keeps the file and reuses it; /update reads it again
page: "a page^/of two lines^/"
check [page = to string! read-thru site "/page.txt"]
check [page = read path-thru site "/page.txt"]
check [(exists-thru? site "/page.txt") = path-thru site "/page.txt"]
write work/root/page.txt "changed"
check [page = to string! read-thru site "/page.txt"]
check [1 = asked "/page.txt"]
check ["changed" = to string! read-thru/update site "/page.txt"]
check ["changed" = read path-thru site "/page.txt"]
check [2 = asked "/page.txt"]
check [false = exists-thru? site "/never-read.txt"]
check [none? exists-thru? http://../x]

; a missing file or a server that breaks off answers none and keeps what was cached
check [none? read-thru site "/missing.txt"]
check [not exists? path-thru site "/missing.txt"]
check [none? read-thru/update site "/missing/page.txt"]
check [none? read-thru site "/short/page.txt"]
check [not exists? path-thru site "/short/page.txt"]
check [none? read-net site "/short/page.txt"]
write work/root/old.txt "old"
check ["old" = to string! read-thru site "/old.txt"]
check [none? read-thru/update site "/short/old.txt"]
check ["old" = read path-thru site "/old.txt"]

; read-net's progress: the callback sees the total and the bytes so far; false aborts
seen: copy []
check [binary? read-net/progress site "/page.txt" func [total sofar] [append seen reduce [total sofar] true]]
check [(last seen) = 7]
check [(pick seen (length? seen) - 1) = 7]
check [none? read-net/progress site "/page.txt" func [total sofar] [false]]
check [none? read-thru/progress site "/aborted.txt" func [total sofar] [false]]
check [not exists? path-thru site "/aborted.txt"]

; /check by script version
check [binary? read-thru site "/apps/script.vn"]
check [file? exists-thru?/check site "/apps/script.vn" 1.2.0]
check [file? exists-thru?/check site "/apps/script.vn" 1.1.9]
check [false = exists-thru?/check site "/apps/script.vn" 1.2.1]
n: asked "/apps/script.vn"
check [binary? read-thru/check site "/apps/script.vn" 1.2.0]
check [n = asked "/apps/script.vn"]
check [binary? read-thru/check site "/apps/script.vn" 1.3.0]
check [(n + 1) = asked "/apps/script.vn"]

; /check by SHA-1: a download that does not match is refused and the cache kept
sum: checksum/secure read/binary work/root/old.txt
check [file? exists-thru?/check site "/old.txt" sum]
check [false = exists-thru?/check site "/old.txt" checksum/secure "other"]
write work/root/old.txt "new"
check [none? read-thru/check site "/old.txt" checksum/secure "other"]
check ["old" = read path-thru site "/old.txt"]
check ["new" = to string! read-thru/check site "/old.txt" checksum/secure "new"]

; /check by date: the date is given to the file, which stays current within 3 seconds of it
stamp: 3-Mar-2021/10:20:30
check [binary? read-thru/check site "/dated.txt" stamp]
check [stamp = modified? path-thru site "/dated.txt"]
check [file? exists-thru?/check site "/dated.txt" stamp]
check [file? exists-thru?/check site "/dated.txt" stamp + 0:00:03]
check [file? exists-thru?/check site "/dated.txt" stamp - 1:00]
check [false = exists-thru?/check site "/dated.txt" stamp + 0:00:04]
n: asked "/dated.txt"
check [binary? read-thru/check site "/dated.txt" stamp + 1:00]
check [(n + 1) = asked "/dated.txt"]
check [(stamp + 1:00) = modified? path-thru site "/dated.txt"]

; /check by size
check [file? exists-thru?/check site "/page.txt" 7]
check [false = exists-thru?/check site "/page.txt" 8]

; /expand: vanpress data is expanded and kept expanded; lying lengths are refused
text: "" loop 500 [append text "expanded text "]
check [text = to string! read-thru/expand site "/packed.bin"]
check [text = read path-thru site "/packed.bin"]
check [text = to string! read-thru/expand site "/packed.bin"]
foreach name ["/longer.bin" "/shorter.bin" "/huge.bin" "/plain.bin" "/short/packed.bin"] [
    check compose [none? read-thru/expand/update site (name)]
    check compose [not exists? path-thru site (name)]
]
check [(get in disarm try [ctx-cache/expand-data read/binary work/root/huge.bin] 'code) = 316]
check [(get in disarm try [ctx-cache/expand-data read/binary work/root/longer.bin] 'code) = 321]
check [#{0102} = ctx-cache/expand-data #{0102}]
; without /expand the data is kept as it came
check [(read/binary work/root/packed.bin) = read-thru site "/raw/packed.bin"]
EOF2
cat >>"$WORK/checks.vn" <<'EOF2'

; hostile URLs: every one is refused or lands inside public/
hostile: reduce [
    site "/../../escape1.txt"
    site "/a/../../../escape2.txt"
    to url! rejoin ["http://127.0.0.1:" port "/%2E%2E/%2e%2e/escape3.txt"]
    to url! rejoin ["http://127.0.0.1:" port "/..%2F..%2Fescape4.txt"]
    to url! rejoin ["http://127.0.0.1:" port "//etc/escape5.txt"]
    to url! rejoin ["http://127.0.0.1:" port "/././/escape6.txt"]
    to url! rejoin ["http://u:p@127.0.0.1:" port "/escape7.txt"]
    to url! rejoin ["http://..:" port "/escape8.txt"]
    to url! rejoin ["http://127.0.0.1:" port "/%252E%252E/escape9.txt"]
    http://127.0.0.1:1/escape10.txt
    to url! rejoin ["http://127.0.0.1:" port "/a%00b/escape11.txt"]
]
foreach url hostile [
    file: path-thru url
    check compose/deep [any [none? (file) inside? (file)]]
    attempt [read-thru url]
    attempt [read-thru/update/expand url]
]
check [(path-thru to url! rejoin ["http://u:p@127.0.0.1:" port "/escape7.txt"]) = path-thru site "/escape7.txt"]
check [(path-thru to url! rejoin ["http://127.0.0.1:" port "//etc/escape5.txt"]) = path-thru site "/etc/escape5.txt"]
check [(path-thru http://Example.COM:80/x) = join public %example.com/x]
check [(path-thru to url! "http://h:%2E%2E/x") = join public %h_%252E%252E/x]
check [none? path-thru to url! "http://h/%2E%2E/x"]

; load-thru and do-thru
check [(read/binary work/root/apps/script.vn) = load-thru/binary site "/apps/script.vn"]
check [[served-ran: system/script/args] = load-thru site "/apps/script.vn"]
served-ran: none
do-thru/args site "/apps/script.vn" "one two"
check [served-ran = "one two"]
old-path: system/options/path
do-thru/boot site "/apps/script.vn"
check [system/options/path = first split-path path-thru site "/apps/script.vn"]
system/options/path: old-path
check [none? do-thru site "/missing/script.vn"]

; load-image keeps images in memory; /update and /clear read again
save/png work/root/pic.png make image! [3x2 255.0.0]
img: load-image site "/pic.png"
check [image? img]
check [3x2 = img/size]
check [1 = asked "/pic.png"]
delete work/root/pic.png
check [same? img load-image site "/pic.png"]
check [1 = asked "/pic.png"]
save/png work/root/pic.png make image! [5x4 0.0.255]
check [img: load-image/update site "/pic.png" 5x4 = img/size]
check [2 = asked "/pic.png"]
check [same? img load-image site "/pic.png"]
check [image? load-image/clear site "/pic.png"]
check [3 = asked "/pic.png"]
check [none? load-image site "/missing/pic.png"]
check [error? try [load-image %no-such-picture.png]]
write work/root/not-a-picture.txt "text"
check [none? load-image work/root/not-a-picture.txt]
EOF2

failed=0
run_checks "$WORK/checks.vn" || failed=1
# nothing was written outside the cache, whatever the URLs said
strays=$(find "$WORK" -newer "$WORK/marker" -type f ! -path "$WORK/home/.vantu/tovel/public/*" \
    ! -path "$WORK/root/*" ! -name 'peer.*' ! -name 'run.*' ! -name 'checks.vn')
if [ -n "$strays" ]; then echo "FAIL: files written outside the cache:"; echo "$strays"; failed=1; fi
find "$WORK/home/.vantu/tovel/public" -name 'escape*' | grep -q . || { echo "FAIL: no hostile URL was cached at all"; failed=1; }
exit $failed
