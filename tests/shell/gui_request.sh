#!/usr/bin/env bash
# The requesters answered as a person would: every key and button of request and its
# refinements, typing into the text and password requesters, picking from the list, date,
# colour, file and folder requesters, flash, inform's time-out and a download with Cancel.
# Usage: gui_request.sh <path of vantu>
set -u
VANTU=$1
source "$(dirname "$0")/lib/xinput.sh"

# Without a display nothing halts: confirm asks on the console, the others answer none.
got=$(printf 'y\n' | env -u DISPLAY timeout 20 "$VANTU" -q -w -v --do 'print confirm "Sure? "
    print mold reduce [request "x" request-text request-file flash "x" inform make system/standard/face []]' 2>&1)
[[ $got == $'Sure? true\n[none none none none none]' ]] || fail "without a display: [$got]"

x_start

# ask TITLE CODE: runs CODE in the background, printing the molded answer; waits for its window.
ask() {
    rm -f "$WORK/out"
    timeout 30 "$VANTU" -q -w -v --do "$2" >"$WORK/out" 2>&1 &
    pid=$!
    win=$(x_window "^VANTU - $1\$") || { fail "no window \"$1\" for: $2"; kill $pid 2>/dev/null; return 1; }
    point_into "$win" || { fail "the pointer never reached \"$1\" for: $2"; kill $pid 2>/dev/null; return 1; }
}
# point_into WIN: moves the pointer into WIN and waits until X puts it there, so that the keys
# typed next go to WIN (no window manager: the focus follows the pointer).
point_into() {
    local tries=100 here
    xdotool mousemove --window "$1" 3 3
    while ((tries-- > 0)); do
        here=$(xdotool getmouselocation --shell 2>/dev/null | sed -n 's/^WINDOW=//p')
        [[ $here == "$1" ]] && return 0
        sleep 0.1
    done
    return 1
}
# answer EXPECTED WHAT: waits for the program to end and compares what it printed.
answer() {
    local tries=100
    while kill -0 $pid 2>/dev/null && ((tries-- > 0)); do sleep 0.1; done
    kill $pid 2>/dev/null
    wait $pid 2>/dev/null
    local got
    got=$(cat "$WORK/out")
    [[ $got == "$1" ]] || fail "$2: expected [$1] got [$got]"
}

# ---- request: keys
while read -r refine key expected; do
    [[ $refine == _ ]] && refine=""
    ask Dialog "print mold request$refine {Is it so?}" || continue
    x_key "$key"
    answer "$expected" "request$refine key $key"
done <<'CASES'
_ y true
_ n false
_ c none
_ Escape none
_ shift+y true
/ok o true
/ok space true
/ok Return true
/confirm y true
/confirm n false
/confirm Escape false
/only Escape none
CASES

# at PANEL FACE: the centre of a face of a requester's panel, in the window, as "X Y"; both
# are expressions (the panel as p); the faces are placed before the window opens.
at() {
    timeout 20 "$VANTU" -q -w -v --do "p: $1 f: $2 c: f/offset + (f/size / 2) print [c/x c/y]" 2>&1
}
# at-in PANEL HOLDER FACE: the same for a face inside a face with a 2x2 edge.
at-in() {
    timeout 20 "$VANTU" -q -w -v --do "p: $1 h: $2 f: $3 c: h/offset + 2x2 + f/offset + (f/size / 2) print [c/x c/y]" 2>&1
}
click() { local xy; xy=($1); x_click "$win" "${xy[0]}" "${xy[1]}"; }

# ---- request: buttons, with the texts of the block form
Q='ctx-request/question-panel "Is it so?" (to word! "help")'
while read -r refine n expected; do
    [[ $refine == _ ]] && refine=""
    flags="none none none"
    [[ $refine == /ok ]] && flags="true none none"
    [[ $refine == /confirm ]] && flags="none none true"
    xy=$(at "$Q $flags" "p/pane/$n")
    ask Dialog "print mold request$refine {Is it so?}" || continue
    click "$xy"
    answer "$expected" "request$refine button $n"
done <<'CASES'
_ 3 true
_ 4 false
_ 5 none
/ok 3 true
/confirm 3 true
/confirm 4 false
CASES
ask Dialog 'print mold request/only {Click me}' && { x_click "$win" 30 30; answer none "request/only click"; }
xy=$(at 'ctx-request/question-panel ["Go on?" "Go" "Stay" "Quit"] (to word! "help") none none none' 'p/pane/4')
ask Dialog 'print mold request ["Go on?" "Go" "Stay" "Quit"]' && { click "$xy"; answer false "the block form's no"; }
ask Dialog 'print mold confirm/with "Sure?" ["Sure" "Not sure"]' && { x_key n; answer false "confirm/with n"; }
ask Dialog 'print mold confirm "Sure?"' && { x_key y; answer true "confirm y"; }
ask Dialog 'print mold alert "Careful"' && { x_key Return; answer true "alert return"; }
ask Dialog 'print mold notify "Note"' && { x_key o; answer true "notify o"; }

# ---- a request from a button of a window: the window's event loop goes on after it
rm -f "$WORK/out"
timeout 30 "$VANTU" -q -w -v --do 'vidu make system/standard/face [
    text: "App" size: 200x100 pane: reduce [make system/standard/face [
        offset: 10x10 size: 80x30 text: "Ask"
        feel: make feel [engage: func [f a e] [if a = (to word! "up") [
            ; a field of the window has the focus: the letters still answer the request
            system/vidu/focal-face: f system/vidu/caret: f/text
            print mold request "Nested?" unview
        ]]]
    ]]
] print "end"' >"$WORK/out" 2>&1 &
pid=$!
if app=$(x_window '^VANTU - App$'); then
    x_click "$app" 40 25
    if win=$(x_window '^VANTU - Dialog$'); then
        point_into "$win" || fail "the pointer never reached the request from the window's button"
        x_key y
        answer $'true\nend' "a request from a window's button"
    else fail "no request from the window's button"; kill $pid; fi
