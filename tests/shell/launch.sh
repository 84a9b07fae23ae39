#!/usr/bin/env bash
# launch starts the interpreter again with its own policy handed over, -l and the text as one
# argument, beside this run or in its place after it ends.
set -u
vantu=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAILED: $*"; failed=1; }

# A stand-in program that writes its arguments, one a line, to a log.
cat > "$work/logger" <<'SH'
#!/bin/sh
log="$(dirname "$0")/log-$(basename "$0")"
for a in "$0" "$@"; do printf '%s\n' "$a"; done > "$log.tmp" && mv "$log.tmp" "$log"
SH
chmod +x "$work/logger"
wait_for() { for _ in $(seq 1 50); do [ -f "$1" ] && return 0; sleep 0.1; done; return 1; }

# launch/quit: the interpreter shuts down, then its own program runs with -l and the text.
ln -s "$work/logger" "$work/prog"
(cd "$work" && exec -a "$work/prog" "$vantu" -q -s -w -v --do 'launch/quit "two words"' </dev/null)
wait_for "$work/log-prog" || fail "launch/quit did not start the program"
[ "$(cat "$work/log-prog" 2>/dev/null | tr '\n' '|')" = "$work/prog|--parent-policy|1111111|-l|two words|" ] ||
  fail "launch/quit arguments: $(cat "$work/log-prog" 2>/dev/null | tr '\n' '|')"

# launch beside this run, with /reboot: the program's last part becomes vanx.
ln -s "$work/logger" "$work/vanx"
(cd "$work" && exec -a "$work/prog" "$vantu" -q -s -w -v --do 'launch/reboot/uninstall "x"' </dev/null)
wait_for "$work/log-vanx" || fail "launch/reboot did not start vanx"
[ "$(cat "$work/log-vanx" 2>/dev/null | tr '\n' '|')" = "$work/vanx|-u|--parent-policy|1111111|-l|x|" ] ||
  fail "launch/reboot arguments: $(cat "$work/log-vanx" 2>/dev/null | tr '\n' '|')"
# Every launch passes the shell check: a restricted child (--secure-cmd, as the desktop starts
# scripts) and the program itself without a script (install, uninstall) too.
for form in 'launch "x"' 'launch/secure-cmd "y"' install uninstall; do
  out=$(cd "$work" && exec -a "$work/prog" "$vantu" -q -w -v --do "secure [shell throw] $form" 2>&1 </dev/null)
  case "$out" in *"Security Violation"*) ;; *) fail "$form under shell throw: $out" ;; esac
done
rm -f "$work/log-prog"
(cd "$work" && exec -a "$work/prog" "$vantu" -q -s -w -v --do 'launch/secure-cmd "y"' </dev/null)
wait_for "$work/log-prog" || fail "launch/secure-cmd did not start the program"
[ "$(cat "$work/log-prog" 2>/dev/null | tr '\n' '|')" = "$work/prog|--secure-cmd|--parent-policy|1111111|-l|y|" ] ||
  fail "launch/secure-cmd arguments: $(cat "$work/log-prog" 2>/dev/null | tr '\n' '|')"
rm -f "$work/log-prog"
(cd "$work" && exec -a "$work/prog" "$vantu" -q -s -w -v --do uninstall </dev/null)
wait_for "$work/log-prog" || fail "uninstall did not restart the program"
[ "$(cat "$work/log-prog" 2>/dev/null | tr '\n' '|')" = "$work/prog|-u|--parent-policy|1111111|-l||" ] ||
  fail "uninstall's arguments: $(cat "$work/log-prog" 2>/dev/null | tr '\n' '|')"
out=$(cd "$work" && exec -a "$work/prog" "$vantu" -q -s -w -v --do 'launch "--cgi"' 2>&1 </dev/null)
case "$out" in *"Invalid argument"*) ;; *) fail "launch of an option-like value: $out" ;; esac
exit $failed
