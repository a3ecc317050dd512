#!/usr/bin/env bash
# Throwaway PostgreSQL cluster for the database tests, listening on 127.0.0.1 only.
#   pg_test_server.sh start   create the cluster in a temporary folder, start it, create the
#                             test user and database, wait until it accepts connections
#   pg_test_server.sh stop    stop it and remove the folder
#   pg_test_server.sh halt    stop the server but keep its folder (a server that went away)
#   pg_test_server.sh resume  start a halted server again with its data
# Port, user, password and database come from CORVANE_TEST_PG_PORT, CORVANE_TEST_PG_USER,
# CORVANE_TEST_PG_PASSWORD and CORVANE_TEST_PG_DB (defaults below).
set -euo pipefail

PORT=${CORVANE_TEST_PG_PORT:-54329}
PGUSER_NAME=${CORVANE_TEST_PG_USER:-corvane}
PGPASS=${CORVANE_TEST_PG_PASSWORD:-corvane}
PGDB=${CORVANE_TEST_PG_DB:-corvane_test}
# Remembers where the cluster of this port lives between start and stop.
STATE_FILE=${TMPDIR:-/tmp}/corvane-pg-test-$PORT.path

die() {
    echo "pg_test_server: $*" >&2
    exit 1
}

bindir() {
    local dir
    dir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1 || true)
    [ -n "$dir" ] && [ -x "$dir/initdb" ] || die "PostgreSQL server binaries not found (install the Debian package postgresql)"
    echo "$dir"
}

# The server refuses to run as root, so as root everything runs as the postgres user.
as_owner() {
    if [ "$(id -u)" -eq 0 ]; then
        runuser -u postgres -- "$@"
    else
        "$@"
    fi
}

sql_quote() {
    printf "'%s'" "${1//\'/\'\'}"
}

stop_server() {
    [ -f "$STATE_FILE" ] || return 0
    local dir
    dir=$(cat "$STATE_FILE")
    if [ -n "$dir" ] && [ -d "$dir/data" ]; then
        as_owner "$(bindir)/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 || true
    fi
    case "$dir" in
    */corvane-pg.*) rm -rf "$dir" ;;
    esac
    rm -f "$STATE_FILE"
}

start_server() {
    local bin dir
    bin=$(bindir)
    stop_server
    dir=$(mktemp -d "${TMPDIR:-/tmp}/corvane-pg.XXXXXX")
    echo "$dir" >"$STATE_FILE"
    if [ "$(id -u)" -eq 0 ]; then
        chown postgres:postgres "$dir"
    fi
    chmod 700 "$dir"

    as_owner "$bin/initdb" -D "$dir/data" -U postgres -E UTF8 --no-locale --no-sync \
        --auth-local=trust --auth-host=scram-sha-256 >"$dir/initdb.log" 2>&1 ||
        die "initdb failed, see $dir/initdb.log"
    as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
        -o "-c listen_addresses=127.0.0.1 -p $PORT -c unix_socket_directories=$dir -c fsync=off" start >/dev/null ||
        die "server did not start on 127.0.0.1:$PORT, see $dir/server.log"

    local i
    for i in $(seq 1 60); do
        as_owner "$bin/pg_isready" -q -h "$dir" -p "$PORT" && break
        sleep 0.5
    done
    as_owner "$bin/pg_isready" -q -h "$dir" -p "$PORT" || die "server on port $PORT is not ready"

    as_owner "$bin/psql" -q -v ON_ERROR_STOP=1 -h "$dir" -p "$PORT" -U postgres -d postgres \
        -c "create user \"$PGUSER_NAME\" password $(sql_quote "$PGPASS")" \
        -c "create database \"$PGDB\" owner \"$PGUSER_NAME\"" >/dev/null ||
        die "could not create the test user and database"
    echo "PostgreSQL test server listening on 127.0.0.1:$PORT (folder $dir)"
}

halt_server() {
    [ -f "$STATE_FILE" ] || die "no server of port $PORT to halt"
    as_owner "$(bindir)/pg_ctl" -D "$(cat "$STATE_FILE")/data" -m fast -w stop >/dev/null
}

resume_server() {
    [ -f "$STATE_FILE" ] || die "no server of port $PORT to resume"
    local dir
    dir=$(cat "$STATE_FILE")
    as_owner "$(bindir)/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
        -o "-c listen_addresses=127.0.0.1 -p $PORT -c unix_socket_directories=$dir -c fsync=off" start >/dev/null ||
        die "server did not start again on 127.0.0.1:$PORT, see $dir/server.log"
}

case "${1:-}" in
start) start_server ;;
stop) stop_server ;;
halt) halt_server ;;
resume) resume_server ;;
*)
    echo "usage: $0 start|stop|halt|resume" >&2
    exit 2
    ;;
esac
