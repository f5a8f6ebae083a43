#!/bin/sh
# Runs one fuzz target for a bounded time, as a test: fails when the target
# finds a fault (a crash, a sanitizer report, a model mismatch) or hangs for
# 10 s on one input. The reproducer is kept in FINDINGS.
# usage: run_target.sh PROGRAM NAME SEEDS WORK   (KAVO_FUZZ_SECONDS, default 10)
#   SEEDS  the seed corpus, only read
#   WORK   the build's fuzz folder: corpus/NAME keeps new inputs that reach
#          new code, findings/ the reproducers
set -u
program=$1 name=$2 seeds=$3 work=$4
seconds=${KAVO_FUZZ_SECONDS:-10}
corpus="$work/corpus/$name"
findings="$work/findings"
mkdir -p "$corpus" "$findings"
echo "fuzz $name: ${seconds}s"
"$program" -max_total_time="$seconds" -timeout=10 -max_len=8192 -print_final_stats=1 \
  -artifact_prefix="$findings/$name-" "$corpus" "$seeds" 2>&1
status=$?
[ $status -eq 0 ] || echo "fuzz $name: FINDING (exit $status; reproducer in $findings/)"
exit $status
