#!/bin/sh
# Runs every point of the rule runs' kill sweep (all groups, all kinds, both
# receivers), one test process per kind and receiver, JOBS at once.
#   tools/rule-kill-sweep.sh [BUILD_DIR]     (default: build)
# KVL_KILL_SWEEP=<k> runs every k-th point instead; KVL_KILL_POINT narrows it
# as in the test. Each test's output is kept in BUILD_DIR/rulekill/<test>.log;
# the script prints one line per test and exits 1 when any failed.
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}
bin="$build/tests/test_plugins_netftp"
[ -x "$bin" ] || { echo "no $bin: build first" >&2; exit 1; }
out="$build/rulekill"
mkdir -p "$out"
export KVL_KILL_SWEEP="${KVL_KILL_SWEEP:-all}" QT_QPA_PLATFORM=offscreen
"$bin" --gtest_list_tests --gtest_filter='Kinds/RuleKill.EachDocument*' \
    | awk '/^[^ ]/ { suite = $1 } /^  / { print suite $1 }' \
    | xargs -P "${JOBS:-$(nproc)}" -I{} sh -c '
        log="$2/$(echo "$1" | tr / _).log"
        if "$0" --gtest_filter="$1" >"$log" 2>&1; then r=ok; else r=FAILED; fi
        echo "$r $1 ($log)"' "$bin" {} "$out" \
    | tee "$out/summary.txt"
! grep -q '^FAILED' "$out/summary.txt"
