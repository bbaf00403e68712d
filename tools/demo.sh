#!/usr/bin/env bash
# The demo: sets up a simulated ERP with a demo company in a temporary
# folder, then runs the program unattended with "/runscript", the way the
# ERP's integration menu or cron starts it, and shows what it wrote.
set -euo pipefail
BUILD_DIR=${1:-build}
BIN="$(cd "$BUILD_DIR/bin" && pwd)"
DEMO=$(mktemp -d /tmp/kvarnlink-demo-XXXXXX)
export XDG_DATA_HOME="$DEMO/data"
export XDG_CONFIG_HOME="$DEMO/config"
export QT_QPA_PLATFORM=offscreen
BASE="$XDG_DATA_HOME/Ostervall/Kvarnlink/default"
ERP="$DEMO/erp"
COMPANY="$ERP/companies/demo"

echo "== Kvarnlink demo in $DEMO"
echo "== Installing the simulated ERP (its registry entries go to $XDG_CONFIG_HOME/kvarnlink/registry.ini)"
"$BIN/erpsim" install "$ERP"
echo "== Creating a company with demo data"
"$BIN/erpsim" company "$COMPANY" "Demo AB" --demo --install "$ERP"
echo "== The company's customers (erpsim show $COMPANY atKunder)"
"$BIN/erpsim" show "$COMPANY" atKunder

echo "== Starting: kvarnlink /runscript demo/demo.pas (from $BIN/scripts)"
touch "$DEMO/.started"
set +e
"$BIN/kvarnlink" /runscript demo/demo.pas </dev/null
rc=$?
set -e
echo "== Exit code: $rc"
echo "== Files the program wrote:"
find "$DEMO" -type f -newer "$DEMO/.started" | sed "s|$DEMO/||" | sort
echo "== The instance's log ($BASE/logs/log.txt):"
cat "$BASE/logs/log.txt"
exit $rc
