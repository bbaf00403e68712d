#!/usr/bin/env bash
# SFTP send of one 20 MB file over loopback: sftprelay (the send step's
# program) against OpenSSH's own client (`sftp -b`), both to an sshd of this
# script's own. Prints the median of RUNS runs each and their ratio. Each
# sftprelay run records its send in a ledger (two synced commits).
# Usage: tests/bench/sftp_send.sh [build-dir] [runs] [megabytes]
set -euo pipefail
BUILD_DIR=${1:-build}
RUNS=${2:-5}
MB=${3:-20}
BIN="$(cd "$BUILD_DIR/bin" && pwd)"
TMP=$(mktemp -d /tmp/kvarnlink-sftpbench-XXXXXX)
SSHD_PID=
cleanup() { [ -n "$SSHD_PID" ] && kill "$SSHD_PID" 2>/dev/null; rm -rf "$TMP"; }
trap cleanup EXIT

ssh-keygen -q -t ed25519 -N '' -f "$TMP/host"
ssh-keygen -q -t ed25519 -N '' -f "$TMP/client"
cp "$TMP/client.pub" "$TMP/authorized_keys"
FP=$(ssh-keygen -l -E sha256 -f "$TMP/host.pub" | awk '{print $2}')
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
USER_NAME=$(id -un)
[ "$(id -u)" = 0 ] && mkdir -p /run/sshd
cat > "$TMP/sshd_config" <<CONF
Port $PORT
ListenAddress 127.0.0.1
HostKey $TMP/host
PidFile $TMP/sshd.pid
AuthorizedKeysFile $TMP/authorized_keys
StrictModes no
UsePAM no
PermitRootLogin prohibit-password
PasswordAuthentication no
AllowUsers $USER_NAME
Subsystem sftp internal-sftp
LogLevel ERROR
CONF
/usr/sbin/sshd -D -e -f "$TMP/sshd_config" 2>"$TMP/sshd.log" &
SSHD_PID=$!
for _ in $(seq 100); do
  (exec 3<>/dev/tcp/127.0.0.1/"$PORT") 2>/dev/null && break
  sleep 0.05
done

mkdir -p "$TMP/remote" "$TMP/local"
head -c "$((MB * 1024 * 1024))" /dev/urandom > "$TMP/local/file.xml"
printf '[plugin_put_sftp]\nHOSTNAME=127.0.0.1\nPORT=%s\nUSERNAME=%s\nKEY_FILE=%s\nFOLDER=%s\nFINGER_PRINT=%s\n' \
  "$PORT" "$USER_NAME" "$TMP/client" "$TMP/remote" "$FP" > "$TMP/plugins.ini"
printf 'put %s %s/file.xml\n' "$TMP/local/file.xml" "$TMP/remote" > "$TMP/batch"

ns() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
relay=(); openssh=()
for i in $(seq "$RUNS"); do
  rm -f "$TMP/remote/file.xml"
  # Each run a send of its own step: recorded in the ledger as the plug-in has it.
  t0=$(ns)
  "$BIN/sftprelay" -a put -config "$TMP/plugins.ini" -filename "$TMP/local/file.xml" \
    -ledger "$TMP/intents.db" -scope "step:$i" >/dev/null
  t1=$(ns)
  relay+=("$(( (t1 - t0) / 1000 ))")
  rm -f "$TMP/remote/file.xml"
  t0=$(ns)
  sftp -q -b "$TMP/batch" -P "$PORT" -i "$TMP/client" -o StrictHostKeyChecking=no \
    -o UserKnownHostsFile=/dev/null -o BatchMode=yes "$USER_NAME@127.0.0.1" >/dev/null 2>&1
  t1=$(ns)
  openssh+=("$(( (t1 - t0) / 1000 ))")
done
cmp -s "$TMP/local/file.xml" "$TMP/remote/file.xml" || { echo "the file did not arrive whole" >&2; exit 1; }
r=$(printf '%s\n' "${relay[@]}" | median)
o=$(printf '%s\n' "${openssh[@]}" | median)
awk -v r="$r" -v o="$o" -v mb="$MB" -v n="$RUNS" 'BEGIN {
  printf "SFTP send of %d MB, median of %d runs\n", mb, n
  printf "  sftprelay   %8.1f ms  (%.1f MB/s)\n", r / 1000, mb / (r / 1e6)
  printf "  sftp -b     %8.1f ms  (%.1f MB/s)\n", o / 1000, mb / (o / 1e6)
  printf "  ratio sftprelay / sftp -b: %.2f\n", r / o }'