else fail "no App window"; kill $pid; fi

# ---- text and password: typing, Return, OK and Escape
ask Text 'print mold request-text' && { x_type "hello world"; x_key BackSpace; x_key Return; answer '"hello worl"' "request-text typed"; }
ask Text 'print mold request-text/title "Name?"' && { x_key Escape; answer none "request-text escape"; }
xy=$(at 'ctx-request/text-panel "Enter text below:"' 'p/pane/3')
ask Text 'print mold request-text' && { x_type "via OK"; click "$xy"; answer '"via OK"' "request-text OK"; }
ask 'Enter user name and password:' 'print mold request-pass' && {
    x_type "joe"; x_key Tab; x_type "s3cret"; x_key Return
    answer '["joe" "s3cret"]' "request-pass typed"
}
ask 'Enter password:' 'print mold request-pass/only' && { x_type "pw"; x_key Return; answer '"pw"' "request-pass/only typed"; }
ask 'Secret' 'print mold request-pass/only/title "Secret"' && { x_key Escape; answer none "request-pass escape"; }

# ---- list: a click and OK, a double click, Cancel
L='ctx-request/list-panel "Pick" ["alpha" "beta" "gamma"]'
row2=$(at-in "$L" p/pane/2 p/pane/2/pane/2)
ok=$(at "$L" p/pane/3)
cancel=$(at "$L" p/pane/4)
ask Pick 'print mold request-list "Pick" ["alpha" "beta" "gamma"]' && { click "$row2"; click "$ok"; answer '"beta"' "request-list click and OK"; }
ask Pick 'print mold request-list "Pick" ["alpha" "beta" "gamma"]' && {
    xy=($row2); xdotool mousemove --window "$win" "${xy[0]}" "${xy[1]}" click --repeat 2 --delay 80 1
    answer '"beta"' "request-list double click"
}
ask Pick 'print mold request-list "Pick" ["alpha" "beta" "gamma"]' && { click "$row2"; click "$cancel"; answer none "request-list cancel"; }

# ---- date: a day, the next month's day, Cancel
D='ctx-request/date-panel 1-Mar-2027'
ask Date 'print mold request-date/date 1-Mar-2027' && {
    # 1 March 2027 is a Monday: the 10th is the 11th day button (the first of 42 is Sunday).
    click "$(at "$D" 'p/pane/(3 + 7 + 11)')"
    answer 10-Mar-2027 "request-date day"
}
ask Date 'print mold request-date/date 1-Mar-2027' && {
    click "$(at "$D" p/pane/3)"
    # April 2027 begins on a Thursday: its 1st is the 5th day button.
    click "$(at "$D" 'p/pane/(3 + 7 + 5)')"
    answer 1-Apr-2027 "request-date next month"
}
ask Date 'print mold request-date' && { x_key Escape; answer none "request-date escape"; }

# ---- colour: a click on each bar sets its channel
C='ctx-request/color-panel 255.255.255'
ask Colour 'print mold request-color' && {
    x_click "$win" 21 27           # red to 0 (the bars begin inside their 2-unit edge)
    x_click "$win" 150 57          # green to 128
    click "$(at "$C" p/pane/6)"    # OK
    answer 0.128.255 "request-color"
}
ask Colour 'print mold request-color/color 1.2.3' && { x_key Escape; answer none "request-color escape"; }

