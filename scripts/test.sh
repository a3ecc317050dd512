#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds once, starts the servers the tests need on
# loopback, runs the whole suite under CTest and stops the servers again.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=${BUILD_DIR:-$ROOT/build}

bash scripts/deps.sh
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD" -j"$(nproc)"

export CORVANE_TEST_PG_HOST=127.0.0.1
export CORVANE_TEST_PG_PORT=${CORVANE_TEST_PG_PORT:-54329}
export CORVANE_TEST_PG_USER=corvane
export CORVANE_TEST_PG_PASSWORD=corvane
export CORVANE_TEST_PG_DB=corvane_test
export CORVANE_TEST_MYSQL_HOST=127.0.0.1
export CORVANE_TEST_MYSQL_PORT=${CORVANE_TEST_MYSQL_PORT:-33069}
export CORVANE_TEST_MYSQL_USER=corvane
export CORVANE_TEST_MYSQL_PASSWORD=corvane
export CORVANE_TEST_MYSQL_DB=corvane_test
export CORVANE_BIN="$BUILD/bin/corvane"

export CORVANE_TEST_SMTP_PORT=${CORVANE_TEST_SMTP_PORT:-25025}
export CORVANE_TEST_POP3_PORT=${CORVANE_TEST_POP3_PORT:-25110}

stop_servers() {
  if [ -f scripts/pg_test_server.sh ]; then bash scripts/pg_test_server.sh stop || true; fi
  if [ -f scripts/mariadb_test_server.sh ]; then bash scripts/mariadb_test_server.sh stop || true; fi
  if [ -f scripts/mail_test_servers.sh ]; then bash scripts/mail_test_servers.sh stop || true; fi
}
trap stop_servers EXIT
if [ -f scripts/pg_test_server.sh ]; then bash scripts/pg_test_server.sh start; fi
if [ -f scripts/mariadb_test_server.sh ]; then bash scripts/mariadb_test_server.sh start; fi
if [ -f scripts/mail_test_servers.sh ]; then
  bash scripts/mail_test_servers.sh start
  eval "$(bash scripts/mail_test_servers.sh env)"
fi

export LANG=C.UTF-8 TZ=UTC QT_QPA_PLATFORM=offscreen
ctest --test-dir "$BUILD" --output-on-failure -j2 --timeout 300
