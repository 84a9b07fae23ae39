#!/usr/bin/env bash
# Symbolic links and the file policy: a path is judged as written and where its links lead, so
# a link inside an allowed folder reaches nothing outside it (read, write, create, list, make,
# delete, rename, query), a link into a refused folder is refused, and links that stay inside
# or a rule named through a link keep working. Nothing outside changes.
# Usage: secure_links.sh <path of vantu>
set -u
VANTU=$(realpath "$1")
W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
export HOME=$W/home
unset DISPLAY
mkdir -p "$HOME" "$W/in/sub" "$W/out/dir" "$W/scripts"
cd "$W"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The fixture, made again before each case.
fixture() {
    rm -rf "$W/in" "$W/out" "$W/lnk-in"
    mkdir -p "$W/in/sub" "$W/out/dir"
    echo secret >"$W/out/secret.txt"
    printf inside >"$W/in/real.txt"
    ln -s "$W/out" "$W/in/up"                    # a folder outside, by absolute path
    ln -s ../out "$W/in/rel"                     # the same, relative
    ln -s "$W/out/secret.txt" "$W/in/file"       # a file outside
    ln -s "$W/out/new.txt" "$W/in/dangling"      # a file outside that does not exist yet
    ln -s "$W/in/sub/hop" "$W/in/chain"          # two links, the second leading out
    ln -s "$W/out" "$W/in/sub/hop"
    ln -s real.txt "$W/in/near"                  # a link that stays inside
    ln -s loop "$W/in/loop"
    ln -s "$W/in" "$W/lnk-in"                    # the allowed folder, named through a link
    mode=$(stat -c %a "$W/out/secret.txt")
}

PRELUDE="outcome: func [code /local r] [
    either error? set/any 'r try code [r: disarm r form r/code] [either string? get/any 'r [r] [{ok}]]
]"
INSIDE="secure [file throw %$W/in allow]"

# run <name> <wanted status> <wanted output> <script lines>: each script prints its outcomes.
run() {
    local name=$1 status=$2 want=$3
    fixture
    printf 'VANTU []\n%s\n%s\n' "$PRELUDE" "$4" >"$W/scripts/case.vn"
    out=$(timeout 60 "$VANTU" -q -w -v -s "$W/scripts/case.vn" 2>&1 </dev/null)
    local got=$?
    [ "$got" = "$status" ] || fail "$name: status $got, wanted $status: $out"
    [ "$out" = "$want" ] || fail "$name: got
$out
wanted
$want"
    [ "$(cat "$W/out/secret.txt" 2>/dev/null)" = secret ] || fail "$name: the outside file was changed or removed"
    [ "$(stat -c %a "$W/out/secret.txt" 2>/dev/null)" = "$mode" ] || fail "$name: the outside file's mode changed"
    [ -e "$W/out/new.txt" ] && fail "$name: a file was created outside"
    [ -e "$W/out/made" ] && fail "$name: a folder was made outside"
    [ "$(ls -A "$W/out" | tr '\n' ' ')" = "dir secret.txt " ] || fail "$name: outside holds $(ls -A "$W/out" | tr '\n' ' ')"
}

# Every way through a link out of the allowed folder is refused.
run "through links, out of the allowed folder" 0 "$(printf '514\n%.0s' $(seq 1 16))" "$INSIDE
foreach code [
    [read %$W/in/file]
    [read %$W/in/up/secret.txt]
    [read %$W/in/rel/secret.txt]
    [read %$W/in/chain/secret.txt]
    [write %$W/in/file {x}]
    [write/append %$W/in/file {x}]
    [write %$W/in/dangling {x}]
    [write %$W/in/up/new.txt {x}]
    [read %$W/in/up/]
    [read %$W/in/up]
    [make-dir %$W/in/up/made]
    [delete %$W/in/up/secret.txt]
    [rename %$W/in/up/secret.txt %stolen.txt]
    [rename %$W/in/real.txt %up/dir/stolen.txt]
    [get-modes %$W/in/file 'owner-write]
    [set-modes %$W/in/up/secret.txt [world-write: true]]
] [print outcome code]"

# A link that stays inside is followed; a link itself is the folder's to delete or rename, and
# a rule named through a link holds for the folder it leads to.
run "links that stay inside" 0 "inside
inside
ok
ok
ok
again" "$INSIDE
print read %$W/in/near
print read %$W/in/sub/../real.txt
print outcome [delete %$W/in/file]
print outcome [rename %$W/in/up %gone]
print outcome [write %$W/in/near {again}]
print read %$W/in/real.txt"
run "a rule named through a link" 0 "inside
514" "secure [file throw %$W/lnk-in allow]
print read %$W/in/real.txt
print outcome [read %$W/lnk-in/up/secret.txt]"

# A link into a refused folder is refused, from a folder allowed by default.
run "a link into a refused folder" 0 "514
514
514
inside" "secure [file allow %$W/out throw]
print outcome [read %$W/in/up/secret.txt]
print outcome [read %$W/in/file]
print outcome [write %$W/in/dangling {x}]
print read %$W/in/real.txt"

# A loop of links is refused by the system itself; the policy judges it as written.
run "a loop of links" 0 "500" "$INSIDE
r: disarm try [read %$W/in/loop/x] print r/code"

# A rule for a link inside an allowed folder widens the folder it leads to: that is lowering,
# which asks, and with no one to ask the run ends.
run "a rule through a link lowers" 20 "Refused: lower security (to allow it, run with -s, or use secure in the script)
VANTU - Security Violation" "$INSIDE
secure [file throw %$W/in allow %$W/in/up allow]
print read %$W/out/secret.txt"

[ $failures = 0 ] && echo "every link judged where it leads"
exit $((failures > 0))
