#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need. Safe to run again.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
PKGS=(
  build-essential cmake ninja-build pkg-config git clang-format
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libqt6sql6-psql libqt6sql6-mysql
  libqt6sql6-odbc libqt6sql6-ibase libqt6svg6 qt6-qpa-plugins libgl-dev
  libgcrypt20-dev nettle-dev libzip-dev zlib1g-dev libcurl4-openssl-dev libgmime-3.0-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsystemd-dev
  sqlite3 libsqlite3-dev libpq-dev postgresql postgresql-contrib mariadb-server mariadb-client unixodbc-dev tdsodbc libsqliteodbc odbc-postgresql
  zip unzip openssl python3 procps bc dbus-daemon curl
  poppler-utils fonts-dejavu-core fontconfig
  python3-pyftpdlib python3-openssl
  python3-aiosmtpd dovecot-core dovecot-pop3d
  xvfb xauth imagemagick
)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