# ---- files and folders in a temporary folder
F=$WORK/files
mkdir -p "$F/sub"
touch "$F/a.txt" "$F/b.vn" "$F/c.png" "$F/sub/x.txt"
P="ctx-request/file-panel {Choose file:} %$F/ none none none false"
row() { at-in "$P" p/pane/3 "p/pane/3/pane/$1"; }
ok=$(at "$P" p/pane/9)
cancel=$(at "$P" p/pane/10)
scripts=$(at "$P" p/pane/5)
field=$(at "$P" p/pane/8)
# The rows: ../ sub/ a.txt b.vn c.png
ask 'Choose file:' "print mold request-file/only/file %$F/" && { click "$(row 3)"; click "$ok"; answer "%$F/a.txt" "request-file/only a file"; }
ask 'Choose file:' "print mold request-file/file %$F/" && { click "$(row 3)"; click "$(row 4)"; click "$ok"; answer "[%$F/a.txt %$F/b.vn]" "request-file two files"; }
ask 'Choose file:' "print mold request-file/only/file %$F/" && { click "$scripts"; click "$(row 3)"; click "$ok"; answer "%$F/b.vn" "request-file the scripts filter"; }
ask 'Choose file:' "print mold request-file/only/file %$F/" && { click "$(row 2)"; click "$(row 2)"; click "$ok"; answer "%$F/sub/x.txt" "request-file in a folder"; }
ask 'Choose file:' "print mold request-file/only/file %$F/sub/" && { click "$(row 1)"; click "$(row 3)"; click "$ok"; answer "%$F/a.txt" "request-file the parent folder"; }
ask 'Save file:' "print mold request-file/save/only/file %$F/" && { click "$field"; x_type "new file.txt"; x_key Return; answer "%$F/new%20file.txt" "request-file a typed name"; }
ask 'Choose file:' "print mold request-file/file %$F/" && { click "$(row 3)"; click "$cancel"; answer none "request-file cancel"; }
# a double click answers the file double-clicked, a block of it without /only
dbl() { local xy=($1); xdotool mousemove --window "$win" "${xy[0]}" "${xy[1]}" click --repeat 2 --delay 80 1; }
ask 'Choose file:' "print mold request-file/file %$F/" && { dbl "$(row 4)"; answer "[%$F/b.vn]" "request-file double click"; }
ask 'Choose file:' "print mold request-file/file %$F/" && { click "$(row 3)"; dbl "$(row 5)"; answer "[%$F/c.png]" "request-file double click after a pick"; }
ask 'Choose file:' "print mold request-file/only/file %$F/" && { dbl "$(row 4)"; answer "%$F/b.vn" "request-file/only double click"; }
P="ctx-request/file-panel {Choose folder:} %$F/ none true none true"
ask 'Choose folder:' "print mold request-dir/dir %$F/" && { click "$(row 2)"; click "$(at "$P" p/pane/4)"; answer "%$F/sub/" "request-dir a folder"; }
ask 'Choose folder:' "print mold request-dir/dir %$F/" && { x_key Escape; answer none "request-dir escape"; }

# ---- flash is unviewed by its caller; inform goes away after its time
ask Information 'f: flash "One moment" wait 1 unview/only f print length? system/vidu/screen-face/pane wait 2' && {
    answer 0 "flash unviewed"
    xdotool search --onlyvisible --name '^VANTU - Information$' >/dev/null && fail "the flash window stayed open"
}
ask Dialog 'inform/timeout ctx-request/text-face "A note" 200 1 print length? system/vidu/screen-face/pane' && answer 0 "inform/timeout"

# ---- downloads from loopback servers: a whole file, and a slow one cancelled
mkdir -p "$WORK/www"
head -c 300000 /dev/urandom >"$WORK/www/data.bin"
port=$((20000 + RANDOM % 20000))
(cd "$WORK/www" && exec timeout 120 /usr/bin/python3 -m http.server --bind 127.0.0.1 $port) >"$WORK/http.log" 2>&1 &
server=$!
slow=$((port + 1))
cat >"$WORK/slow.py" <<'PY'
import http.server, sys, time
class Slow(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Length", "5000")
        self.end_headers()
        for sent in range(5):         # five seconds in all: Cancel is pressed on the way
            try:
                self.wfile.write(b"x" * 1000); self.wfile.flush()
            except OSError:
                return
            if sent == 0:
                open(sys.argv[2], "w").close()   # the download is under way
            time.sleep(1)
    def log_message(self, *args): pass
http.server.HTTPServer(("127.0.0.1", int(sys.argv[1])), Slow).serve_forever()
PY
timeout 120 /usr/bin/python3 "$WORK/slow.py" $slow "$WORK/slow.started" >"$WORK/slow.log" 2>&1 &
slow_server=$!
for _ in $(seq 50); do
    (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && (exec 3<>/dev/tcp/127.0.0.1/$slow) 2>/dev/null && break
    sleep 0.1
done
timeout 60 "$VANTU" -q -w -v --do "d: request-download/to http://127.0.0.1:$port/data.bin %$WORK/got.bin print length? d" >"$WORK/out" 2>&1
[[ $(cat "$WORK/out") == 300000 ]] || fail "request-download: $(cat "$WORK/out")"
cmp -s "$WORK/www/data.bin" "$WORK/got.bin" || fail "request-download/to wrote another file"
P="ctx-request/progress-panel http://127.0.0.1/"
cancel=$(at "$P" p/pane/5)
ask Download "print mold request-download http://127.0.0.1:$slow/big" && {
    # Cancel once the first bytes are on their way: the panel is then waiting for the rest
    tries=300
    until [[ -e $WORK/slow.started ]] || ((tries-- <= 0)); do sleep 0.1; done
    [[ -e $WORK/slow.started ]] || fail "the download never reached the slow server"
    click "$cancel"
    answer none "request-download cancelled"
}
kill $server $slow_server 2>/dev/null

x_done gui_request
