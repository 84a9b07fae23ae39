#!/usr/bin/env bash
# What the mezzanine words print: help in each of its forms, source, what, usage and about;
# and the words that need the program's own input, home directory or whole global context:
# save-user and write-user (in the Varo data directory), do-boot from the home directory,
# read-cgi of posted data, protect-system.
# Usage: mezz_console.sh <path of vantu>
set -u
VANTU=$1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export HOME=$WORK/home
mkdir -p "$HOME" "$WORK/here"
unset DISPLAY
cd "$WORK/here"
failures=0
fail() { echo "FAIL: $1"; failures=$((failures + 1)); }
TAB=$'\t'

# expect <name> <wanted output> <code>: run quiet, without console, standard input empty
# (with the options in OPTS added)
expect() {
    local name=$1 want=$2 got
    # shellcheck disable=SC2086
    got=$("$VANTU" -q -w -v ${OPTS-} --do "$3" </dev/null 2>&1)
    [ "$got" = "$want" ] || fail "$name: output
[$got]
wanted
[$want]"
}
# contains <name> <wanted part> <code>
contains() {
    local name=$1 want=$2 got
    got=$("$VANTU" -q -w -v --do "$3" </dev/null 2>&1)
    case $got in *"$want"*) ;; *) fail "$name: [$want] not in output
[$got]";; esac
}

# ---- help with no argument explains itself ----
got=$("$VANTU" -q -w -v --do "help" </dev/null 2>&1)
case $got in "Use HELP or ? "*"Tab key"*) ;; *) fail "help alone: [$got]";; esac
[ "$got" = "$("$VANTU" -q -w -v --do "?" </dev/null 2>&1)" ] || fail "? is not help"

# ---- a function ----
expect "help on a function" "USAGE:
${TAB}F n :g /twice times /quietly

DESCRIPTION:
${TAB}Doubles a number.
${TAB}F is a function value.

ARGUMENTS:
${TAB}n -- The number (Type: integer decimal)
${TAB}:g -- (Type: any)

REFINEMENTS:
${TAB}/twice -- Twice over
${TAB}${TAB}times -- (Type: integer)
${TAB}/quietly --

(SPECIAL ATTRIBUTES)
${TAB}catch" 'f: func ["Doubles a number." [catch] n [integer! decimal!] "The number" :g /twice "Twice over" times [integer!] /quietly /local z] [n * 2] help f'
expect "an undocumented function without arguments" "USAGE:
${TAB}NOTHING-HERE

DESCRIPTION:
${TAB}(undocumented)
${TAB}NOTHING-HERE is a function value." 'nothing-here: does [] help nothing-here'
contains "an action" "${TAB}APPEND is a function value." 'help append'
contains "a native" "${TAB}IF is a native value." 'help if'
contains "an op shows its first argument first" "USAGE:
${TAB}value1 + value2" 'help +'
contains "an op" "${TAB}+ is an op value." 'help +'
contains "a function through a path" "${TAB}SYSTEM/CONSOLE/LOOKUP file /value" 'help system/console/lookup'

# ---- values, words holding values, paths, objects ----
expect "a value" "12 is an integer" 'help 12'
expect "a char" '#"x" is a char' 'help #"x"'
contains "a disarmed error" "    id             word      zero-divide" 'e: disarm try [1 / 0] help e'
expect "a block" "[a b] is a block" 'help [a b]'
expect "a word with a value" "PI is a decimal of value: 3.14159265358979" 'help pi'
expect "a path" "SYSTEM/PRODUCT is a word of value: Tovel" 'help system/product'
expect "an object" "O is an object of value:
    a              integer   1
    text           string    \"xyz\"" 'o: make object! [a: 1 text: "xyz"] help o'
expect "an unknown path" "No information on no-such/path" 'help no-such/path'
expect "a path into a block" "B/Y is an integer of value: 20" 'b: [x 10 y 20] help b/y'
got=$("$VANTU" -q -w -v --do 'f: does [print "CALLED"] help f/x' </dev/null 2>&1)
case $got in *CALLED*) fail "help ran a function on its path: [$got]";; esac

# ---- searching: a text, a partial word, a datatype ----
expect "a partial word finds the words that contain it" "Found these words:
    mezz-test-aa   integer   1
    mezz-test-ab   string    \"two\"" 'mezz-test-ab: "two" mezz-test-aa: 1 help mezz-test-a'
expect "a text" "Found these words:
    mezz-test-ab   string    \"two\"" 'mezz-test-ab: "two" mezz-test-aa: 1 help "test-ab"'
expect "a wildcard text" "Found these words:
    mezz-test-ab   string    \"two\"" 'mezz-test-ab: "two" mezz-test-aa: 1 help "mezz-*b"'
expect "a word without value found nowhere" "No information on qqzzy (word has no value)" 'help qqzzy'
expect "a text found nowhere" 'No information on "qqzzy"' 'help "qqzzy"'
contains "a datatype" "    on             logic     true" 'help logic!'
contains "a typeset" "    append         function  Appends a value" 'help any-function!'

