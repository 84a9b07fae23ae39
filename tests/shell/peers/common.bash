# Shared by the tests against real protocol peers: a work folder, servers started in their own
# process group and killed on exit, port files waited for with a deadline, and a VANTU script
# run with the check helpers. Relies on bash, setsid, timeout and Debian's /usr/bin/python3.
set -u
VANTU=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
WORK=$(mktemp -d)
chmod 755 "$WORK"
SERVERS=()
cleanup() {
    local pid
    for pid in "${SERVERS[@]}"; do kill -TERM -- "-$pid" 2>/dev/null; done
    sleep 0.2
    for pid in "${SERVERS[@]}"; do kill -KILL -- "-$pid" 2>/dev/null; done
    rm -rf "$WORK"
}
trap cleanup EXIT
export HOME=$WORK/home
mkdir -p "$HOME"
unset DISPLAY
PY=/usr/bin/python3

# need PACKAGE COMMAND...: the peer must be there (scripts/setup-deps.sh installs it).
need() {
    local package=$1
    shift
    if ! "$@" >/dev/null 2>&1; then
        echo "FAIL: the peer of this test is missing: install $package"
        exit 1
    fi
}

# start NAME PORTFILE COMMAND...: runs the server in a group of its own, at most 120 seconds,
# and waits up to 10 seconds for the port it writes.
start() {
    local name=$1 portfile=$2
    shift 2
    setsid timeout 120 "$@" >"$WORK/$name.out" 2>&1 &
    SERVERS+=("$!")
    local n=0
    until [ -s "$portfile" ]; do
        n=$((n + 1))
        if [ $n -gt 100 ]; then
            echo "FAIL: the $name server did not start; it wrote:"
            cat "$WORK/$name.out"
            exit 1
        fi
        sleep 0.1
    done
}

# A free loopback port, for servers that cannot be told to pick one.
free_port() {
    $PY -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# run_checks SCRIPT: the script's checks run after the helpers; any "FAILED" line, error
# report or status other than 0 fails the test.
run_checks() {
    cat >"$WORK/run.vn" <<'VN'
VANTU [Title: "Checks against a real peer"]
failures: 0
check: func ["The expression must give true." expr [block!] /local r] [
    if any [error? set/any 'r try expr not value? 'r true <> :r] [
        failures: failures + 1
        print ["FAILED:" mold expr]
        if error? get/any 'r [print mold disarm r]
    ]
]
fails: func ["The expression must raise an error whose text holds the text." expr [block!] text [string!] /local r] [
    if not all [error? set/any 'r try expr (r: disarm r true) find form reduce [r/arg1 r/id] text] [
        failures: failures + 1
        print ["FAILED: no" mold text "from" mold expr]
        if error? get/any 'r [print mold disarm r]
        if object? get/any 'r [print mold r]
    ]
]
system/schemes/default/timeout: 10
VN
    cat "$1" >>"$WORK/run.vn"
    echo 'if failures > 0 [print [failures "checks failed"] quit/return 1]' >>"$WORK/run.vn"
    (cd "$WORK" && timeout 100 "$VANTU" -q -w -v -s run.vn </dev/null >"$WORK/run.out" 2>&1)
    local status=$?
    if [ $status -ne 0 ] || grep -q -e '^FAILED' -e '^\*\* ' "$WORK/run.out"; then
        echo "FAIL: the checks ended with status $status; they wrote:"
        cat "$WORK/run.out"
        return 1
    fi
    return 0
}
