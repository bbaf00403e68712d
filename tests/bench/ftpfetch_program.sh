#!/usr/bin/env bash
# FTP fetch of 300 small files by the whole program: `kvarnlink` running a
# rule with the FTP fetch step into the import area (start-up, settings,
# listing, downloads, the moves, the end), and a rule with the FTP fetch
# step and a folder send step (the files delivered into a folder), against
# a plain Python ftplib loop that lists, downloads and syncs each file, all
# from the tests' pyftpdlib server on loopback. Prints the median of RUNS
# runs each and the ratios.
# Usage: tests/bench/ftpfetch_program.sh [build-dir] [runs] [files]
set -euo pipefail
BUILD_DIR=${1:-build}
RUNS=${2:-5}
FILES=${3:-300}
BIN="$(cd "$BUILD_DIR/bin" && pwd)"
HERE="$(cd "$(dirname "$0")" && pwd)"
TMP=$(mktemp -d /tmp/kvarnlink-ftpbench-XXXXXX)
SERVER_PID=
cleanup() { [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null; rm -rf "$TMP"; }
trap cleanup EXIT

mkdir -p "$TMP/home/in" "$TMP/ftplib" "$TMP/cwd"
for i in $(seq -w 1 "$FILES"); do
  printf '<order nr="%s">%02000d</order>\n' "$i" 0 > "$TMP/home/in/order$i.xml"
done
/usr/bin/python3 "$HERE/../plugins/netftp/ftpserver.py" --home "$TMP/home" --user kvl --password bench \
  --log "$TMP/commands.log" > "$TMP/port" &
SERVER_PID=$!
for _ in $(seq 100); do [ -s "$TMP/port" ] && break; sleep 0.05; done
PORT=$(head -1 "$TMP/port")

export XDG_DATA_HOME="$TMP/xdg-data" XDG_CONFIG_HOME="$TMP/xdg-config" QT_QPA_PLATFORM=offscreen
WORK="$TMP/work"
mkdir -p "$WORK/data" "$WORK/rules/ftp/101"
printf 'ftp;Hämtar;1\r\nftpdir;Hämtar till mapp;0\r\n' > "$WORK/data/rules.txt"
printf 'ftp;101;Hämta;get;plugin_get_netftp;1\r\nftpdir;101;Hämta;get;plugin_get_netftp;1\r\nftpdir;102;Lämna;put;plugin_put_dir;2\r\n' \
  > "$WORK/data/ruleitems.txt"
printf '[plugin_get_netftp]\r\nFTP_SERVER_HOSTNAME=127.0.0.1\r\nFTP_SERVER_PORT=%s\r\nFTP_SERVER_USERNAME=kvl\r\nFTP_SERVER_PASSWORD=bench\r\nFTP_SERVER_USE_PASSIVE_MODE=1\r\nFTP_SERVER_RECV_FOLDER=in\r\n' \
  "$PORT" > "$WORK/rules/ftp/101/plugins.ini"
mkdir -p "$WORK/rules/ftpdir/101" "$WORK/rules/ftpdir/102"
cp "$WORK/rules/ftp/101/plugins.ini" "$WORK/rules/ftpdir/101/plugins.ini"
printf '[plugin_put_dir]\r\nDESTINATION_FOLDER=%s\r\n' "$TMP/out" > "$WORK/rules/ftpdir/102/plugins.ini"
printf 'begin\r\n  RunRule(%sftp%s);\r\nend.\r\n' "'" "'" > "$WORK/runrule.pas"
printf 'begin\r\n  RunRule(%sftpdir%s);\r\nend.\r\n' "'" "'" > "$WORK/runrule-dir.pas"

ns() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
# Runs a rule script by the program; prints its time in µs once every file
# is in the folder it delivers to.
timed_rule() {
  local t0 t1 got
  t0=$(ns)
  (cd "$TMP/cwd" && "$BIN/kvarnlink" /workfolder "$WORK" /runscript "$1" >/dev/null)
  t1=$(ns)
  got=$(ls "$2" | wc -l)
  [ "$got" = "$FILES" ] || { echo "the program delivered $got of $FILES files into $2" >&2; exit 1; }
  echo "$(( (t1 - t0) / 1000 ))"
}
ours=(); todir=(); theirs=()
for _ in $(seq "$RUNS"); do
  rm -rf "$WORK/import/obehandlade" "$TMP/ftplib"/*
  t=$(timed_rule "$WORK/runrule.pas" "$WORK/import/obehandlade")
  ours+=("$t")
  rm -rf "$TMP/out" "$WORK/export"
  t=$(timed_rule "$WORK/runrule-dir.pas" "$TMP/out")
  todir+=("$t")
  t0=$(ns)
  /usr/bin/python3 - "$PORT" "$TMP/ftplib" <<'PY'
import ftplib, os, sys
port, target = int(sys.argv[1]), sys.argv[2]
ftp = ftplib.FTP()
ftp.connect("127.0.0.1", port)
ftp.login("kvl", "bench")
ftp.cwd("in")
for name in ftp.nlst():
    with open(os.path.join(target, name), "wb") as f:
        ftp.retrbinary("RETR " + name, f.write)
        f.flush()
        os.fsync(f.fileno())
ftp.quit()
PY
  t1=$(ns)
  theirs+=("$(( (t1 - t0) / 1000 ))")
done
o=$(printf '%s\n' "${ours[@]}" | median)
d=$(printf '%s\n' "${todir[@]}" | median)
t=$(printf '%s\n' "${theirs[@]}" | median)
awk -v o="$o" -v d="$d" -v t="$t" -v n="$RUNS" -v f="$FILES" 'BEGIN {
  printf "FTP fetch of %d small files, median of %d runs\n", f, n
  printf "  kvarnlink into the import area  %8.1f ms\n", o / 1000
  printf "  kvarnlink into a folder send    %8.1f ms\n", d / 1000
  printf "  ftplib loop + fsync             %8.1f ms\n", t / 1000
  printf "  ratio import area / ftplib: %.2f\n", o / t
  printf "  ratio folder send / ftplib: %.2f\n", d / t }'
