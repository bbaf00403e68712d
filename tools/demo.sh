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
BASE="$XDG_DATA_HOME/Ostervall/Kvarnlink/default"
ERP="$DEMO/erp"
COMPANY="$ERP/companies/demo"

# The program runs as cron starts it: an empty environment (env -i), with only
# the folders it needs. It chooses the offscreen platform and the Swedish
# formats itself.
kvarnlink() {
  env -i XDG_DATA_HOME="$XDG_DATA_HOME" XDG_CONFIG_HOME="$XDG_CONFIG_HOME" "$BIN/kvarnlink" "$@" </dev/null
}
# The log is written in Windows-1252.
showlog() {
  iconv -f WINDOWS-1252 -t UTF-8 "$BASE/logs/log.txt"
}

echo "== Kvarnlink demo in $DEMO"
echo "== Installing the simulated ERP (its registry entries go to $XDG_CONFIG_HOME/kvarnlink/registry.ini)"
"$BIN/erpsim" install "$ERP"
echo "== Creating a company with demo data"
"$BIN/erpsim" company "$COMPANY" "Demo AB" --demo --install "$ERP"
echo "== The company's customers (erpsim show $COMPANY atKunder)"
"$BIN/erpsim" show "$COMPANY" atKunder

echo "== Starting: env -i XDG_DATA_HOME=... XDG_CONFIG_HOME=... kvarnlink /runscript demo/demo.pas (from $BIN/scripts)"
touch "$DEMO/.started"
set +e
kvarnlink /runscript demo/demo.pas
rc=$?
set -e
echo "== Exit code: $rc"
echo "== Files the program wrote:"
find "$DEMO" -type f -newer "$DEMO/.started" | sed "s|$DEMO/||" | sort
echo "== The instance's log ($BASE/logs/log.txt):"
showlog
[ "$rc" -eq 0 ] || exit $rc

echo
echo "== Import: the program's set-up connects the instance to the company (setup.ini, VismaPath)"
printf '[General]\r\nVismaPath=%s\r\n' "$COMPANY" > "$DEMO/setup.ini"
(cd "$DEMO" && kvarnlink /setup)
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
kvarnlink /import 2>"$DEMO/import.stderr"
irc=$?
set -e
echo "== What the import said on stderr (warnings and errors only, each naming its file), as cron would mail it:"
cat "$DEMO/import.stderr"
echo "== The import's log:"
showlog
echo "== The order of 02_order.xml as the ERP holds it (erpsim show $COMPANY atOrder, order 9001):"
echo "   the file names only the customer and the articles, with quantities and prices; the ERP filled in the"
echo "   customer's name and addresses and each row's text, unit and VAT code, and the VAT that follows:"
echo "   25 % of 267 + 25 and 12 % of the coffee's 236 (A300, VAT code 2) make summamoms=101.32"
"$BIN/erpsim" show "$COMPANY" atOrder | grep -A3 '^doknr=9001'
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
kvarnlink /export
erc=$?
set -e
echo "== The export's log:"
showlog
echo "== Files in $OUTBOX:"
ls -l "$OUTBOX"
FIRST=$(ls "$OUTBOX" | head -n 1)
if [ -n "$FIRST" ]; then
  echo "== $FIRST, its first 40 lines (ISO-8859-1, shown as UTF-8):"
  iconv -f ISO-8859-1 -t UTF-8 "$OUTBOX/$FIRST" | sed -n '1,40p'
  echo "   ..."
  echo "== Dates in the exported files (ISO, yyyy-MM-dd, under the empty environment):"
  grep -ho '>[0-9]\{4\}-[0-9]\{2\}-[0-9]\{2\}<' "$OUTBOX"/* | sort | uniq -c | head -n 5
fi
echo "== Exit code of /export: $erc"
exit $erc
