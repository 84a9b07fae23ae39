# A console in a real terminal (a tmux pane), for the shell tests of the line editor. Set
# WORK and source it; it sources pane.sh and removes WORK at exit.
#   console_start COLUMNS ROWS LOCALE OPTIONS   the console in a fresh pane of that size,
#                                               waiting for its prompt
#   screen, keys ARGS...                        the pane's text; keys sent to it
SOCKET=
STARTS=0
trap '[ -n "$SOCKET" ] && tmux -L "$SOCKET" kill-server 2>/dev/null; rm -rf "$WORK"' EXIT
export HOME=$WORK
unset DISPLAY TMUX

console_start() {
    local try
    [ -n "$SOCKET" ] && tmux -L "$SOCKET" kill-server 2>/dev/null
    for try in 1 2 3; do   # each start has a server of its own: a dying one takes no client
        STARTS=$((STARTS + 1))
        SOCKET=vantu-console-$$-$STARTS
        TERM=xterm tmux -L "$SOCKET" new-session -d -x "$1" -y "$2" \
            "env TERM=xterm LANG=$3 LC_ALL=$3 '$VANTU' -q -v $4; sleep 30" && break
        sleep 1
    done
    wait_for '>>'
}
screen() { tmux -L "$SOCKET" capture-pane -p; }
keys() { tmux -L "$SOCKET" send-keys "$@"; }
source "$(dirname "${BASH_SOURCE[0]}")/pane.sh"
