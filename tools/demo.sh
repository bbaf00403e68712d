#!/usr/bin/env bash
# The demo: runs the program unattended in a temporary base folder, the way
# the ERP's integration menu or cron starts it, and shows what it wrote.
set -euo pipefail
BUILD_DIR=${1:-build}
BIN="$(cd "$BUILD_DIR/bin" && pwd)"
DEMO=$(mktemp -d /tmp/kvarnlink-demo-XXXXXX)
export XDG_DATA_HOME="$DEMO/data"
export XDG_CONFIG_HOME="$DEMO/config"
export QT_QPA_PLATFORM=offscreen
BASE="$XDG_DATA_HOME/Ostervall/Kvarnlink/default"

echo "== Kvarnlink demo in $DEMO"
echo "== Starting: kvarnlink /runscript demo.pas (an unattended run; the script list is empty)"
set +e
"$BIN/kvarnlink" /runscript demo.pas </dev/null
rc=$?
set -e
echo "== Exit code: $rc"
echo "== Files the program wrote:"
find "$DEMO" -type f | sed "s|$DEMO/||" | sort
echo "== The instance's log ($BASE/logs/log.txt):"
cat "$BASE/logs/log.txt"
exit $rc
