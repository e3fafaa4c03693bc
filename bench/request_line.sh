#!/usr/bin/env bash
# Reading a 10 MB request line through a pipe, against cat of the same bytes:
#   read_line  the program's line reading alone (bench_read_line)
#   program    the whole tp_grpc_client on that line (reading, then the JSON
#              reader on 10 MB, then an "Unknown op" answer)
#   cat        cat copying the same bytes from the pipe to /dev/null
# Prints the medians and the ratio read_line/cat (target < 3); program/cat is
# shown for scale.
# Usage: bench/request_line.sh [BUILD_DIR] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-30}

ninja -C "$build" tp_grpc_client bench_read_line >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work/line.json" <<'PY'
import sys
size = 10 * 1024 * 1024
head, tail = '{"op": "nope", "pad": "', '"}\n'
open(sys.argv[1], "w").write(head + "x" * (size - len(head) - len(tail)) + tail)
PY

hyperfine -i --warmup 3 --runs "$runs" --export-json "$work/times.json" \
  -n read_line "cat $work/line.json | $build/bench/bench_read_line" \
  -n program "cat $work/line.json | $build/frontend/tp_grpc_client >/dev/null" \
  -n cat "cat $work/line.json | cat >/dev/null" \
  >/dev/null

python3 - "$work/times.json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
median = {name: r["median"] * 1000 for name, r in results.items()}
for name, value in median.items():
    print(f"{name:10s} median {value:8.2f} ms")
print(f"read_line / cat = {median['read_line'] / median['cat']:.2f}  (target < 3)")
print(f"program / cat   = {median['program'] / median['cat']:.2f}  (the JSON reader included)")
PY
