#!/usr/bin/env bash
# The desktop driven as a person would, against a loopback web server: it opens at start-up in
# a fresh home, lists the served index (whose code never runs), launches a script in a restricted
# child, opens a folder and goes back, refuses a bad URL, saves the preferences (no password in
# them, the password store private) and quits; offline it says so at once; hostile and damaged
# desktop files neither stretch the window nor stop the start-up.
# Usage: gui_desktop.sh <path of vantu>
set -u
VANTU=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
source "$(dirname "$0")/lib/xinput.sh"
x_start wm
ROOT=$HOME/.vantu/tovel
SITE=$WORK/site
mkdir -p "$SITE/sub" "$ROOT/desktop"
echo "top-secret" >"$HOME/secret.txt"

# ---- the served files ----
cat >"$SITE/index.vn" <<'EOF2'
VANTU [Title: "Served" Type: 'index]
title "Served" notice "Served index"
do [write join vidu-root %planted.txt "ran"]
file %hello.vn "Hello"
folder %sub/index.vn "Sub"
file %note.txt "Note"
file %pic.png "Picture"
EOF2
cat >"$SITE/sub/index.vn" <<'EOF2'
VANTU [Title: "Sub" Type: 'index]
title "Sub" notice "Sub index"
file %../note.txt "Note again"
EOF2
cat >"$SITE/hello.vn" <<EOF2
VANTU [Title: "Hello"]
print ["child-policy:" mold secure query]
print ["child-own:" read %hello.vn]
print "child-end"
quit
EOF2
echo "a served note" >"$SITE/note.txt"
/usr/bin/convert -size 40x30 xc:red "$SITE/pic.png"

timeout 120 /usr/bin/python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$SITE" >"$WORK/http.out" 2>&1 &
http_pid=$!
trap 'kill $http_pid 2>/dev/null; [[ -n $x_wm_pid ]] && kill $x_wm_pid 2>/dev/null; bash "$XVFB" stop "$WORK/x"; rm -rf "$WORK"' EXIT
tries=100
until PORT=$(sed -nE 's/.*port ([0-9]+).*/\1/p' "$WORK/http.out" | head -1) && [[ -n $PORT ]]; do
    ((tries-- > 0)) || { echo "FAIL: no web server"; exit 1; }
    sleep 0.1
done
URL=http://127.0.0.1:$PORT

# wait_for FILE TEXT [SECS]: the text appears in the file before the deadline.
wait_for() {
    local tries=$(( ${3:-15} * 10 ))
    until grep -qF -- "$2" "$1" 2>/dev/null; do
        ((tries-- > 0)) || return 1
        sleep 0.1
    done
}
count() { grep -cF -- "$2" "$1" 2>/dev/null; }

cat >"$ROOT/desktop/prefs.vn" <<EOF2
VANTU [Title: "User Preferences"]
desktop-url: $URL/index.vn
connect-wait: 5
log: true
window-offset: 0x0
EOF2

# ---- the desktop opens at start-up: no script, no -v ----
OUT=$WORK/desk.out
# Without a console nobody could answer the desktop's own question before it launches a script.
(cd "$HOME" && timeout 60 "$VANTU" -q -w --secure allow >"$OUT" 2>&1) &
desk_pid=$!
win=$(x_window "^VANTU - Desktop\$") || fail "no desktop window: $(cat "$OUT")"
wait_for "$OUT" "Connected to the Internet at" || fail "not connected: $(cat "$OUT")"
wait_for "$OUT" 'Folder "Served" icons: ["Hello" "Sub" "Note" "Picture"]' || fail "served index not listed: $(cat "$OUT")"
[[ -e $ROOT/planted.txt ]] && fail "code in a served index ran"

# the script icon: launched in a child that reads only its own folder
x_click "$win" 180 60
wait_for "$OUT" "child-end" || fail "the script did not run: $(cat "$OUT")"
grep -q "child-own: VANTU" "$OUT" || fail "the child could not read its own file: $(cat "$OUT")"
policy=$(grep "child-policy:" "$OUT")
case "$policy" in *"net ask"*"file ask"*"/public/127.0.0.1"*"allow read"*) ;; *) fail "child policy: $policy" ;; esac
case "$policy" in *"$HOME/ [allow"*|*"$HOME [allow"*|*"file allow"*) fail "the child may read the home folder: $policy" ;; esac

