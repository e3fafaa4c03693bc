#!/usr/bin/env bash
# Start-up cost of tp_grpc_client, in one hyperfine run, against its floors:
#   nope     the program on {"op":"nope"} (no network)
#   trivial  a C++ program that exits at once
#   test     the program's "test" against the stand-in server
#   echo     a minimal gRPC client making one Echo call over the same TLS
# Prints the medians and the ratios nope/trivial and test/echo.
# Usage: bench/startup.sh [BUILD_DIR] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/standin.sh
build=${1:-build}
runs=${2:-200}

ninja -C "$build" tp_grpc_client tempera_standin bench_with_stdin bench_trivial bench_minimal_echo_client >/dev/null

work=$(mktemp -d)
trap 'kill "${STANDIN_PID:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
make_throwaway_pki "$work"
start_standin "$build" "$work"
mkdir "$work/bin"
cp "$build/frontend/tp_grpc_client" "$work/bin/"
cp "$work/ca.crt" "$work/bin/ca_chain.pem"
echo '{"op":"nope"}' >"$work/nope.json"
echo "{\"op\":\"test\",\"host\":\"127.0.0.1\",\"port\":$STANDIN_PORT}" >"$work/test.json"

run="$build/bench/bench_with_stdin"
hyperfine -N -i --warmup 20 --runs "$runs" --export-json "$work/times.json" \
  -n nope "$run $work/nope.json $work/bin/tp_grpc_client" \
  -n trivial "$run $work/nope.json $build/bench/bench_trivial" \
  -n test "$run $work/test.json $work/bin/tp_grpc_client" \
  -n echo "$run $work/nope.json $build/bench/bench_minimal_echo_client 127.0.0.1:$STANDIN_PORT $work/ca.crt" \
  >/dev/null

python3 - "$work/times.json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
median = {name: r["median"] * 1000 for name, r in results.items()}
for name, value in median.items():
    print(f"{name:8s} median {value:7.2f} ms")
print(f"nope / trivial = {median['nope'] / median['trivial']:.2f}  (target <= 2.5)")
print(f"test / echo    = {median['test'] / median['echo']:.2f}  (target <= 1.15)")
PY
