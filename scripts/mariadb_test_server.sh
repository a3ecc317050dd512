#!/usr/bin/env bash
# Throwaway MariaDB server for the database tests, listening on 127.0.0.1 only.
#   mariadb_test_server.sh start   create a data folder in a temporary folder, start the
#                                  server, create the test user and database, wait until ready
#   mariadb_test_server.sh stop    stop it and remove the folder
# Port, user, password and database come from CORVANE_TEST_MYSQL_PORT, CORVANE_TEST_MYSQL_USER,
# CORVANE_TEST_MYSQL_PASSWORD and CORVANE_TEST_MYSQL_DB (defaults below).
set -euo pipefail

PORT=${CORVANE_TEST_MYSQL_PORT:-33069}
DBUSER=${CORVANE_TEST_MYSQL_USER:-corvane}
DBPASS=${CORVANE_TEST_MYSQL_PASSWORD:-corvane}
DBNAME=${CORVANE_TEST_MYSQL_DB:-corvane_test}
# Remembers where the server of this port lives between start and stop.
STATE_FILE=${TMPDIR:-/tmp}/corvane-mariadb-test-$PORT.path

die() {
    echo "mariadb_test_server: $*" >&2
    exit 1
}

server_bin() {
    local b
    for b in /usr/sbin/mariadbd /usr/sbin/mysqld; do
        [ -x "$b" ] && { echo "$b"; return; }
    done
    die "MariaDB server not found (install the Debian package mariadb-server)"
}

sql_quote() {
    printf "'%s'" "${1//\'/\'\'}"
}

client() {
    local dir=$1
    shift
    mariadb --no-defaults --socket="$dir/mysqld.sock" -u root "$@"
}

stop_server() {
    [ -f "$STATE_FILE" ] || return 0
    local dir pid i
    dir=$(cat "$STATE_FILE")
    if [ -n "$dir" ] && [ -f "$dir/mysqld.pid" ]; then
        pid=$(cat "$dir/mysqld.pid")
        kill "$pid" 2>/dev/null || true
        for i in $(seq 1 60); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.5
        done
    fi
    case "$dir" in
    */corvane-mariadb.*) rm -rf "$dir" ;;
    esac
    rm -f "$STATE_FILE"
}

start_server() {
    local bin dir i owner=()
    bin=$(server_bin)
    stop_server
    dir=$(mktemp -d "${TMPDIR:-/tmp}/corvane-mariadb.XXXXXX")
    echo "$dir" >"$STATE_FILE"
    # As root the server runs as the mysql user, which must own the folder.
    if [ "$(id -u)" -eq 0 ]; then
        chown mysql:mysql "$dir"
        owner=(--user=mysql)
    fi
    chmod 700 "$dir"

    mariadb-install-db --no-defaults "${owner[@]}" --datadir="$dir/data" --auth-root-authentication-method=socket \
        --skip-test-db >"$dir/install.log" 2>&1 || die "mariadb-install-db failed, see $dir/install.log"
    "$bin" --no-defaults "${owner[@]}" --datadir="$dir/data" --socket="$dir/mysqld.sock" \
        --pid-file="$dir/mysqld.pid" --port="$PORT" --bind-address=127.0.0.1 --skip-name-resolve \
        --log-error="$dir/server.log" --innodb-buffer-pool-size=32M >/dev/null 2>&1 &
    for i in $(seq 1 120); do
        client "$dir" -e "select 1" >/dev/null 2>&1 && break
        sleep 0.5
    done
    client "$dir" -e "select 1" >/dev/null 2>&1 || die "server did not start on 127.0.0.1:$PORT, see $dir/server.log"

    client "$dir" -e "create database \`$DBNAME\` character set utf8mb4;
        create user '$DBUSER'@'127.0.0.1' identified by $(sql_quote "$DBPASS");
        grant all on \`$DBNAME\`.* to '$DBUSER'@'127.0.0.1';" ||
        die "could not create the test user and database"
    echo "MariaDB test server listening on 127.0.0.1:$PORT (folder $dir)"
}

case "${1:-}" in
start) start_server ;;
stop) stop_server ;;
*)
    echo "usage: $0 start|stop" >&2
    exit 2
    ;;
esac
