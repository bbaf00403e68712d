#!/usr/bin/env bash
# The orders bench's two sides, each in a process of its own: the ERP's own
# writes of 10,000 orders and the import of the same orders from one file,
# taking turns RUNS times. A process runs one side on a fresh heap, so the
# figures do not carry what the other side left behind, and the medians of
# several runs move less with the machine than one run of the bench's rounds.
# Prints each run and the median wall and processor times with their ratios.
# Usage: tests/bench/orders_sides.sh [build-dir] [runs]
set -euo pipefail
BUILD_DIR=${1:-build}
RUNS=${2:-7}
BENCH="$BUILD_DIR/bench/bench_orders_bench"
[ -x "$BENCH" ] || { echo "orders_sides.sh: $BENCH is not built" >&2; exit 2; }
OUT=$(mktemp /tmp/kvarnlink-orders-sides-XXXXXX)
trap 'rm -f "$OUT"' EXIT

for run in $(seq "$RUNS"); do
  for side in direct import; do
    line=$(KVL_BENCH_SIDE=$side "$BENCH" --benchmark_filter=ImportOrdersAgainstDirectWrites 2>&1 | grep '^orders' || true)
    read -r wall cpu < <(sed -nE 's/.* ([0-9]+) ms \(processor time ([0-9]+) ms\).*/\1 \2/p' <<<"$line") || true
    [ -n "${cpu:-}" ] || { echo "orders_sides.sh: the $side side printed no figures" >&2; exit 1; }
    echo "$side $wall $cpu" >> "$OUT"
    printf 'run %d %-6s wall %5s ms  cpu %5s ms\n' "$run" "$side" "$wall" "$cpu"
    wall='' cpu=''
  done
done

median() { sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }
dw=$(awk '$1=="direct"{print $2}' "$OUT" | median)
dc=$(awk '$1=="direct"{print $3}' "$OUT" | median)
iw=$(awk '$1=="import"{print $2}' "$OUT" | median)
ic=$(awk '$1=="import"{print $3}' "$OUT" | median)
printf 'medians of %d: direct writes %s ms (cpu %s), import %s ms (cpu %s)\n' "$RUNS" "$dw" "$dc" "$iw" "$ic"
awk -v dw="$dw" -v dc="$dc" -v iw="$iw" -v ic="$ic" \
  'BEGIN {printf "ratio import / direct writes: wall %.3f  cpu %.3f\n", iw / dw, ic / dc}'
