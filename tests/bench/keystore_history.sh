#!/usr/bin/env bash
# A run's cost against the history it has behind it: "kvarnlink /import" of
# 10 keyed order files into a company whose key store is empty, and into one
# whose key store holds 100,000 entries and whose import area's archive
# journal holds 100,000 entries of files long gone. Prints the median wall
# and processor times of RUNS runs each, and the ratios.
# Usage: tests/bench/keystore_history.sh [build-dir] [runs]
set -euo pipefail
BUILD_DIR=${1:-build}
RUNS=${2:-7}
BIN="$(cd "$BUILD_DIR/bin" && pwd)"
TMP=$(mktemp -d /tmp/kvarnlink-keybench-XXXXXX)
trap 'rm -rf "$TMP"' EXIT
export XDG_DATA_HOME="$TMP/data" XDG_CONFIG_HOME="$TMP/config" QT_QPA_PLATFORM=offscreen
"$BIN/erpsim" install "$TMP/erp" >/dev/null
"$BIN/erpsim" company "$TMP/erp/companies/demo" "Demo AB" --demo --install "$TMP/erp" >/dev/null

# One base folder and company per case, made from the same start.
prepare() { # case, history (0 or 1)
  local base="$TMP/$1" company="$TMP/erp/companies/$1"
  rm -rf "$base" "$company"; cp -r "$TMP/erp/companies/demo" "$company"
  mkdir -p "$base/import/obehandlade"
  printf '[General]\r\nVismaPath=%s\r\n' "$company" > "$TMP/setup.ini"
  (cd "$TMP" && "$BIN/kvarnlink" /workfolder "$base" /setup </dev/null >/dev/null)
  if [ "$2" = 1 ] || [ "$2" = 2 ]; then
    local canon; canon=$(readlink -f "$company")
    mkdir -p "$company/kvarnlink"
    sqlite3 "$company/kvarnlink/dokumentnycklar.db" >/dev/null <<SQL
PRAGMA journal_mode=WAL;
CREATE TABLE IF NOT EXISTS entries(company TEXT NOT NULL, kind TEXT NOT NULL, key TEXT NOT NULL,
 number TEXT NOT NULL DEFAULT '', state INTEGER NOT NULL, owner TEXT NOT NULL DEFAULT '',
 data TEXT NOT NULL DEFAULT '', PRIMARY KEY(company, kind, key)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS intents(company TEXT NOT NULL, kind TEXT NOT NULL, key TEXT NOT NULL,
 state INTEGER NOT NULL, owner TEXT NOT NULL DEFAULT '', data TEXT NOT NULL DEFAULT '',
 PRIMARY KEY(company, kind, key)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS home(company TEXT NOT NULL);
INSERT INTO home VALUES('$canon');
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000)
INSERT INTO entries SELECT '$canon', 'order', 'gammal-' || i, 100000 + i, 3, '', 'f14=K1001' FROM n;
SQL
  fi
  if [ "$2" = 1 ] || [ "$2" = 3 ]; then
    awk -v d="$base/import/obehandlade" 'BEGIN { for (i = 1; i <= 100000; i++)
      printf "%s%%2Fgammal-%d.xml\t%s%%2Fbehandlade\t120\t1700000000000\t%064d\n", d, i, d, i }' \
      | sed 's#/#%2F#g' > "$base/import/arkivjournal.txt"
  fi
  for i in $(seq 10); do
    printf '<?xml version="1.0"?><kvarnlink><customers><atKunder key="K1001" option="noedit"/></customers><articles><atArtiklar key="A100" option="noedit"/></articles><orders><order><atOrder customerkey="K1001" key="bench-%s-%s"/><rows><row artkey="A100"><OOI_ROW_QUANTITY1>1</OOI_ROW_QUANTITY1></row></rows></order></orders></kvarnlink>' \
      "$1" "$i" > "$base/import/obehandlade/o$i.xml"
  done
}

measure() { # case, history -> "wall_us cpu_us"
  prepare "$1" "$2"
  local base="$TMP/$1" t0 t1
  t0=$(date +%s%N)
  /usr/bin/time -f '%U %S' -o "$TMP/time" "$BIN/kvarnlink" /workfolder "$base" /import </dev/null >/dev/null 2>&1 || true
  t1=$(date +%s%N)
  awk -v w=$(( (t1 - t0) / 1000 )) '{ printf "%d %d\n", w, ($1 + $2) * 1000000 }' "$TMP/time"
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

declare -a ew ec hw hc
# PART=2: the key store's history only, 3: the journal's only.
PART=${PART:-1}
for r in $(seq "$RUNS"); do
  read -r w c < <(measure "empty$r" 0); ew+=("$w"); ec+=("$c")
  read -r w c < <(measure "full$r" "$PART"); hw+=("$w"); hc+=("$c")
done
EW=$(printf '%s\n' "${ew[@]}" | median); EC=$(printf '%s\n' "${ec[@]}" | median)
HW=$(printf '%s\n' "${hw[@]}" | median); HC=$(printf '%s\n' "${hc[@]}" | median)
awk -v ew="$EW" -v ec="$EC" -v hw="$HW" -v hc="$HC" -v n="$RUNS" 'BEGIN {
  printf "10 files, empty store and journal:       wall %7.1f ms  cpu %7.1f ms\n", ew/1000, ec/1000
  printf "10 files, 100,000 keys, 100,000 journal: wall %7.1f ms  cpu %7.1f ms\n", hw/1000, hc/1000
  printf "ratio (goal <= 1.2):                     wall %7.2f     cpu %7.2f   (median of %d)\n", hw/ew, hc/ec, n }'
