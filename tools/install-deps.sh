#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need.
# Idempotent: packages already present are left alone; the package lists
# are refreshed only when something is missing.
set -euo pipefail

PACKAGES=(
  g++ cmake make pkg-config libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libqt6sql6-odbc
  qttranslations5-l10n  # the toolkit's Swedish texts (Debian 12 has no Qt 6 package of them)
  libxml2-dev libxslt1-dev xsltproc
  libpcre2-dev
  libsqlite3-dev sqlite3
  unixodbc-dev tdsodbc
  liblog4cxx-dev
  libcurl4-openssl-dev
  libssh-dev
  libssl-dev  # the export files' SHA-256
  libsodium-dev
  python3-pyftpdlib openssh-server
  strace  # the crash tests kill the program at a chosen write
  fp-compiler  # Free Pascal: the script tests compare the engine with a native compiler
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
