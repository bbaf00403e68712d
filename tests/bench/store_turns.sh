#!/usr/bin/env bash
# Two instances on one company: instance A imports one file of ORDERS keyed
# orders, instance B starts DELAY seconds later with one keyed order of its
# own. Prints B's time from start to exit and its exit code, A's time, and
# the times of each alone on a fresh company (what the turns cost them).
# STRACE=1 writes strace logs of both (flock, fcntl, pwrite64, fdatasync, or
# the calls STRACE_CALLS names) to the folder named in the output, kept after
# the run; STRACE=a or STRACE=b traces that one only. ALONE=0 leaves out the
# runs alone.
# Usage: tests/bench/store_turns.sh [build-dir] [orders] [delay-seconds]
set -euo pipefail
BUILD_DIR=${1:-build}
ORDERS=${2:-4000}
DELAY=${3:-3}
BIN="$(cd "$BUILD_DIR/bin" && pwd)"
TMP=$(mktemp -d /tmp/kvarnlink-turns-XXXXXX)
[ "${STRACE:-0}" != 0 ] || trap 'rm -rf "$TMP"' EXIT
export XDG_DATA_HOME="$TMP/data" XDG_CONFIG_HOME="$TMP/config" QT_QPA_PLATFORM=offscreen
"$BIN/erpsim" install "$TMP/erp" >/dev/null
"$BIN/erpsim" company "$TMP/erp/companies/demo" "Demo AB" --demo --install "$TMP/erp" >/dev/null

# A shop's file: the customer and the articles as references, then the
# orders from webb-<first> on, five rows each.
shopfile() { # first, count
  awk -v first="$1" -v n="$2" 'BEGIN {
    printf "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kvarnlink>\n<customers><atKunder key=\"K1001\" option=\"noedit\"/></customers>\n<articles>"
    for (r = 1; r <= 5; r++) printf "<atArtiklar key=\"A%d00\" option=\"noedit\"/>", r
    printf "</articles>\n<orders>\n"
    for (i = first; i < first + n; i++) {
      printf "<order><atOrder customerkey=\"K1001\" key=\"webb-%d\"><OOI_HEAD_OUR_REFERENCE_NAME>Webbutiken %d</OOI_HEAD_OUR_REFERENCE_NAME></atOrder><rows>", i, i
      for (r = 1; r <= 5; r++) printf "<row artkey=\"A%d00\"><OOI_ROW_QUANTITY1>%d</OOI_ROW_QUANTITY1><OOI_ROW_TEXT>Rad %d</OOI_ROW_TEXT></row>", r, r, r
      printf "</rows></order>\n"
    }
    printf "</orders>\n</kvarnlink>\n" }'
}

# An instance (its own base folder) on the company.
instance() { # base, company
  mkdir -p "$1/import/obehandlade"
  printf '[General]\r\nVismaPath=%s\r\n' "$2" > "$TMP/setup.ini"
  (cd "$TMP" && "$BIN/kvarnlink" /workfolder "$1" /setup </dev/null >/dev/null)
}

company() { # name
  rm -rf "$TMP/erp/companies/$1"; cp -r "$TMP/erp/companies/demo" "$TMP/erp/companies/$1"
  echo "$TMP/erp/companies/$1"
}

run() { # name, base: runs /import, strace'd when asked
  if [ "${STRACE:-0}" = 1 ] || [ "${STRACE:-0}" = "$1" ]; then
    strace -f -tt -e trace=${STRACE_CALLS:-flock,fcntl,pwrite64,fdatasync} -o "$TMP/strace-$1.txt" \
      "$BIN/kvarnlink" /workfolder "$2" /import </dev/null >"$TMP/$1.out" 2>"$TMP/$1.err"
  else
    "$BIN/kvarnlink" /workfolder "$2" /import </dev/null >"$TMP/$1.out" 2>"$TMP/$1.err"
  fi
}

ms() { echo $(( $(date +%s%N) / 1000000 )); }

ALONE_MS=-; BALONE=-
if [ "${ALONE:-1}" != 0 ]; then
  # A alone, then B alone.
  C0=$(company alone)
  instance "$TMP/alone" "$C0"
  shopfile 1 "$ORDERS" > "$TMP/alone/import/obehandlade/a.xml"
  t0=$(ms); run alone "$TMP/alone" || true; ALONE_MS=$(( $(ms) - t0 ))
  C2=$(company balone)
  instance "$TMP/balone" "$C2"
  shopfile 1000000 1 > "$TMP/balone/import/obehandlade/b.xml"
  t0=$(ms); run balone "$TMP/balone" || true; BALONE=$(( $(ms) - t0 ))
fi

# A and B together.
C1=$(company both)
instance "$TMP/a" "$C1"
instance "$TMP/b" "$C1"
shopfile 1 "$ORDERS" > "$TMP/a/import/obehandlade/a.xml"
shopfile 1000000 1 > "$TMP/b/import/obehandlade/b.xml"
ta0=$(ms)
( set +e; run a "$TMP/a"; echo $? > "$TMP/a.rc" ) &
APID=$!
sleep "$DELAY"
tb0=$(ms); set +e; run b "$TMP/b"; BRC=$?; set -e; B=$(( $(ms) - tb0 ))
ARUNNING=$([ -e "$TMP/a.rc" ] && echo no || echo yes)
wait "$APID"; A=$(( $(ms) - ta0 ))
printf '%d orders, B started %ss after A\n' "$ORDERS" "$DELAY"
printf 'B (1 order):      %7d ms  exit %d  (A still running when B ended: %s)\n' "$B" "$BRC" "$ARUNNING"
printf 'A (with B):       %7d ms  exit %s\n' "$A" "$(cat "$TMP/a.rc")"
printf 'B alone:          %7s ms\n' "$BALONE"
printf 'A alone:          %7s ms\n' "$ALONE_MS"
[ -s "$TMP/b.err" ] && { echo "B's stderr:"; head -5 "$TMP/b.err"; }
[ -s "$TMP/a.err" ] && { echo "A's stderr:"; head -5 "$TMP/a.err"; }
[ "${STRACE:-0}" != 0 ] && echo "strace logs: $(ls "$TMP"/strace-*.txt)"
exit 0
