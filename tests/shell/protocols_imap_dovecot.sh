#!/usr/bin/env bash
# imap against dovecot, run unprivileged with a configuration of its own in the work folder,
# a passwd-file user and a maildir of two messages: login by CRAM-MD5 (the default when
# offered) and by LOGIN, the messages fetched, a wrong password refused.
# (dovecot logs a LOGIN command as method=PLAIN; a wrong password waits out its delay.)
# Usage: protocols_imap_dovecot.sh <path of vantu>
source "$(dirname "$0")/peers/common.bash"
need dovecot-imapd test -x /usr/sbin/dovecot

# as root, dovecot runs as nobody; otherwise as whoever runs the test
if [ "$(id -u)" = 0 ]; then
    RUN_AS=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
    OWNER=nobody GROUP=nogroup
else
    RUN_AS=()
    OWNER=$(id -un) GROUP=$(id -gn)
fi
PORT=$(free_port)
D=$WORK/dovecot
mkdir -p "$D/run" "$D/state" "$D/home/ann" "$D/mail/ann/cur" "$D/mail/ann/new" "$D/mail/ann/tmp"
printf 'From: a@example.com\r\nSubject: first\r\n\r\nimap one\r\n' >"$D/mail/ann/cur/1000000001.1.fixture:2,S"
printf 'From: b@example.com\r\nSubject: second\r\n\r\nimap two\r\n.dotted\r\n' >"$D/mail/ann/cur/1000000002.2.fixture:2,S"
echo 'ann:{PLAIN}imap-secret' >"$D/passwd"
cat >"$D/dovecot.conf" <<EOF2
base_dir = $D/run
state_dir = $D/state
log_path = $D/dovecot.log
protocols = imap
listen = 127.0.0.1
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain login cram-md5
auth_verbose = yes
default_internal_user = $OWNER
default_internal_group = $GROUP
default_login_user = $OWNER
mail_location = maildir:$D/mail/%u
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%u $D/passwd
}
userdb {
  driver = static
  args = uid=$OWNER gid=$GROUP home=$D/home/%u
}
service imap-login {
  chroot =
  inet_listener imap {
    address = 127.0.0.1
    port = $PORT
  }
  inet_listener imaps {
    port = 0
  }
}
service anvil {
  chroot =
}
EOF2
chown -R "$OWNER:$GROUP" "$D" 2>/dev/null
setsid timeout 120 "${RUN_AS[@]}" /usr/sbin/dovecot -F -c "$D/dovecot.conf" >"$WORK/dovecot.out" 2>&1 &
SERVERS+=("$!")
n=0
until $PY -c "import socket,sys; socket.create_connection(('127.0.0.1', $PORT), 1)" 2>/dev/null; do
    n=$((n + 1))
    if [ $n -gt 100 ]; then
        echo "FAIL: dovecot did not start; it wrote:"
        cat "$WORK/dovecot.out" "$D/dovecot.log" 2>/dev/null
        exit 1
    fi
    sleep 0.1
done

cat >"$WORK/checks.vn" <<EOF2
port: $PORT
EOF2
cat >>"$WORK/checks.vn" <<'EOF2'
box: func [user path] [to url! rejoin ["imap://" user "@127.0.0.1:" port path]]
; CRAM-MD5, the default when the server offers it
mail: open box "ann:imap-secret" "/INBOX"
check [2 = length? mail]
check [found? find first mail "Subject: first"]
check [found? find pick mail 2 "imap two^/.dotted"]
close mail
; the method asked for in the URL
mail: open box "ann;auth=login:imap-secret" "/"
check [found? find pick mail 2 "Subject: second"]
close mail
foreach user ["ann:wrong" "ann;auth=login:wrong"] [
    fails [open box user "/INBOX"] "Server error: imap"
]
EOF2
run_checks "$WORK/checks.vn" || { echo "--- dovecot log:"; tail -30 "$D/dovecot.log"; exit 1; }
grep -q 'Login: user=<ann>, method=CRAM-MD5' "$D/dovecot.log" ||
    { echo "FAIL: dovecot saw no CRAM-MD5 login:"; tail -30 "$D/dovecot.log"; exit 1; }
grep -q 'Login: user=<ann>, method=PLAIN' "$D/dovecot.log" ||
    { echo "FAIL: dovecot saw no LOGIN command (logged as PLAIN):"; tail -30 "$D/dovecot.log"; exit 1; }
exit 0
