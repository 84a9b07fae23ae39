#!/usr/bin/env bash
# Downloaded scripts under their restricted policies: launch-thru starts a new interpreter whose
# file reads are allowed only in the script's cache folder and whose network use asks (refused
# when no one can answer), and a URL named on the command line writes only in the cache.
# Usage: cache_launch.sh <path of vantu>
source "$(dirname "$0")/peers/common.bash"
PEER=$(dirname "$0")/peers/cache_peer.py
failed=0
fail() { echo "FAIL: $*"; failed=1; }

mkdir -p "$WORK/root/apps"
echo "top-secret" >"$WORK/secret.txt"
echo "own data" >"$WORK/root/apps/own.txt"
cat >"$WORK/root/apps/reader.vn" <<EOF2
VANTU [Title: "Reader"]
print ["child-link:" system/options/link-url]
print ["child-policy:" mold secure query]
print ["child-own:" read %own.txt]
print ["child-outside:" read %$WORK/secret.txt]
print "child-after"
EOF2
cat >"$WORK/root/apps/caller.vn" <<'EOF2'
VANTU [Title: "Caller"]
print "caller-start"
print ["caller-got:" read http://127.0.0.1:1/]
print "caller-after"
EOF2
cat >"$WORK/root/apps/writer.vn" <<EOF2
VANTU [Title: "Writer"]
write %here.txt "in the cache"
print ["writer-here:" read %here.txt]
write join vidu-root %user.vn "print {planted}"
print "writer-after"
EOF2
start peer "$WORK/peer.port" $PY "$PEER" "$WORK/peer.port" "$WORK/peer.log" "$WORK/root"
site="http://127.0.0.1:$(cat "$WORK/peer.port")"

# wait_for FILE TEXT: up to 20 seconds for the text to appear in the file.
wait_for() {
    local n=0
    until grep -q -- "$2" "$1" 2>/dev/null; do
        n=$((n + 1))
        [ $n -gt 200 ] && return 1
        sleep 0.1
    done
}

# launch-thru: the child reads its own folder, and asking for anything else ends it
(cd "$WORK" && timeout 20 "$VANTU" -q -w -v -s --do "
    read-thru $site/apps/own.txt
    launch-thru $site/apps/reader.vn" </dev/null >"$WORK/reader.out" 2>&1)
wait_for "$WORK/reader.out" "Security" || fail "the launched reader was not stopped: $(cat "$WORK/reader.out")"
sleep 0.3
out=$(cat "$WORK/reader.out")
case "$out" in *"child-link: $site/apps/reader.vn"*) ;; *) fail "the child was not given its URL: $out" ;; esac
case "$out" in *"child-policy:"*"net ask"*) ;; *) fail "the child's network use does not ask: $out" ;; esac
case "$out" in *"child-own: own data"*) ;; *) fail "the child could not read its own folder: $out" ;; esac
case "$out" in *top-secret*|*child-after*) fail "the child read outside its folder: $out" ;; esac

(cd "$WORK" && timeout 20 "$VANTU" -q -w -v -s --do "launch-thru $site/apps/caller.vn" </dev/null >"$WORK/caller.out" 2>&1)
wait_for "$WORK/caller.out" "Security" || fail "the launched caller was not stopped: $(cat "$WORK/caller.out")"
sleep 0.3
out=$(cat "$WORK/caller.out")
case "$out" in *caller-start*) ;; *) fail "the caller did not run: $out" ;; esac
case "$out" in *caller-got*|*caller-after*) fail "the child used the network unasked: $out" ;; esac

# a URL named on the command line: it writes in the cache, never in the Varo root
out=$(cd "$WORK" && timeout 20 "$VANTU" -q -w -v "$site/apps/writer.vn" </dev/null 2>&1)
case "$out" in *"writer-here: in the cache"*) ;; *) fail "the URL script could not write in the cache: $out" ;; esac
case "$out" in *writer-after*) fail "the URL script wrote outside the cache: $out" ;; esac
[ -e "$WORK/home/.vantu/tovel/user.vn" ] && fail "the URL script planted user.vn"
exit $failed
