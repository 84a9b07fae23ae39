#!/usr/bin/env bash
# Start-up from outside: user files, --do, scripts with arguments, system/script around a
# script, quit, the usage text, the banner, exit statuses after errors, command-line security,
# and the console loop on piped input (and on a terminal, when `script` can give it one).
# Usage: startup.sh <path of vantu>
set -u
VANTU=$1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export HOME=$WORK/home
mkdir -p "$HOME"
unset DISPLAY
cd "$WORK"
failures=0

fail() { echo "FAIL: $1"; failures=$((failures + 1)); }

# expect <name> <wanted status> <wanted output> -- command...: standard input is empty
expect() {
    local name=$1 status=$2 want=$3
    shift 4
    local got
    got=$("$@" </dev/null 2>&1)
    local rc=$?
    [ "$rc" = "$status" ] || fail "$name: status $rc, wanted $status; output: $got"
    [ "$got" = "$want" ] || fail "$name: output [$got], wanted [$want]"
}

# ---- --do, quit ----
expect "--do" 0 "3" -- "$VANTU" -q -w -v --do "print 1 + 2"
expect "quit ends the run" 0 "a" -- "$VANTU" -q -w -v --do "print {a} quit print {b}"
expect "quit/return" 7 "" -- "$VANTU" -q -w -v --do "quit/return 7"
expect "q is quit" 4 "" -- "$VANTU" -q -w -v --do "q/return 4"

# ---- errors without an interactive console end with status 1 ----
expect "error in --do" 1 "** Math Error: Attempt to divide by zero
** Near: 1 / 0" -- "$VANTU" -q -w -v --do "1 / 0"
got=$(echo 'print 5' | "$VANTU" -q -v --do "1 / 0" 2>&1); rc=$?
[ $rc = 1 ] || fail "error in --do with piped input: status $rc"
case $got in *5*) fail "console ran after a failed --do on piped input: $got";; esac

# ---- user files: vantu.vn, then user.vn, then --do ----
printf 'VANTU []\nprint "vantu.vn"\norder: [vantu]\n' > "$HOME/vantu.vn"
printf 'VANTU []\nprint "user.vn"\nappend order (quote user)\n' > "$HOME/user.vn"
sed -i "s/(quote user)/'user/" "$HOME/user.vn"
expect "user files before --do" 0 "vantu.vn
user.vn
[vantu user]" -- "$VANTU" -q -w -v --do "print mold order"

# ---- command-line security holds for --do and the script, not for the start-up files ----
printf 'VANTU []\nprint exists? %%/etc/passwd\n' > "$HOME/user.vn"
rm "$HOME/vantu.vn"
got=$("$VANTU" -q -w -v --secure throw --do "print exists? %/etc/passwd" </dev/null 2>&1); rc=$?
[ $rc = 1 ] || fail "--secure throw: status $rc, output $got"
case $got in "true"$'\n'"** Access Error: VANTU - Security Violation"*) ;; *) fail "--secure throw: output [$got]";; esac
"$VANTU" -q -w -v --secure quit --do "print exists? %/etc/passwd" </dev/null >/dev/null 2>&1; rc=$?
[ $rc = 20 ] || fail "--secure quit: status $rc, wanted 20"
# the default policy asks before files outside the home and the script's directory are read,
# so without a console user.vn already ends the run
expect "-ls keeps the default policy" 20 "Refused: open a port for read only on: /etc/passwd (to allow it, run with -s, or use secure in the script)
VANTU - Security Violation" -- "$VANTU" -q -w -v -ls --do "print exists? %/etc/passwd"
rm "$HOME/user.vn"
default_policy=$("$VANTU" -q -w -v --do "print mold secure query" </dev/null 2>&1)
expect "-ls gives the default policy" 0 "$default_policy" -- "$VANTU" -q -w -v -ls --do "print mold secure query"
expect "-s does not" 0 "[net allow library allow shell allow file allow]" -- "$VANTU" -q -w -v -s --do "print mold secure query"
expect "native is gone" 0 "false" -- "$VANTU" -q -w -v --do "print value? 'native"

# ---- a script with arguments; system/script comes back after each script ----
printf 'VANTU [Title: "Inner"]\nprint ["inner:" system/script/title]\n' > inner.vn
printf 'VANTU [Title: "Bad"]\n1 / 0\n' > bad.vn
cat > outer.vn <<'EOF'
VANTU [Title: "Outer"]
print [system/script/title mold system/script/args mold system/options/args]
print mold system/options/script
do %inner.vn
print system/script/title
print error? try [do %bad.vn]
print system/script/title
EOF
expect "script and arguments" 0 "Outer \"a b\" [\"a\" \"b\"]
%outer.vn
inner: Inner
Outer
true
Outer" -- "$VANTU" -q -w -v outer.vn a b
expect "no arguments" 0 "Outer none none
%outer.vn
inner: Inner
Outer
true
Outer" -- "$VANTU" -q -w -v outer.vn
expect "--do runs before the script" 0 "first
inner: Inner" -- "$VANTU" -q -w -v --do "print {first}" inner.vn
expect "a script that fails" 1 "** Math Error: Attempt to divide by zero
** Near: 1 / 0" -- "$VANTU" -q -w -v bad.vn
expect "the script ends the run" 0 "inner: Inner" -- "$VANTU" -q -v inner.vn

