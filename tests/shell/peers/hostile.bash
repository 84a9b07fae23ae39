# Starts the lying mail and news servers of hostile_mail_peers.py and begins the checks file
# with their ports (an object of scenario names) and the helpers that read what they received.
# Relies on common.bash.
start hostile "$WORK/ports" $PY "$(dirname "${BASH_SOURCE[0]}")/hostile_mail_peers.py" "$WORK/ports" "$WORK"
{
    echo "work: %$WORK/"
    echo "ports: make object! ["
    while read -r name port; do echo "    $name: $port"; done <"$WORK/ports"
    echo "]"
    cat <<'VN'
received: func [name] [any [attempt [to string! read/binary work/(join name ".log")] ""]]
VN
} >"$WORK/checks.vn"
