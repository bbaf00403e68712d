#!/usr/bin/env bash
# The memory of "kvarnlink /import" over many small files: N files of one
# keyed order each (file keys "webb-N", which the company's key store
# records), imported into a fresh copy of the demo company. Prints the peak
# resident memory and the wall time for 1,000, 5,000 and 20,000 files, and
# how far the peak of the largest run lies above the smallest's; then the
# same for the progress window, shown, as such an import reports to it
# (bench_progresswindow_bench, when built). What a run holds for each file
# it has done is bounded, so the peaks are about flat; what grows is the
# run's list of the files it found and the ERP's page cache, up to its
# bound. The figures are for comparing builds on one machine.
# Usage: tests/bench/import_files_memory.sh [build-dir] [counts...]
set -euo pipefail
BUILD_DIR=${1:-build}
[ $# -gt 0 ] && shift
COUNTS=("$@")
[ ${#COUNTS[@]} -eq 0 ] && COUNTS=(1000 5000 20000)
BIN="$(cd "$BUILD_DIR/bin" && pwd)"
TMP=$(mktemp -d /tmp/kvarnlink-files-memory-XXXXXX)
trap 'rm -rf "$TMP"' EXIT
export XDG_DATA_HOME="$TMP/data" XDG_CONFIG_HOME="$TMP/config" QT_QPA_PLATFORM=offscreen
BASE="$XDG_DATA_HOME/Ostervall/Kvarnlink/default"
"$BIN/erpsim" install "$TMP/erp" >/dev/null
"$BIN/erpsim" company "$TMP/erp/companies/demo" "Demo AB" --demo --install "$TMP/erp" >/dev/null

# N files of one order of two rows, with the customer and the articles as
# references.
orderfiles() {
  awk -v n="$1" -v dir="$2" 'BEGIN {
    for (i = 0; i < n; i++) {
      f = sprintf("%s/order-%06d.xml", dir, i)
      print "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" > f
      print "<kvarnlink>" > f
      print "<customers><atKunder key=\"K1001\" option=\"noedit\"/></customers>" > f
      print "<articles><atArtiklar key=\"A100\" option=\"noedit\"/><atArtiklar key=\"A200\" option=\"noedit\"/></articles>" > f
      printf "<orders><order><atOrder customerkey=\"K1001\" key=\"webb-%d\"><OOI_HEAD_OUR_REFERENCE_NAME>Webbutiken %d</OOI_HEAD_OUR_REFERENCE_NAME></atOrder><rows>", i, i > f
      printf "<row artkey=\"A100\"><OOI_ROW_QUANTITY1>1</OOI_ROW_QUANTITY1></row><row artkey=\"A200\"><OOI_ROW_QUANTITY1>2</OOI_ROW_QUANTITY1></row>" > f
      print "</rows></order></orders>" > f
      print "</kvarnlink>" > f
      close(f)
    }
  }'
}

printf '%-8s %12s %10s\n' files "peak RSS" wall
first=""
last=""
for n in "${COUNTS[@]}"; do
  rm -rf "$TMP/erp/companies/run"
  cp -r "$TMP/erp/companies/demo" "$TMP/erp/companies/run"
  printf '[General]\r\nVismaPath=%s\r\n' "$TMP/erp/companies/run" > "$TMP/setup.ini"
  (cd "$TMP" && "$BIN/kvarnlink" /setup </dev/null >/dev/null)
  rm -rf "$BASE/import" "$BASE/logs"
  mkdir -p "$BASE/import/obehandlade"
  orderfiles "$n" "$BASE/import/obehandlade"
  rc=0
  /usr/bin/time -v -o "$TMP/time.txt" "$BIN/kvarnlink" /import </dev/null >"$TMP/out.txt" 2>"$TMP/err.txt" || rc=$?
  done_files=$(ls "$BASE/import/behandlade" 2>/dev/null | wc -l)
  if [ "$rc" -ne 0 ] || [ "$done_files" -ne "$n" ]; then
    echo "/import of $n files ended with $rc, $done_files imported:" >&2
    head -20 "$TMP/err.txt" >&2
    exit 1
  fi
  peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$TMP/time.txt")
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$TMP/time.txt")
  printf '%-8s %9.1f MB %10s\n' "$n" "$(echo "$peak / 1024" | bc -l)" "$wall"
  [ -z "$first" ] && first=$peak
  last=$peak
done
printf 'largest run over smallest: %+.1f %%\n' "$(echo "($last - $first) * 100 / $first" | bc -l)"

WINDOW="$BUILD_DIR/bench/bench_progresswindow_bench"
[ -x "$WINDOW" ] || exit 0
printf '\n%-8s %12s %10s\n' files "window peak" items
first=""
for n in "${COUNTS[@]}"; do
  line=$(KVL_BENCH_FILES=$n "$WINDOW" --benchmark_filter=BM_ProgressWindowOverFiles 2>/dev/null | grep '^BM_')
  peak=$(sed -n 's/.*peak_MB=\([0-9.]*\).*/\1/p' <<<"$line")
  items=$(sed -n 's/.*items=\([0-9.k]*\).*/\1/p' <<<"$line")
  printf '%-8s %9.1f MB %10s\n' "$n" "$peak" "$items"
  [ -z "$first" ] && first=$peak
  last=$peak
done
printf 'largest run over smallest: %+.1f %%\n' "$(echo "($last - $first) * 100 / $first" | bc -l)"
