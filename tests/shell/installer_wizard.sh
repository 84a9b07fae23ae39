#!/usr/bin/env bash
# The installer's wizards driven as a person would on a private Xvfb: uninstalling with the
# delete choice declined keeps the data directory and with it confirmed removes it; going ahead
# without installing writes the bypass marker; installing copies the program; Cancel quits.
# Usage: installer_wizard.sh <path of vantu>
set -u
VANTU=$1
source "$(cd "$(dirname "$0")" && pwd)/lib/xinput.sh"
x_start

NEXT="370 286" CANCEL="480 286"

# wizard OPTION: starts the program with the option in a fresh home; sets app and win.
wizard() {
    export HOME=$(mktemp -d "$WORK/home.XXXX")
    mkdir -p "$HOME/.vantu/tovel/public/h"
    echo kept >"$HOME/.vantu/tovel/public/h/f.txt"
    echo true >"$HOME/.vantu/tovel/bypass-install"
    timeout 40 "$VANTU" -q -v "$1" --do 'print "not reached"' </dev/null >"$WORK/out.txt" 2>&1 &
    app=$!
    win=$(x_window "$2\$") || { fail "no $2 window"; kill $app 2>/dev/null; return 1; }
    sleep 0.3
}
# ends APP: the program must end by itself within 10 seconds, printing nothing.
ends() {
    local n=0
    while kill -0 $app 2>/dev/null; do
        n=$((n + 1))
        if [ $n -gt 100 ]; then fail "$1: the program did not end"; kill $app; return; fi
        sleep 0.1
    done
    [ -s "$WORK/out.txt" ] && fail "$1: it printed $(cat "$WORK/out.txt")"
}
next() { x_click "$win" $NEXT; sleep 0.5; }

# uninstall, the delete choice left off
if wizard -u Uninstaller; then
    next; sleep 1; next
    ends "uninstall keeping the data"
    [ -e "$HOME/.vantu/tovel/bypass-install" ] && fail "the uninstall kept the bypass marker"
    [ "$(cat "$HOME/.vantu/tovel/public/h/f.txt" 2>/dev/null)" = kept ] || fail "the declined delete lost the data"
fi

# uninstall, the delete choice taken and confirmed
if wizard -u Uninstaller; then
    x_click "$win" 150 78
    next; next; sleep 1; next
    ends "uninstall deleting the data"
    [ -e "$HOME/.vantu/tovel" ] && fail "the confirmed delete kept the data directory"
fi

# going ahead without installing
if wizard +i Installer; then
    rm "$HOME/.vantu/tovel/bypass-install"
    x_click "$win" 150 130
    next; sleep 0.5; next
    ends "install declined"
    [ "$(cat "$HOME/.vantu/tovel/bypass-install" 2>/dev/null)" = true ] || fail "no bypass marker after declining"
    [ -e "$HOME/vantu/$(basename "$VANTU")" ] && fail "the declined install copied the program"
fi

# white_in X Y W H: the pure white pixels of a region of the window (a button's text)
white_in() {
    x_shot "$win" "$1" "$2" "$3" "$4" "$WORK/region.ppm" && /usr/bin/convert "$WORK/region.ppm" txt:- | grep -ci '#FFFFFF'
}
# installing: start, options, where, then the steps and the finish panel. Back looks disabled
# on the first panel and on the last, where it does nothing; the program goes into a folder of
# its own in the home folder, not into the home folder itself.
if wizard +i Installer; then
    [[ $(white_in 216 280 92 16) == 0 ]] || fail "Back looks enabled on the first panel"
    [[ $(white_in 326 280 92 16) -gt 0 ]] || fail "Next looks disabled on the first panel"
    next; next; next; sleep 1.5
    [[ $(white_in 216 280 92 16) == 0 ]] || fail "Back looks enabled on the finish panel"
    next
    ends "install"
    [ "$(stat -c %a "$HOME/vantu/$(basename "$VANTU")" 2>/dev/null)" = 755 ] || fail "the program was not installed"
fi

# a step that fails shows the problem panel, whose Next goes back to the start
if wizard +i Installer; then
    rm "$HOME/.vantu/tovel/bypass-install"
    mkdir -p "$HOME/vantu/$(basename "$VANTU")"   # the program cannot be copied over a directory
    next; next; next; sleep 1.5
    next                                   # back at the start: go ahead without installing
    x_click "$win" 150 130
    next; sleep 0.5; next
    ends "install failing"
    [ "$(cat "$HOME/.vantu/tovel/bypass-install" 2>/dev/null)" = true ] ||
        fail "the problem panel did not lead back to the start"
fi

# the where panel shows both directories, each with its Change button: the data directory's
# button opens the folder requester, and a data directory typed into its field is the one made
if wizard +i Installer; then
    rm "$HOME/.vantu/tovel/bypass-install"
    next; next
    x_click "$win" 471 143
    if req=$(x_window '^VANTU - Choose folder:$' 5); then
        xdotool mousemove --window "$req" 3 3; sleep 0.2; x_key Escape
    else fail "the data directory's Change button opened no requester"; fi
    x_click "$win" 290 143
    x_key ctrl+a; x_type "$HOME/elsewhere"
    next; sleep 1.5; next
    ends "install with a data directory typed"
    [ -d "$HOME/elsewhere" ] || fail "the typed data directory was not made"
fi

# Cancel quits at once
if wizard +i Installer; then
    next; x_click "$win" $CANCEL
    ends "cancel"
    [ -e "$HOME/vantu/$(basename "$VANTU")" ] && fail "the cancelled install copied the program"
fi
x_done installer_wizard
