#!/usr/bin/env bash
# The memory of "kvarnlink /import" on one large file: a shop's file of N
# keyed orders (file keys "webb-N" that are no ERP numbers, so the company's
# key store records each) of five rows, imported into a fresh copy of the
# demo company. Prints the peak resident memory, the wall time and the
# file's size for 10,000, 20,000 and 80,000 orders (--large is taken as
# before and changes nothing).
# A file this large is not held whole: its records are read from the file
# one at a time and freed once done, so the document does not grow with the
# file; what grows is what the import keeps of each order (its key in the
# key table, the claim of its key, the imported item), under 1 kB an order.
# The figures are for comparing builds on one machine.
# Usage: tests/bench/import_memory.sh [--large] [build-dir] [counts...]
set -euo pipefail
if [ "${1:-}" = "--large" ]; then
  shift
fi
BUILD_DIR=${1:-build}
[ $# -gt 0 ] && shift
COUNTS=("$@")
if [ ${#COUNTS[@]} -eq 0 ]; then
  COUNTS=(10000 20000 80000)
fi
BIN="$(cd "$BUILD_DIR/bin" && pwd)"
TMP=$(mktemp -d /tmp/kvarnlink-memory-XXXXXX)
trap 'rm -rf "$TMP"' EXIT
export XDG_DATA_HOME="$TMP/data" XDG_CONFIG_HOME="$TMP/config" QT_QPA_PLATFORM=offscreen
BASE="$XDG_DATA_HOME/Ostervall/Kvarnlink/default"
"$BIN/erpsim" install "$TMP/erp" >/dev/null
"$BIN/erpsim" company "$TMP/erp/companies/demo" "Demo AB" --demo --install "$TMP/erp" >/dev/null

# A shop's file as tests/bench/orders_bench.cpp writes it (shopFile): the
# customer and the articles as references, then the orders.
shopfile() {
  awk -v n="$1" 'BEGIN {
    print "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    print "<kvarnlink>"
    print "<customers><atKunder key=\"K1001\" option=\"noedit\"/></customers>"
    split("A100 A200 A300 A400 A500", art, " ")
    printf "<articles>"
    for (a = 1; a <= 5; a++) printf "<atArtiklar key=\"%s\" option=\"noedit\"/>", art[a]
    print "</articles>"
    print "<orders>"
    for (i = 0; i < n; i++) {
      printf "<order><atOrder customerkey=\"K1001\" key=\"webb-%d\"><OOI_HEAD_OUR_REFERENCE_NAME>Webbutiken %d</OOI_HEAD_OUR_REFERENCE_NAME></atOrder><rows>", i, i
      for (r = 0; r < 5; r++)
        printf "<row artkey=\"%s\"><OOI_ROW_QUANTITY1>%d</OOI_ROW_QUANTITY1><OOI_ROW_TEXT>Rad %d</OOI_ROW_TEXT></row>", art[r + 1], r + 1, r
      print "</rows></order>"
    }
    print "</orders>"
    print "</kvarnlink>"
  }'
}

printf '%-8s %12s %10s %10s\n' orders "peak RSS" wall file
for n in "${COUNTS[@]}"; do
  rm -rf "$TMP/erp/companies/run"
  cp -r "$TMP/erp/companies/demo" "$TMP/erp/companies/run"
  printf '[General]\r\nVismaPath=%s\r\n' "$TMP/erp/companies/run" > "$TMP/setup.ini"
  (cd "$TMP" && "$BIN/kvarnlink" /setup </dev/null >/dev/null)
  rm -rf "$BASE/import" "$BASE/logs"
  mkdir -p "$BASE/import/obehandlade"
  shopfile "$n" > "$BASE/import/obehandlade/orders.xml"
  size=$(stat -c %s "$BASE/import/obehandlade/orders.xml")
  rc=0
  /usr/bin/time -v -o "$TMP/time.txt" "$BIN/kvarnlink" /import </dev/null >"$TMP/out.txt" 2>"$TMP/err.txt" || rc=$?
  if [ "$rc" -ne 0 ] || [ -z "$(ls -A "$BASE/import/behandlade" 2>/dev/null)" ]; then
    echo "/import of $n orders ended with $rc, the file was not imported:" >&2
    head -20 "$TMP/err.txt" >&2
    exit 1
  fi
  peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$TMP/time.txt")
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$TMP/time.txt")
  printf '%-8s %9.1f MB %10s %7.1f MB\n' "$n" "$(echo "$peak / 1024" | bc -l)" "$wall" \
    "$(echo "$size / 1048576" | bc -l)"
done
