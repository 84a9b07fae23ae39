#!/usr/bin/env bash
# A whole-file write (write, save) asks the kernel as an in-place write would: what open(2)
# refuses is refused with cannot-open, what it allows succeeds, and a file's owner, group, mode,
# links and extended attributes stay as they were. Where a new file takes the old one's place
# it does so only when whole and on the disk; a full disk or a killed run leaves the old file
# and nothing else. Runs as root, and as nobody through runuser.
# Usage: file_whole_writes.sh <path of vantu>
set -u
VANTU=$(realpath "$1")
FAULTS_SOURCE=$(realpath "$(dirname "$0")/../lib/file_faults.c")
if [ "$(id -u)" != 0 ] || ! command -v runuser >/dev/null; then
    echo "FAIL: this test runs as root with runuser (it writes as root and as nobody)"
    exit 1
fi
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
chmod 755 "$WORK"
export HOME=$WORK
unset DISPLAY
# the sanitizer runtime need not be first when the fault library is preloaded
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0
cd "$WORK"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cc -shared -fPIC -o "$WORK/faults.so" "$FAULTS_SOURCE" -ldl || { echo "FAIL: the fault library does not build"; exit 1; }

ID='id: func [b] [either error? set/any (quote r:) try b [r: disarm r r/id] ["written"]]'
# write FILE [user]: writes "new" over FILE as root or as the user; prints written or the error
write_as() {
    local expr="$ID print id [write %$1 {new}]"
    if [ -n "${2:-}" ]; then
        runuser -u "$2" -- env HOME="$WORK" timeout 60 "$VANTU" -q -w -v -s --do "$expr" </dev/null 2>&1
    else
        timeout 60 "$VANTU" -q -w -v -s --do "$expr" </dev/null 2>&1
    fi
}
facts() { stat -c '%U %G %a %h' "$1"; }
# expect FILE WORDS CONTENT LABEL: the outcome, then the owner, group, mode, links and content
expect() {
    local file=$1 outcome=$2 want_facts=$3 content=$4 label=$5 got
    [ "$OUT" = "$outcome" ] || fail "$label: [$OUT], wanted [$outcome]"
    got=$(facts "$file")
    [ "$got" = "$want_facts" ] || fail "$label: owner, group, mode, links [$got], wanted [$want_facts]"
    got=$(cat "$file")
    [ "$got" = "$content" ] || fail "$label: the file holds [$got], wanted [$content]"
}

# ---- as nobody ----
mkdir own && chown nobody:nogroup own
# a read-only file of one's own is not written (only the folder is writable)
echo old >own/readonly && chown nobody:nogroup own/readonly && chmod 444 own/readonly
OUT=$(write_as own/readonly nobody)
expect own/readonly cannot-open "nobody nogroup 444 1" old "a read-only file of the writer's"
# another user's file that the writer may write, in the writer's folder: written in place
echo old >own/roots && chmod 666 own/roots
OUT=$(write_as own/roots nobody)
expect own/roots written "root root 666 1" new "root's writable file in nobody's folder"
# the writer's own file in a group the writer is not in keeps that group
echo old >own/grouped && chown nobody:root own/grouped && chmod 664 own/grouped
OUT=$(write_as own/grouped nobody)
expect own/grouped written "nobody root 664 1" new "nobody's file of group root"
# a file of two names is written through both
echo old >own/linked && chown nobody:nogroup own/linked && ln own/linked own/other-name
OUT=$(write_as own/linked nobody)
expect own/linked written "nobody nogroup 644 2" new "a file of two names"
[ "$(cat own/other-name)" = new ] || fail "the other name of a file written kept [$(cat own/other-name)]"
# the writer's own plain file is replaced whole: a new file, the same owner, group and mode
echo old >own/plain && chown nobody:nogroup own/plain && chmod 640 own/plain
before=$(stat -c %i own/plain)
OUT=$(write_as own/plain nobody)
expect own/plain written "nobody nogroup 640 1" new "nobody's own file"
[ "$(stat -c %i own/plain)" != "$before" ] || fail "nobody's own file was written in place, not replaced whole"
# a world-writable file of root's in a sticky folder: written where open(2) allows it
mkdir sticky && chmod 1777 sticky
echo old >sticky/shared && chmod 666 sticky/shared
if runuser -u nobody -- sh -c ': >>sticky/shared' 2>/dev/null; then
    OUT=$(write_as sticky/shared nobody)
    expect sticky/shared written "root root 666 1" new "root's world-writable file in a sticky folder"
