#!/usr/bin/env bash
# The tensor path as a whole process against fpzip decompression alone, both
# sides alternated in one run:
#   tensor  bench_tensor_png: a 1x1024x1024x3 fpzip tensor blob decoded,
#           mapped to 8-bit RGB and written as a PNG file
#   fpzip   bench_fpzip_alone: the same blob's values decompressed, no more
# Prints both medians of the wall-clock time (and of the CPU time, user and
# system with the decoding process, as a check on a loaded machine), their
# ratio (target <= 1.25) and the PNG's size.
# Usage: bench/tensor_png.sh [BUILD_DIR] [ROUNDS] [RUNS_PER_ROUND]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${2:-10}
runs=${3:-5}
inputs=${TP_CODEC_INPUTS:-$build/bench-inputs}

[ -f "$inputs/tensor_1024x1024.raw" ] || /usr/bin/python3 bench/make_codec_inputs.py "$inputs"
ninja -C "$build" bench_tensor_png bench_fpzip_alone >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/bench_fpzip_alone" --make "$inputs/tensor_1024x1024.raw" "$work/tensor.blob"
tensor="$build/bench/bench_tensor_png $work/tensor.blob $work/out.png"
fpzip="$build/bench/bench_fpzip_alone $work/tensor.blob"

# Short rounds whose order flips each time, so that both sides meet the same
# load on a shared machine.
for ((round = 0; round < rounds; round++)); do
  if ((round % 2 == 0)); then
    order=(-n tensor "$tensor" -n fpzip "$fpzip")
  else
    order=(-n fpzip "$fpzip" -n tensor "$tensor")
  fi
  if ! hyperfine -N --warmup 1 --runs "$runs" --export-json "$work/round$round.json" "${order[@]}" \
      >"$work/hyperfine.log" 2>&1; then
    cat "$work/hyperfine.log"
    exit 1
  fi
done

python3 - "$work" <<'PY'
import glob, json, os, statistics, sys
work = sys.argv[1]
times, cpu = {}, {}
for path in glob.glob(os.path.join(work, "round*.json")):
    for r in json.load(open(path))["results"]:
        times.setdefault(r["command"], []).extend(r["times"])
        cpu.setdefault(r["command"], []).append(r["user"] + r["system"])  # a mean per round
median = {name: statistics.median(t) * 1000 for name, t in times.items()}
cpu_median = {name: statistics.median(t) * 1000 for name, t in cpu.items()}
for name in ("tensor", "fpzip"):
    print(f"{name:6s} median {median[name]:7.1f} ms over {len(times[name])} runs (CPU {cpu_median[name]:.1f} ms)")
print(f"tensor / fpzip = {median['tensor'] / median['fpzip']:.2f}  (target <= 1.25; CPU time "
      f"{cpu_median['tensor'] / cpu_median['fpzip']:.2f})")
print(f"PNG: {os.path.getsize(os.path.join(work, 'out.png'))} bytes")
PY
