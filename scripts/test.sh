#!/usr/bin/env bash
# Builds everything and runs every test: the normal build, then the
# AddressSanitizer + UndefinedBehaviorSanitizer build. Installs what is missing
# first. Usage: scripts/test.sh [--fuzz-seconds N]  (N > 0 also builds the
# libFuzzer targets with clang and runs each for N seconds first).
#
# Everything runs with TMPDIR set to a fresh directory, which must be empty
# again at the end: a test that leaves something behind fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

fuzz_seconds=0
if [ "${1:-}" = "--fuzz-seconds" ]; then fuzz_seconds="${2:?}"; fi

scripts/bootstrap.sh
jobs=$(nproc)
start=$SECONDS

configure() {  # dir, extra cmake arguments...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

configure build
ninja -C build -j "$jobs"
# The sanitizer build is also the build without unity batches: every file
# compiled alone, so that one that leans on what a neighbour in its batch
# includes or declares fails there.
configure build-asan -DTP_SANITIZE=ON -DTP_BENCH=OFF -DTP_UNITY=OFF
ninja -C build-asan -j "$jobs"

test_tmp=$(mktemp -d "${TMPDIR:-/tmp}/tp-suite-XXXXXX")
trap 'rm -rf "$test_tmp"' EXIT
export TMPDIR=$test_tmp

if [ "$fuzz_seconds" -gt 0 ]; then
  CC=clang CXX=clang++ configure build-fuzz -DTP_FUZZ=ON -DTP_TESTS=OFF -DTP_BENCH=OFF -DTP_STATIC_DEPS=OFF
  ninja -C build-fuzz -j "$jobs"
  # Each fuzzer's whole log stays in build-fuzz/logs, its findings in
  # build-fuzz/findings/<name>; a fuzzer that fails has its log printed.
  mkdir -p build-fuzz/logs
  for fuzzer in build-fuzz/fuzz/fuzz_*; do
    [ -x "$fuzzer" ] || continue
    name=${fuzzer##*/fuzz_}
    corpus=$(mktemp -d)
    findings=build-fuzz/findings/$name
    mkdir -p "$findings"
    cp -r "fuzz/corpus/$name/." "$corpus/" 2>/dev/null || true
    echo "fuzz: $name for ${fuzz_seconds}s"
    log=build-fuzz/logs/$name.log
    if ! "$fuzzer" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
        -artifact_prefix="$findings/" "$corpus" >"$log" 2>&1; then
      cat "$log"
      echo "fuzz: $name failed; findings in $findings"
      exit 1
    fi
    grep -E '^stat::number_of_executed_units|^Done ' "$log" || tail -n 2 "$log"
    rm -rf "$corpus"
  done
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Many cases wait on sockets, child processes and gRPC's shutdown more than
# they compute: twice as many run at once as there are cores.
test_jobs=$((2 * jobs))
status=0
echo "== tests: normal build"
ctest --test-dir build --output-on-failure -j "$test_jobs" || status=1
echo "== tests: AddressSanitizer + UndefinedBehaviorSanitizer build"
ctest --test-dir build-asan --output-on-failure -j "$test_jobs" || status=1

left=$(find "$test_tmp" -mindepth 1 -maxdepth 2 | head -n 20)
if [ -n "$left" ]; then
  echo "tests left files behind in their temporary directory:"
  echo "$left"
  status=1
fi
echo "scripts/test.sh: $((SECONDS - start)) s"
exit "$status"
