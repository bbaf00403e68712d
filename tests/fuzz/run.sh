#!/bin/bash
# Runs every fuzz target of a fuzz build for a set time each.
#   tests/fuzz/run.sh <fuzz build folder> <seconds per target> [target...]
# Each target grows its own corpus in <build>/corpus/<name>, starting from
# the seeds of tests/fuzz/corpus/<name>; a finding is written to
# <build>/findings/<name>/ and makes the run fail. FUZZ_JOBS (default 1)
# parallel workers per target.
set -u
build=${1:?fuzz build folder}
seconds=${2:-600}
shift 2 || shift $#
here=$(cd "$(dirname "$0")" && pwd)
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    targets=(script xml ini delimited cmdline scriptrun ftpreply xslstep sftprelay exportnames importwalk
             importjournal timestamps setupini ruleitems keydata)
fi
jobs=${FUZZ_JOBS:-1}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen
# The harnesses write a scratch file per input: in memory, where the
# machine has it, they do not wait on the disk.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    export TMPDIR=/dev/shm
fi
status=0
for t in "${targets[@]}"; do
    exe="$build/fuzz/fuzz_$t"
    corpus="$build/corpus/$t"
    findings="$build/findings/$t"
    # Only what this run finds counts: findings of earlier runs are kept
    # aside (their inputs stay in the corpus, so they are tried again).
    if [ -n "$(ls -A "$findings" 2>/dev/null)" ]; then
        mkdir -p "$build/findings-earlier/$t"
        mv "$findings"/* "$build/findings-earlier/$t/" 2>/dev/null
    fi
    mkdir -p "$corpus" "$findings"
    log="$build/fuzz-$t.log"
    echo "== fuzz_$t for ${seconds}s ($jobs worker(s)); log $log"
    args=(-max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -max_len=65536
          -artifact_prefix="$findings/" -print_final_stats=1)
    if [ -f "$here/dict/$t.dict" ]; then
        args+=(-dict="$here/dict/$t.dict")
    fi
    if [ "$jobs" -gt 1 ]; then
        args+=(-fork="$jobs")
    fi
    seeds=("$here/corpus/$t")
    # As in CMakeLists.txt: the script target also starts from the
    # conformance scripts.
    if [ "$t" = script ] || [ "$t" = scriptrun ]; then
        seeds+=("$here/../fixtures/scripts")
    fi
    if [ "$t" = scriptrun ]; then
        seeds+=("$here/corpus/script")
    fi
    "$exe" "${args[@]}" "$corpus" "${seeds[@]}" >"$log" 2>&1
    rc=$?
    execs=$(grep -E 'stat::number_of_executed_units' "$log" | awk '{s+=$2} END {print s+0}')
    echo "   exit $rc, $execs executions, corpus $(ls "$corpus" | wc -l) inputs"
    if [ $rc -ne 0 ] || [ -n "$(ls -A "$findings")" ]; then
        echo "   FINDING: see $findings and $log"
        status=1
    fi
done
exit $status