# the folder icon, then ctrl-H back
x_click "$win" 290 60
wait_for "$OUT" 'Folder "Sub" icons: ["Note again"]' || fail "the folder did not open: $(cat "$OUT")"
x_click "$win" 400 300
x_key ctrl+h
wait_for "$OUT" "Served index" 5 && [[ $(count "$OUT" 'Folder "Served"') -ge 2 ]] || fail "ctrl-H did not go back: $(cat "$OUT")"

# the text and the image icons
x_click "$win" 400 60
x_window "^VANTU - Editor - " 10 >/dev/null || fail "the text did not open in the editor"
x_click "$win" 510 60
x_window "pic.png" 10 >/dev/null || fail "the image did not open in a window"

# the goto dialog with a bad URL
x_click "$win" 30 22
gw=$(x_window "^VANTU - Goto\$" 10) || fail "no goto dialog"
x_click "$gw" 200 44
x_type "not a url"
x_key Return
wait_for "$OUT" "Invalid URL." 5 || fail "no Invalid URL: $(cat "$OUT")"
x_key Return

# ctrl-U: preferences changed and saved
x_click "$win" 400 300
x_key ctrl+u
pw=$(x_window "^VANTU - Preferences\$" 10) || fail "no preferences window"
x_click "$pw" 250 32
x_key ctrl+a
x_type "Tester"
x_click "$pw" 250 64
x_type "hunter2"
x_click "$pw" 60 272
wait_for "$OUT" "Preferences saved." 5 || fail "preferences not saved: $(cat "$OUT")"
prefs=$(cat "$ROOT/desktop/prefs.vn")
case "$prefs" in *'Title: "User Preferences"'*) ;; *) fail "prefs header: $prefs" ;; esac
case "$prefs" in *'name: "Tester"'*) ;; *) fail "the name was not saved: $prefs" ;; esac
case "$prefs" in *hunter2*) fail "the password is in the preferences: $prefs" ;; esac
[[ $(stat -c %a "$ROOT/desktop/prefs-pass.vn" 2>/dev/null) == 600 ]] || fail "the password store is not 0600"
grep -q hunter2 "$ROOT/desktop/prefs-pass.vn" 2>/dev/null || fail "the password is not in its store"

# ctrl-Q quits
x_click "$win" 400 300
x_key ctrl+q
tries=50
while kill -0 $desk_pid 2>/dev/null && ((tries-- > 0)); do sleep 0.1; done
kill -0 $desk_pid 2>/dev/null && { fail "ctrl-Q did not quit"; kill $desk_pid; }
wait $desk_pid 2>/dev/null

# ---- offline: the reserved home host, said at once; a hostile window size is clamped ----
cat >"$ROOT/desktop/prefs.vn" <<'EOF2'
VANTU [Title: "User Preferences"]
log: true
window-size: 99999x99999
window-offset: -300x-300
EOF2
OUT=$WORK/offline.out
(cd "$HOME" && timeout 30 "$VANTU" -q -w >"$OUT" 2>&1) &
desk_pid=$!
win=$(x_window "^VANTU - Desktop\$") || fail "no desktop window offline: $(cat "$OUT")"
wait_for "$OUT" "Cannot connect. Working offline." 3 || fail "offline not said at once: $(cat "$OUT")"
width=$(xwininfo -id "$win" | sed -nE 's/.*Width: ([0-9]+).*/\1/p')
((width <= 1024)) || fail "the window is wider than the screen: $width"
kill $desk_pid 2>/dev/null
wait $desk_pid 2>/dev/null

# ---- a damaged desktop folder does not stop the start-up ----
rm -f "$ROOT/desktop/prefs.vn"
mkdir "$ROOT/desktop/prefs.vn"
echo 'VANTU [Type: index] folder "unclosed' >"$ROOT/desktop/services.vn"
out=$(cd "$HOME" && timeout 20 "$VANTU" -q -w -v --do 'print "started"' </dev/null 2>&1)
[[ $out == *started* ]] || fail "damaged prefs stop the start-up: $out"
rmdir "$ROOT/desktop/prefs.vn"
echo 'VANTU [] window-size: "x" ]]] (' >"$ROOT/desktop/prefs.vn"
out=$(cd "$HOME" && timeout 20 "$VANTU" -q -w -v --do 'print "started"' </dev/null 2>&1)
[[ $out == *started* ]] || fail "an invalid prefs file stops the start-up: $out"

x_done gui_desktop