# ---- usage text ----
usage_text=$("$VANTU" -q -w -v --do "usage" </dev/null 2>&1)
case $usage_text in "The command line usage is:"*--secure*) ;; *) fail "usage text: [$usage_text]";; esac
expect "-?" 0 "$usage_text" -- "$VANTU" -? -w -v --do "quit"
expect "unknown option" 0 "$usage_text" -- "$VANTU" --no-such-option -w -v --do "quit"
expect "no usage without help" 0 "" -- "$VANTU" -q -w -v --do "quit"

# ---- banner ----
got=$("$VANTU" +q -v --do quit </dev/null 2>&1)
[[ $got =~ ^VANTU/Tovel\ [0-9]+\.[0-9]+\.[0-9]+\.4\.3\ \(.+\)$ ]] || fail "banner: [$got]"
expect "quiet by default" 0 "" -- "$VANTU" -v --do quit

# ---- system/build: the build notes its time just before it links the program ----
linked=$(LC_ALL=C date -u -r "$VANTU" +%d-%b-%Y/%H:%M:%S+0:00)
expect "system/build is the time the program was built" 0 "true" -- "$VANTU" -q -w -v --do \
    "linked: $linked print all [date? system/build system/build <= (linked + 0:00:02) system/build >= (linked - 1:00)]"
built=$("$VANTU" -q -w -v --do "print system/build/date" </dev/null 2>&1)
[[ $got == *"($built)" ]] || fail "the banner's date is not the build's: [$got], built $built"
expect "no banner without console" 0 "" -- "$VANTU" +q -w -v --do quit

# ---- output bytes go out unchanged when not on a terminal ----
"$VANTU" -q -w -v --do 'prin "a^/b^-c^Lx^[[2J^M"' </dev/null >raw.out 2>&1
printf 'a\nb\tc\fx\033[2J\r' | cmp -s - raw.out || fail "output bytes changed: $(od -c raw.out)"

# ---- probe, ?? and list-dir print ----
mkdir -p listing && touch listing/b.txt listing/a.txt && mkdir listing/sub
expect "probe and ??" 0 "[1 \"a\"]
x: 3
(1 + 2)" -- "$VANTU" -q -w -v -s --do 'probe [1 "a"] x: 3 ?? x ?? (1 + 2)'
expect "list-dir" 0 "a.txt  b.txt  sub/" -- "$VANTU" -q -w -v -s --do 'list-dir %listing/'
for i in $(seq 10 40); do touch "listing/file-$i.txt"; done
got=$("$VANTU" -q -w -v -s --do 'list-dir %listing/' </dev/null 2>&1)
[ "$(echo "$got" | wc -w)" = 34 ] || fail "list-dir of 34 names: [$got]"
long=$(echo "$got" | awk 'length > 64 || / $/' | wc -l)
[ "$long" = 0 ] || fail "list-dir lines too long or ending in blanks: [$got]"
[ "$(echo "$got" | wc -l)" -gt 1 ] || fail "list-dir in one line: [$got]"

# ---- console loop on piped input: no prompts, no results, brackets gather lines ----
# (a console run without a script shows about, an empty line and the desktop's invitation first)
about=$("$VANTU" -q -w -v --do about </dev/null 2>&1)
got=$(printf 'print 1 + 2\n1 + 1\nx: [\n  1\n  2\n]\nprint length? x\nprint {a\nb}\n1 / 0\nprint "after"\n' | "$VANTU" -q -v 2>&1); rc=$?
want="$about


Type desktop to start the Wandesk.
3
2
a
b
** Math Error: Attempt to divide by zero
** Near: 1 / 0
after"
[ "$got" = "$want" ] || fail "piped console: [$got]"
[ $rc = 0 ] || fail "piped console: status $rc"

# ---- console input helpers on piped input ----
got=$(printf 'hello\ny\nno\nlast\n' | "$VANTU" -q -w -v --do 'print ask "Q? " print confirm "Sure? " print confirm "Sure? " print input' 2>&1)
[ "$got" = "Q? hello
Sure? true
Sure? false
last" ] || fail "ask, confirm, input: [$got]"

# ---- console loop on a terminal: prompts and result lines ----
if command -v script >/dev/null 2>&1; then
    got=$(printf 'print 1 + 2\n1 + 1\n[a b]\nquit\n' | timeout 20 script -q -c "$VANTU -q -v" /dev/null 2>&1 | tr -d '\r')
    case $got in *">> "*) ;; *) fail "terminal console: no prompt in [$got]";; esac
    case $got in *"== 2"*) ;; *) fail "terminal console: no result line in [$got]";; esac
    case $got in *"== [a b]"*) ;; *) fail "terminal console: no block result in [$got]";; esac
else
    echo "skipped: the terminal console case (no script command)"
fi

[ $failures = 0 ] && echo "all start-up cases passed"
exit $((failures > 0))
