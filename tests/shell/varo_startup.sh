#!/usr/bin/env bash
# Start-up with Varo present: vidu? is true, vidu-root is the data directory with its public/
# folder, the default policy is Varo's (with and without a script, and as it acts), and a run
# without a console shows nothing at start-up while a console run shows `about`.
# Usage: varo_startup.sh <path of vantu>
set -u
VANTU=$1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export HOME=$WORK/home
mkdir -p "$HOME" "$WORK/scripts" "$WORK/elsewhere"
unset DISPLAY
cd "$WORK"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# same <name> <wanted output> -- command...: standard input is empty, status must be 0
same() {
    local name=$1 want=$2
    shift 3
    local got rc
    got=$("$@" </dev/null 2>&1); rc=$?
    [ $rc = 0 ] || fail "$name: status $rc; output: $got"
    [ "$got" = "$want" ] || fail "$name: output [$got], wanted [$want]"
}

ROOT=$HOME/.vantu/tovel
same "Varo is present" "true %$ROOT/ true" -- \
    "$VANTU" -q -w -v --do 'print [vidu? mold vidu-root exists? vidu-root/public]'
[ -d "$ROOT/public" ] || fail "vidu-root/public was not made"
[ -e "$WORK/public" ] && fail "public/ was made in the current directory"

# ---- the policy after start-up ----
same "policy without a script" \
"[net allow library ask shell ask file ask %$HOME [allow read ask write ask execute] %$ROOT allow %$HOME allow]" -- \
    "$VANTU" -q -w -v --do 'print mold secure query'
printf 'VANTU []\nprint mold secure query\n' > "$WORK/scripts/query.vn"
same "policy with a script" \
"[net allow library ask shell ask file ask %$HOME [allow read ask write ask execute] %$ROOT [allow read ask write ask execute] %$WORK/scripts allow]" -- \
    "$VANTU" -q -w -v "$WORK/scripts/query.vn"
same "a security option keeps the default out" "[net allow library allow shell allow file allow]" -- \
    "$VANTU" -q -w -v -s --do 'print mold secure query'

# ---- the policy at work: what is allowed runs, what asks ends a run without a console ----
# outcome <name> <wanted status> -- command...
outcome() {
    local name=$1 status=$2
    shift 3
    local got rc
    got=$("$@" </dev/null 2>&1); rc=$?
    [ $rc = "$status" ] || fail "$name: status $rc, wanted $status; output: $got"
    # the refusal names what it refused on the line before the violation's text
    if [ "$status" = 20 ] && [[ $got != "Refused: "*$'\nVANTU - Security Violation' ]]; then
        fail "$name: output [$got]"
    fi
}
echo text > "$WORK/elsewhere/f.txt"
outcome "the data directory is writable without a script" 0 -- \
    "$VANTU" -q -w -v --do "write %$ROOT/mine.txt {x}"
[ -e "$ROOT/mine.txt" ] || fail "the write into the data directory did not happen"
outcome "the home directory is writable without a script" 0 -- \
    "$VANTU" -q -w -v --do "write %$HOME/mine.txt {x}"
outcome "other files ask" 20 -- "$VANTU" -q -w -v --do "read %$WORK/elsewhere/f.txt"
outcome "other files ask under --cgi too" 20 -- "$VANTU" --cgi -v --do "read %$WORK/elsewhere/f.txt"

printf 'VANTU []\nwrite %%mine.txt "x"\nprint read %%%s/mine.txt\n' "$ROOT" > "$WORK/scripts/own.vn"
outcome "a script writes its own directory and reads the data directory" 0 -- \
    "$VANTU" -q -w -v "$WORK/scripts/own.vn"
[ -e "$WORK/scripts/mine.txt" ] || fail "the script's own directory was not writable"
printf 'VANTU []\nwrite %%%s/other.txt "x"\n' "$ROOT" > "$WORK/scripts/root.vn"
outcome "a script may not write the data directory" 20 -- "$VANTU" -q -w -v "$WORK/scripts/root.vn"
[ -e "$ROOT/other.txt" ] && fail "the refused write into the data directory happened"
printf 'VANTU []\nwrite %%%s/other.txt "x"\n' "$HOME" > "$WORK/scripts/home.vn"
outcome "a script may not write the home directory" 20 -- "$VANTU" -q -w -v "$WORK/scripts/home.vn"
[ -e "$HOME/other.txt" ] && fail "the refused write into the home directory happened"

# ---- what is shown at start-up ----
for flags in "-w" "-q -w" "+q -w" "-w -v" "--cgi"; do
    # shellcheck disable=SC2086
    same "nothing shown with $flags" "" -- "$VANTU" $flags
done
about=$("$VANTU" -q -w -v --do about </dev/null 2>&1)
[ -n "$about" ] || fail "about printed nothing"
got=$(printf 'print "typed"\n' | "$VANTU" -q -v 2>&1)
[ "$got" = "$about


Type desktop to start the Wandesk.
typed" ] || fail "a console run without a script: [$got]"
got=$(printf 'print "typed"\n' | "$VANTU" -q -v --do 'print "done"' 2>&1)
[ "$got" = "done
$about


Type desktop to start the Wandesk.
typed" ] || fail "about after --do: [$got]"

[ $failures = 0 ] && echo "all Varo start-up cases passed"
exit $((failures > 0))