# ---- source, what ----
expect "source of a function" 'twice: func [x][x * 2]' 'twice: func [x] [x * 2] source twice'
expect "source of nothing" "qqzzy: undefined" 'source qqzzy'
contains "source of a native" 'if: native [' 'source if'
contains "source of an action" 'add: native [' 'source add'
contains "what lists functions with their arguments" "mezz-f          a :b /c d" 'mezz-f: func [a :b /c d /local e] [] what'
got=$("$VANTU" -q -w -v --do "what" </dev/null 2>&1 | cut -c1-16 | tr -d ' ')
[ "$got" = "$(printf '%s\n' "$got" | LC_ALL=C sort -f)" ] || fail "what is not sorted"

# ---- usage and about ----
contains "usage" "--secure level" 'usage'
contains "usage lists -- and +s" "+s" 'usage'
got=$("$VANTU" -q -w -v --do "about" </dev/null 2>&1 | head -1)
want=$("$VANTU" -q -w -v --do 'print rejoin ["VANTU/" system/product " " system/version " " system/build/date]' </dev/null 2>&1)
[ "$got" = "$want" ] || fail "about: [$got], wanted [$want]"

# ---- user preferences in the Varo data directory ----
PREFS=$HOME/.vantu/tovel/user.vn
out=$("$VANTU" -q -w -v -s --do 'system/user/email: ann@example.com set-user-name "Ann" probe write-user' </dev/null 2>&1)
[ "$out" = "%$PREFS" ] || fail "write-user answered [$out]"
got=$(sed 1,4d "$PREFS")
[ "$got" = "
set-net [ann@example.com none none none none none]
set-user-name \"Ann\"
system/vidu/screen-face/options: none" ] || fail "user.vn holds [$got]"
head -2 "$PREFS" | grep -q 'Title: "User Preferences"' || fail "user.vn title: $(head -3 "$PREFS")"
# the start-up code runs it: the name is back
got=$("$VANTU" -q -w -v --do 'print system/user/name' </dev/null 2>&1 | tail -1)
[ "$got" = "Ann" ] || fail "user.vn at start-up gave [$got]"
# save-user asks before it replaces the file
got=$(echo n | "$VANTU" -q -w -v -s --do 'set-user-name "Bob" save-user' 2>&1 | tail -1)
[ "$got" = "Overwrite the current user.vn file? " ] || fail "save-user answered no: [$got]"
grep -q '"Ann"' "$PREFS" || fail "save-user replaced the file after no"
got=$(echo y | "$VANTU" -q -w -v -s --do 'set-user-name "Bob" save-user' 2>&1 | tail -1)
[ "$got" = "Overwrite the current user.vn file? User preferences saved in $PREFS" ] || fail "save-user answered yes: [$got]"
grep -q '"Bob"' "$PREFS" || fail "save-user did not write"
rm "$PREFS"
got=$("$VANTU" -q -w -v -s --do 'save-user' </dev/null 2>&1 | tail -1)
[ "$got" = "User preferences saved in $PREFS" ] || fail "save-user without a file: [$got]"
rm "$PREFS"

# ---- do-boot tries the home directory before the current one ----
echo 'VANTU [] print ["home" system/script/args]' > "$HOME/boot-test.vn"
echo 'VANTU [] print ["here" system/script/args]' > boot-test.vn
expect "do-boot prefers home" "home a
true" 'probe do-boot %boot-test.vn "a" none'
rm "$HOME/boot-test.vn"
# the current directory is outside what the default policy lets a run read
OPTS=-s expect "do-boot falls back to the current directory" "here b
true" 'probe do-boot %boot-test.vn "b" none'

# ---- read-cgi of posted data ----
got=$(printf 'name=Ann&x=1' | REQUEST_METHOD=POST "$VANTU" -c -q -v --do 'probe decode-cgi read-cgi' 2>&1)
[ "$got" = '[name: "Ann" x: "1"]' ] || fail "read-cgi post: [$got]"
got=$(head -c 40000 /dev/zero | tr '\0' a | REQUEST_METHOD=POST "$VANTU" -c -q -v --do 'probe length? read-cgi' 2>&1)
[ "$got" = 40000 ] || fail "read-cgi of a long post: [$got]"
got=$(head -c 40000 /dev/zero | tr '\0' a | REQUEST_METHOD=POST "$VANTU" -c -q -v --do "print get in disarm try [read-cgi/limit 20000] 'arg1" 2>&1)
case $got in "read-cgi aborted - posting is too long: "*" limit: 20000") ;; *) fail "read-cgi/limit: [$got]";; esac
got=$(QUERY_STRING='a=1' REQUEST_METHOD=GET "$VANTU" -c -q -v --do 'probe read-cgi' </dev/null 2>&1)
[ "$got" = '"a=1"' ] || fail "read-cgi query: [$got]"

# ---- protect-system ----
expect "protect-system" "true
true
true
3" "protect-system probe error? try [append: 1] probe error? try [set 'system 1] probe error? try [help: none] x: 3 print x"

[ $failures = 0 ] || { echo "$failures failed"; exit 1; }
exit 0
