#!/usr/bin/env bash
# The installer's start-up check in a fresh home: no wizard, vidu-root at ~/.vantu/tovel/; the
# bypass marker; the install and uninstall steps answered on the console (no display here).
# Usage: installer.sh <path of vantu>
set -u
vantu=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset DISPLAY
failed=0
fail() { echo "FAILED: $*"; failed=1; }
fresh() { export HOME=$(mktemp -d "$work/home.XXXX"); }
run() { (cd "$work" && timeout 30 "$vantu" "$@" 2>&1); }

# Starting without install options asks nothing and ends with vidu-root at the data directory.
fresh
out=$(run -q -w -v --do 'print ["root:" mold vidu-root exists? vidu-root]' </dev/null)
[ "$out" = "root: %$HOME/.vantu/tovel/ true" ] || fail "start without options: $out"
[ -d "$HOME/.vantu/tovel" ] || fail "the data directory was not made"
out=$(run -q -w -v --do 'print value? (first [ctx-install])' </dev/null)
[ "$out" = "false" ] || fail "ctx-install outlived the boot: $out"
out=$(printf 'y\ny\n' | run -q -v --do 'print "ran" quit')
[ "$out" = "ran" ] || fail "a start without options asked something: $out"

# A home where nothing can be made: with no one to ask the run goes on; asked, it says why.
export HOME=/proc/self/no-home
out=$(run -q -w -v --do 'print "went on"' </dev/null)
[ "$out" = "went on" ] || fail "start in a home that cannot be written: $out"
out=$(printf 'n\n' | run -q -v --do 'print "went on" quit')
case "$out" in *"Cannot create sandbox directory"*) ;; *) fail "bypass in a home that cannot be written: $out" ;; esac

# -i leaves the data directory alone
fresh
out=$(run -q -w -v -i --do 'print "ran"' </dev/null)
[ "$out" = "ran" ] || fail "noinstall: $out"
[ -e "$HOME/.vantu" ] && fail "noinstall made the data directory"

# Going ahead without installing: the marker holds "true", and the next start takes the directory.
fresh
out=$(printf 'n\n' | run -q -v +i)
case "$out" in *"Setup Complete"*) ;; *) fail "install declined: $out" ;; esac
[ "$(cat "$HOME/.vantu/tovel/bypass-install" 2>/dev/null)" = "true" ] || fail "no bypass marker"
out=$(run -q -w -v --do 'print mold vidu-root' </dev/null)
[ "$out" = "%$HOME/.vantu/tovel/" ] || fail "start after the bypass: $out"

# Installing: the steps run in order and the program is copied with its execute permission.
fresh
out=$(printf 'y\n' | run -q -v +i)
case "$out" in *"Installation Complete"*) ;; *) fail "install: $out" ;; esac
steps=$(printf '%s\n' "$out" | grep -c '%')
[ "$steps" -ge 6 ] || fail "install showed $steps steps: $out"
[ "$(stat -c %a "$HOME/$(basename "$vantu")" 2>/dev/null)" = 755 ] || fail "the program was not copied into the home directory as rwxr-xr-x"
cmp -s "$vantu" "$HOME/$(basename "$vantu")" || fail "the copied program differs"

# Uninstalling: the marker goes; the data directory only when asked for and confirmed.
for answers in 'n\n' 'y\nn\n' 'y\ny\n'; do
    fresh
    mkdir -p "$HOME/.vantu/tovel/public/h"
    echo kept >"$HOME/.vantu/tovel/public/h/f.txt"
    echo true >"$HOME/.vantu/tovel/bypass-install"
    out=$(printf "$answers" | run -q -v -u --do 'print "not reached"')
    case "$out" in *"not reached"*) fail "uninstall went on with the start-up: $out" ;; esac
    [ -e "$HOME/.vantu/tovel/bypass-install" ] && fail "uninstall ($answers) kept the bypass marker"
    if [ "$answers" = 'y\ny\n' ]; then
        [ -e "$HOME/.vantu/tovel" ] && fail "uninstall with the delete choice confirmed kept the data"
    else
        [ "$(cat "$HOME/.vantu/tovel/public/h/f.txt" 2>/dev/null)" = "kept" ] ||
            fail "uninstall ($answers) with the delete choice declined lost the data: $out"
    fi
done
exit $failed