else
    OUT=$(write_as sticky/shared nobody)
    expect sticky/shared cannot-open "root root 666 1" old "root's world-writable file in a sticky folder (refused here)"
fi

# ---- as root ----
# a link the kernel refuses to follow (as it does for a link planted in a sticky folder)
mkdir secret && echo old >secret/file && chmod 600 secret/file
ln -s "$WORK/secret/file" sticky/planted && chown -h nobody:nogroup sticky/planted
OUT=$(VANTU_FAULT_REFUSE_OPEN=$WORK/sticky/planted LD_PRELOAD=$WORK/faults.so write_as sticky/planted)
expect secret/file cannot-open "root root 600 1" old "a link whose open the kernel refuses"
# a link the kernel follows: the file it leads to is replaced, the link stays a link
mkdir mine && echo old >mine/target && chmod 604 mine/target && ln -s target mine/link
OUT=$(write_as mine/link)
expect mine/target written "root root 604 1" new "a link to a file of the writer's"
[ -L mine/link ] || fail "writing through a link replaced the link"
# extended attributes (ACLs among them) stay
echo old >mine/tagged
if /usr/bin/python3 -c 'import os, sys; os.setxattr(sys.argv[1], "user.tag", b"kept")' mine/tagged; then
    OUT=$(write_as mine/tagged)
    expect mine/tagged written "root root 644 1" new "a file with an extended attribute"
    tag=$(/usr/bin/python3 -c 'import os, sys; print(os.getxattr(sys.argv[1], "user.tag").decode())' mine/tagged 2>&1)
    [ "$tag" = kept ] || fail "a file's extended attribute after a write: [$tag]"
else
    fail "no extended attribute could be set on a file in $WORK"
fi

# ---- no room for a new file: the error, and the old file as it was ----
for full in inodes disk; do
    echo old >mine/full-$full
    OUT=$(VANTU_FAULT_FULL=$full LD_PRELOAD=$WORK/faults.so write_as mine/full-$full)
    expect mine/full-$full cannot-open "root root 644 1" old "a write with the $full full"
done
leftover=$(ls -A mine | grep -v '^\(target\|link\|tagged\|full-inodes\|full-disk\)$')
[ -z "$leftover" ] || fail "writes on a full disk left [$leftover]"

# ---- killed in the middle of the write: nothing left but the old file ----
mkdir killed && echo old >killed/file
for name in file fresh; do
    (VANTU_FAULT_KILL_WRITE=1 LD_PRELOAD=$WORK/faults.so write_as killed/$name >/dev/null) 2>/dev/null
done
[ "$(ls -A killed)" = file ] || fail "writes killed midway left [$(ls -A killed | tr '\n' ' ')]"
[ "$(cat killed/file)" = old ] || fail "a write killed midway left the file holding [$(cat killed/file)]"

# ---- durable: the new file's data synced before it is named, the folder after; also where
# the file system makes no unnamed files ----
for unnamed in 0 1; do
    rm -rf durable && mkdir durable && echo old >durable/file && chmod 640 durable/file
    for name in file fresh; do
        rm -f trace.txt
        OUT=$(VANTU_FAULT_NO_TMPFILE=$unnamed VANTU_FAULT_TRACE=$WORK/trace.txt LD_PRELOAD=$WORK/faults.so write_as durable/$name)
        [ "$OUT" = written ] || fail "a traced write of $name (no unnamed files: $unnamed): [$OUT]"
        order=$(awk -v target="$WORK/durable/$name" -v dir="$WORK/durable" '
            $1 == "fsync" && $2 == "file" && !data { data = NR }
            ($1 == "rename" || $1 == "link") && $3 == target { named = NR }
            $1 == "fsync" && $2 == "dir" && $3 == dir && named { folder = NR }
            END { print (data && named && folder && data < named && named < folder) ? "ordered" : "data " data ", name " named ", folder " folder }
        ' trace.txt 2>/dev/null)
        [ "$order" = ordered ] || fail "writing $name (no unnamed files: $unnamed): not synced data, name, synced folder: $order [$(tr '\n' ';' <trace.txt 2>/dev/null)]"
    done
    got="$(facts durable/file) $(cat durable/file) $(cat durable/fresh)"
    [ "$got" = "root root 640 1 new new" ] || fail "traced writes (no unnamed files: $unnamed) left [$got]"
    [ "$(ls -A durable | tr '\n' ' ')" = "file fresh " ] || fail "traced writes (no unnamed files: $unnamed) left [$(ls -A durable | tr '\n' ' ')]"
done

[ "$failures" = 0 ] || exit 1
echo "ok"
