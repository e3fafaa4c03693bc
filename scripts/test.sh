#!/usr/bin/env bash
# Builds everything and runs every test: the normal build, then the
# AddressSanitizer + UndefinedBehaviorSanitizer build. Installs what is missing
# first. Usage: scripts/test.sh [--fuzz-seconds N]  (N > 0 also builds the
# libFuzzer targets with clang and runs each for N seconds first).
set -euo pipefail
cd "$(dirname "$0")/.."

fuzz_seconds=0
if [ "${1:-}" = "--fuzz-seconds" ]; then fuzz_seconds="${2:?}"; fi

scripts/bootstrap.sh
jobs=$(nproc)

configure() {  # dir, extra cmake arguments...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

configure build
ninja -C build -j "$jobs"
configure build-asan -DTP_SANITIZE=ON -DTP_BENCH=OFF
ninja -C build-asan -j "$jobs"

if [ "$fuzz_seconds" -gt 0 ]; then
  CC=clang CXX=clang++ configure build-fuzz -DTP_FUZZ=ON -DTP_TESTS=OFF -DTP_BENCH=OFF -DTP_STATIC_DEPS=OFF
  ninja -C build-fuzz -j "$jobs"
  for fuzzer in build-fuzz/fuzz/fuzz_*; do
    [ -x "$fuzzer" ] || continue
    name=${fuzzer##*/fuzz_}
    corpus=$(mktemp -d)
    cp -r "fuzz/corpus/$name/." "$corpus/" 2>/dev/null || true
    echo "fuzz: $name for ${fuzz_seconds}s"
    "$fuzzer" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=0 \
      "$corpus" 2>&1 | tail -n 3
    rm -rf "$corpus"
  done
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
echo "== tests: normal build"
ctest --test-dir build --output-on-failure -j "$jobs"
echo "== tests: AddressSanitizer + UndefinedBehaviorSanitizer build"
ctest --test-dir build-asan --output-on-failure -j "$jobs"
