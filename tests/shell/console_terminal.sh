#!/usr/bin/env bash
# The console's line editor in a real terminal (a tmux pane): cursor keys and history after
# a child process has had the terminal, and editing over multi-byte UTF-8 characters.
# Usage: console_terminal.sh <path of vantu>
set -u
VANTU=$(realpath "$1")
WORK=$(mktemp -d)
source "$(cd "$(dirname "$0")" && pwd)/lib/console_pane.sh"
cd "$WORK"
failures=0
fail() { echo "FAIL: $1"; failures=$((failures + 1)); }

# start <locale> [<security option>]: a console in a fresh pane, waiting for its prompt;
# without -s the policy is the default one
start() { console_start 100 30 "$1" "${2--s}"; }

# ---- after `call` the cursor keys still recall history ----
start C.UTF-8 || fail "no prompt: $(screen)"
keys 'print "x" "1"' Enter
wait_for '== "1"' || fail "first line not run: $(screen)"
keys 'call/wait "true"' Enter
wait_for '== 0' || fail "call not run: $(screen)"
keys Up Up Enter
for _ in $(seq 150); do [ "$(screen | grep -c '^x$')" -ge 2 ] && break; sleep 0.1; done
[ "$(screen | grep -c '^x$')" -ge 2 ] || fail "Up after call did not recall the line:
$(screen)"

# ---- with a UTF-8 locale the editor steps over whole characters ----
start C.UTF-8 || fail "no prompt: $(screen)"
keys 'print "a€b€"' Left Left BSpace Enter       # Backspace takes the b, not half a euro
wait_for 'a€€' || fail "Backspace over a euro: $(screen)"
keys 'x: "€€€"' Home 'print ' Enter              # Home lands at the line's start
wait_for '>> print x: "€€€"' || fail "Home with euros in the line: $(screen)"
keys 'print "é€"' Left Left Left DC Enter       # Delete takes the whole é
wait_for '>> print "€"' || fail "Delete over é: $(screen)"
screen | iconv -f UTF-8 -t UTF-8 >/dev/null 2>&1 || fail "the screen holds invalid UTF-8: $(screen)"

# ---- the cursor moves by each character's width: the line shown is the line held ----
# line_is TEXT: the pane's last prompt line is exactly that
line_is() {
    for _ in $(seq 150); do [ "$(screen | grep '^>>' | tail -1)" = "$1" ] && return 0; sleep 0.1; done
    return 1
}
start C.UTF-8 || fail "no prompt: $(screen)"
keys 'print "a中中b"' Left Left Left Left X
line_is '>> print "aX中中b"' || fail "insert among wide characters: $(screen)"
keys Enter
wait_for $'\naX中中b' || fail "the line run is not the line shown: $(screen)"
keys 'print "ab😀' BSpace 'c"'
line_is '>> print "abc"' || fail "Backspace over an emoji: $(screen)"
keys Enter
wait_for $'\nabc' || fail "after Backspace over an emoji: $(screen)"
keys 'print "中文"' Home Right Right Right Right Right Right Right Right Y
line_is '>> print "中Y文"' || fail "Home then Right across wide characters: $(screen)"
keys Enter
wait_for $'\n中Y文' || fail "after Home and Right: $(screen)"

# ---- completion never asks: a folder the policy would ask about gives no matches ----
# (no display can show the question: asking would end the session)
mkdir -p "$WORK/outside/files" "$WORK/home"
touch "$WORK/outside/files/beta.txt" "$WORK/outside/files/bell.txt"
cd "$WORK/outside"
HOME=$WORK/home start C.UTF-8 "" || fail "no prompt outside the home: $(screen)"
cd "$WORK"
keys 'print read %files/be' Tab
keys End $(printf 'BSpace %.0s' $(seq 30)) 'print 6 * 7' Enter
wait_for '42' || fail "the session did not survive Tab completion:
$(screen)"
screen | grep -q 'Security' && fail "completion asked: $(screen)"

exit $failures
