#!/usr/bin/env bash
# Start to exit of "kvarnlink /import": on an empty "obehandlade" (the cost of
# a cron run with nothing to do) and on the demo's sample files. Prints the
# median and the spread of RUNS runs each.
# Usage: tests/bench/import_run.sh [build-dir] [runs]
set -euo pipefail
BUILD_DIR=${1:-build}
RUNS=${2:-11}
BIN="$(cd "$BUILD_DIR/bin" && pwd)"
SAMPLES="$(cd "$(dirname "$0")/../fixtures/import/samples" && pwd)"
TMP=$(mktemp -d /tmp/kvarnlink-bench-XXXXXX)
trap 'rm -rf "$TMP"' EXIT
export XDG_DATA_HOME="$TMP/data" XDG_CONFIG_HOME="$TMP/config" QT_QPA_PLATFORM=offscreen
BASE="$XDG_DATA_HOME/Ostervall/Kvarnlink/default"
"$BIN/erpsim" install "$TMP/erp" >/dev/null
"$BIN/erpsim" company "$TMP/erp/companies/demo" "Demo AB" --demo --install "$TMP/erp" >/dev/null
printf '[General]\r\nVismaPath=%s\r\n' "$TMP/erp/companies/demo" > "$TMP/setup.ini"
(cd "$TMP" && "$BIN/kvarnlink" /setup </dev/null)
mkdir -p "$BASE/import/obehandlade"

ms() { date +%s%N; }
report() { # name, then the times in microseconds
  local name=$1; shift
  printf '%s\n' "$@" | sort -n | awk -v n="$name" '{a[NR]=$1/1000} END {printf "%-34s median %6.1f ms  min %6.1f  max %6.1f  (%d runs)\n", n, a[int((NR+1)/2)], a[1], a[NR], NR}'
}

empty=()
for _ in $(seq "$RUNS"); do
  t0=$(ms); "$BIN/kvarnlink" /import </dev/null; t1=$(ms)
  empty+=("$(( (t1 - t0) / 1000 ))")
done
report "/import, empty obehandlade" "${empty[@]}"

files=()
for _ in $(seq "$RUNS"); do
  rm -rf "$TMP/erp/companies/run"; cp -r "$TMP/erp/companies/demo" "$TMP/erp/companies/run"
  printf '[General]\r\nVismaPath=%s\r\n' "$TMP/erp/companies/run" > "$TMP/setup.ini"
  (cd "$TMP" && "$BIN/kvarnlink" /setup </dev/null)
  rm -rf "$BASE/import/behandlade" "$BASE/import/felaktiga"
  cp "$SAMPLES"/*.xml "$BASE/import/obehandlade/"
  t0=$(ms); "$BIN/kvarnlink" /import </dev/null || true; t1=$(ms)
  files+=("$(( (t1 - t0) / 1000 ))")
done
report "/import, $(ls "$SAMPLES" | wc -l) demo files" "${files[@]}"
