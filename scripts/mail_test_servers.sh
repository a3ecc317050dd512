#!/usr/bin/env bash
# Throwaway SMTP and POP3 servers for the mail tests, listening on 127.0.0.1 only.
#   mail_test_servers.sh start   create a temporary folder, start an SMTP server that stores
#                                every message it accepts as a file, and Dovecot serving POP3
#                                from one maildir per user (any user name, password "secret")
#   mail_test_servers.sh stop    stop both and remove the folder
#   mail_test_servers.sh env     print the export lines the tests read
# Ports come from CORVANE_TEST_SMTP_PORT and CORVANE_TEST_POP3_PORT (defaults below).
set -euo pipefail

SMTP_PORT=${CORVANE_TEST_SMTP_PORT:-25025}
POP3_PORT=${CORVANE_TEST_POP3_PORT:-25110}
HERE=$(cd "$(dirname "$0")" && pwd)
STATE_FILE=${TMPDIR:-/tmp}/corvane-mail-test-$SMTP_PORT.path

die() {
    echo "mail_test_servers: $*" >&2
    exit 1
}

folder() { cat "$STATE_FILE" 2>/dev/null || true; }

print_env() {
    local dir
    dir=$(folder)
    [ -n "$dir" ] || die "not started"
    echo "export CORVANE_TEST_SMTP_HOST=127.0.0.1"
    echo "export CORVANE_TEST_SMTP_PORT=$SMTP_PORT"
    echo "export CORVANE_TEST_SMTP_SPOOL=$dir/spool"
    echo "export CORVANE_TEST_POP3_HOST=127.0.0.1"
    echo "export CORVANE_TEST_POP3_PORT=$POP3_PORT"
    echo "export CORVANE_TEST_POP3_MAIL=$dir/mail"
}

stop_servers() {
    local dir
    dir=$(folder)
    [ -n "$dir" ] || return 0
    if [ -f "$dir/smtp.pid" ]; then kill "$(cat "$dir/smtp.pid")" 2>/dev/null || true; fi
    if [ -f "$dir/dovecot.conf" ]; then /usr/sbin/dovecot -c "$dir/dovecot.conf" stop 2>/dev/null || true; fi
    sleep 0.3
    case "$dir" in
    */corvane-mail.*) rm -rf "$dir" ;;
    esac
    rm -f "$STATE_FILE"
}

wait_port() {
    local port=$1 i
    for i in $(seq 1 50); do
        if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then return 0; fi
        sleep 0.2
    done
    return 1
}

start_servers() {
    [ -x /usr/bin/python3 ] || die "/usr/bin/python3 not found"
    /usr/bin/python3 -c "import aiosmtpd" 2>/dev/null || die "aiosmtpd not found (install the Debian package python3-aiosmtpd)"
    [ -x /usr/sbin/dovecot ] || die "dovecot not found (install the Debian packages dovecot-core and dovecot-pop3d)"
    stop_servers
    local dir
    dir=$(mktemp -d "${TMPDIR:-/tmp}/corvane-mail.XXXXXX")
    echo "$dir" >"$STATE_FILE"
    chmod 755 "$dir"
    mkdir -p "$dir/spool" "$dir/mail" "$dir/run" "$dir/state"

    # Debian's own interpreter: the package python3-aiosmtpd installs there.
    /usr/bin/python3 "$HERE/smtp_test_server.py" --port "$SMTP_PORT" --spool "$dir/spool" \
        >"$dir/smtp.log" 2>&1 &
    echo $! >"$dir/smtp.pid"

    # Mail is read and written as the user running the tests. Dovecot refuses root for that,
    # so as root the mail user is "nobody" and the tests create their maildirs writable by all.
    local internal login mailuid mailgid
    if [ "$(id -u)" -eq 0 ]; then
        internal=dovecot
        login=dovenull
        mailuid=$(id -u nobody)
        mailgid=$(id -g nobody)
        chown dovecot "$dir/state"
        chmod 777 "$dir/mail"
    else
        internal=$(id -un)
        login=$(id -un)
        mailuid=$(id -u)
        mailgid=$(id -g)
    fi
    cat >"$dir/dovecot.conf" <<CONF
base_dir = $dir/run
state_dir = $dir/state
log_path = $dir/dovecot.log
protocols = pop3
listen = 127.0.0.1
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain
first_valid_uid = 0
default_internal_user = $internal
default_login_user = $login
mail_location = maildir:$dir/mail/%u
pop3_uidl_format = %08Xu%08Xv
passdb {
  driver = static
  args = password=secret
}
userdb {
  driver = static
  args = uid=$mailuid gid=$mailgid home=$dir/mail/%u
}
service pop3-login {
  inet_listener pop3 {
    address = 127.0.0.1
    port = $POP3_PORT
  }
  inet_listener pop3s {
    port = 0
  }
}
service imap-login {
  inet_listener imap {
    port = 0
  }
}
service stats {
  unix_listener stats-reader {
    mode = 0666
  }
  unix_listener stats-writer {
    mode = 0666
  }
}
CONF
    /usr/sbin/dovecot -c "$dir/dovecot.conf" || die "dovecot did not start, see $dir/dovecot.log"

    wait_port "$SMTP_PORT" || die "SMTP server did not start on 127.0.0.1:$SMTP_PORT, see $dir/smtp.log"
    wait_port "$POP3_PORT" || die "POP3 server did not start on 127.0.0.1:$POP3_PORT, see $dir/dovecot.log"
    echo "Mail test servers: SMTP on 127.0.0.1:$SMTP_PORT, POP3 on 127.0.0.1:$POP3_PORT (folder $dir)"
}

case "${1:-}" in
start) start_servers ;;
stop) stop_servers ;;
env) print_env ;;
*)
    echo "usage: $0 start|stop|env" >&2
    exit 2
    ;;
esac
