#!/usr/bin/env bash
# Runs a sanitizer build of tp_grpc_client many times at once against the
# stand-in server and counts the runs that did not answer cleanly (a leak or
# other sanitizer report on standard error, or a failed "test").
#   scripts/sanitized_runs.sh [BUILD_DIR [RUNS [AT_ONCE]]]   (build-asan 300 16)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/standin.sh

build=${1:-build-asan} runs=${2:-300} at_once=${3:-16}
work=$(mktemp -d)
trap 'kill "${STANDIN_PID:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
make_throwaway_pki "$work"
start_standin "$build" "$work"
mkdir "$work/bin" "$work/runs"
ln "$build/frontend/tp_grpc_client" "$work/bin/" 2>/dev/null || cp "$build/frontend/tp_grpc_client" "$work/bin/"
cp "$work/ca.crt" "$work/bin/ca_chain.pem"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} WORK=$work
export REQUEST="{\"op\": \"test\", \"host\": \"127.0.0.1\", \"port\": $STANDIN_PORT}"
seq 1 "$runs" | xargs -P "$at_once" -I{} sh -c '
  status=0
  echo "$REQUEST" | "$WORK/bin/tp_grpc_client" >"$WORK/runs/{}.out" 2>"$WORK/runs/{}.err" || status=$?
  if [ "$status" -ne 0 ] || [ -s "$WORK/runs/{}.err" ]; then echo "$status" >"$WORK/runs/{}.bad"; fi'

bad=$(find "$work/runs" -name '*.bad' | wc -l)
leaks=$(grep -l 'LeakSanitizer' "$work"/runs/*.err 2>/dev/null | wc -l || true)
echo "sanitized runs: $runs, $at_once at a time: $bad not clean, $leaks with a leak report"
for f in $(find "$work/runs" -name '*.bad' | head -n 2); do
  run=${f%.bad}
  echo "-- run ${run##*/}: exit $(cat "$f")"; cat "$run.out"; head -n 40 "$run.err"
done
[ "$bad" -eq 0 ]
