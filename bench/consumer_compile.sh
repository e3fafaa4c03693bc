#!/usr/bin/env bash
# What the client library's public header costs a consumer: the processor
# time (user and system, compiler and assembler together) of compiling at -O0
# a one-line file that includes tempera/tempera.h, against a one-line file
# that includes the whole standard library (<bits/stdc++.h>), alternated in
# one run. Also the floor: a file that includes only the standard headers
# that the public headers include, which no header of the library's own can
# go below. Prints the medians and the ratios (target: tempera.h at most
# 0.6 x <bits/stdc++.h>).
# Usage: bench/consumer_compile.sh [BUILD_DIR] [ROUNDS] [RUNS_PER_ROUND]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${2:-6}
runs=${3:-3}
cxx=${CXX:-c++}
[ -f "$build/client/include/tempera/version.h" ] || { echo "no $build/client/include/tempera/version.h: configure $build first"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo '#include <tempera/tempera.h>' >"$work/tempera.cc"
echo '#include <bits/stdc++.h>' >"$work/stdcpp.cc"
# The standard headers that the public headers name, as the floor's file.
sed -n 's/^#include <\([a-z_]*\)>$/#include <\1>/p' client/include/tempera/*.h | grep -v grpc | sort -u >"$work/floor.cc"

compile() {  # name
  echo "$cxx -std=c++20 -O0 -I client/include -I $build/client/include -c $work/$1.cc -o $work/$1.o"
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
# Short rounds whose order turns each time, so that all three meet the same
# load on a shared machine.
names=(tempera stdcpp floor)
for ((round = 0; round < rounds; round++)); do
  order=()
  for ((i = 0; i < 3; i++)); do
    name=${names[$(((round + i) % 3))]}
    order+=(-n "$name" "$(compile "$name")")
  done
  if ! hyperfine -N --warmup 1 --runs "$runs" --export-json "$work/round$round.json" "${order[@]}" \
      >"$work/hyperfine.log" 2>&1; then
    cat "$work/hyperfine.log"
    exit 1
  fi
done
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$work" <<'PY'
import glob, json, os, statistics, sys
cpu = {}
for path in glob.glob(os.path.join(sys.argv[1], "round*.json")):
    for r in json.load(open(path))["results"]:
        cpu.setdefault(r["command"], []).append(r["user"] + r["system"])  # a mean per round
median = {name: statistics.median(t) for name, t in cpu.items()}
labels = {"tempera": "#include <tempera/tempera.h>", "stdcpp": "#include <bits/stdc++.h>",
          "floor": "the standard headers of the public headers"}
for name in ("tempera", "stdcpp", "floor"):
    print(f"{labels[name]:45s} CPU median {median[name]:.2f} s over {len(cpu[name])} rounds")
print(f"tempera.h / bits/stdc++.h = {median['tempera'] / median['stdcpp']:.2f}  (target <= 0.6)")
print(f"floor     / bits/stdc++.h = {median['floor'] / median['stdcpp']:.2f}")
PY
