#!/usr/bin/env bash
# The demo: sets up a simulated ERP with a demo company in a temporary
# folder, then runs the program unattended with "/runscript", "/import" and
# "/export", the way the ERP's integration menu or cron starts it, and shows
# what it wrote: the script's log, the records the import put into the ERP,
# where each import file went, and the files the export wrote.
set -euo pipefail
BUILD_DIR=${1:-build}
BIN="$(cd "$BUILD_DIR/bin" && pwd)"
SAMPLES="$(cd "$(dirname "$0")/../tests/fixtures/import/samples" && pwd)"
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
[ "$rc" -eq 0 ] || exit $rc

echo
echo "== Import: the program's set-up connects the instance to the company (setup.ini, VismaPath)"
printf '[General]\r\nVismaPath=%s\r\n' "$COMPANY" > "$DEMO/setup.ini"
(cd "$DEMO" && "$BIN/kvarnlink" /setup </dev/null)
# As an operator would on the purchase-order and supplier-invoice pages of the
# settings dialog: add purchase orders that are not found, and match supplier
# invoice rows to purchase-order rows by the supplier's article number.
sed -i -e 's/^ON_BEST_DOES_NOT_EXIST=1\r$/ON_BEST_DOES_NOT_EXIST=0\r/' \
       -e 's/^ON_SUPINVOIC_GUESS_BESTROW=\r$/ON_SUPINVOIC_GUESS_BESTROW=1\r/' \
       -e 's/^ON_SUPINVOIC_ARTICLE_BASIS=\r$/ON_SUPINVOIC_ARTICLE_BASIS=1\r/' "$BASE/kvarnlink.ini"
INBOX="$BASE/import/obehandlade"
mkdir -p "$INBOX"
cp "$SAMPLES"/*.xml "$INBOX/"
echo "== Files waiting in $INBOX (09_felaktig_order.xml is faulty on purpose):"
ls "$INBOX"
: > "$BASE/logs/log.txt"
echo "== Starting: kvarnlink /import (the default script $BIN/scripts/import/default_import.pas)"
set +e
"$BIN/kvarnlink" /import </dev/null
irc=$?
set -e
echo "== The import's log:"
cat "$BASE/logs/log.txt"
echo "== What landed in the ERP:"
for table in atKunder atLeverantorer atArtiklar atKontakter atOrder atOfferter atFakturor atKundinbetalningar \
    atProjekt atManuellInleverans atInkopspriser atForsaljningspriser atBestallningar atInkommandeFoljesedel \
    atLevFakturor; do
  echo "-- erpsim show $COMPANY $table"
  "$BIN/erpsim" show "$COMPANY" "$table"
done
for folder in behandlade felaktiga obehandlade; do
  echo "== import/$folder:"
  ls "$BASE/import/$folder" 2>/dev/null || true
done
echo "== Exit code of /import: $irc (0: every file imported, 2: a file went to felaktiga)"
# The faulty sample makes 2 the expected outcome of the import.
[ "$irc" -eq 2 ] || exit $irc

echo
echo "== Export: kvarnlink /export (the default script $BIN/scripts/export/default_export.pas)"
OUTBOX="$BASE/export/obehandlade"
: > "$BASE/logs/log.txt"
set +e
"$BIN/kvarnlink" /export </dev/null
erc=$?
set -e
echo "== The export's log:"
cat "$BASE/logs/log.txt"
echo "== Files in $OUTBOX:"
ls -l "$OUTBOX"
FIRST=$(ls "$OUTBOX" | head -n 1)
if [ -n "$FIRST" ]; then
  echo "== $FIRST, its first 40 lines (ISO-8859-1, shown as UTF-8):"
  iconv -f ISO-8859-1 -t UTF-8 "$OUTBOX/$FIRST" | sed -n '1,40p'
  echo "   ..."
fi
echo "== Exit code of /export: $erc"
exit $erc
