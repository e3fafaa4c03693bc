#!/usr/bin/env bash
# The tensor path as a whole process against fpzip decompression alone, both
# sides alternated in one run, on two 1x1024x1024x3 fpzip tensor blobs:
#   synthetic  the photo-like pixels of make_codec_inputs.py
#   photo      the 12-megapixel JPEG input resized to 1024x1024
# and for each:
#   tensor  bench_tensor_png: the blob decoded, mapped to 8-bit RGB and
#           written as a PNG file (an existing file replaced)
#   fpzip   bench_fpzip_alone: the same blob's values decompressed, no more
# Prints the medians of the wall-clock time and of the CPU time (user and
# system, the decoding process included), both ratios (targets <= 1.15 each:
# the CPU time's holds on a loaded machine too, where no idle core hides the
# work beyond decompression) and the machine's load. Then the PNG's size on the
# photo, the synthetic input and a smooth picture (gradients) against the
# PNG libspng writes from the same pixels as the library once did (limits:
# at most 5 % larger on the photos, 50 % on the smooth picture).
# Usage: bench/tensor_png.sh [BUILD_DIR] [ROUNDS] [RUNS_PER_ROUND]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${2:-10}
runs=${3:-5}
inputs=${TP_CODEC_INPUTS:-$build/bench-inputs}

[ -f "$inputs/tensor_smooth_1024x1024.raw" ] || /usr/bin/python3 bench/make_codec_inputs.py "$inputs"
ninja -C "$build" bench_tensor_png bench_fpzip_alone >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for name in synthetic photo smooth; do
  raw=$inputs/tensor_${name}_1024x1024.raw
  [ "$name" = synthetic ] && raw=$inputs/tensor_1024x1024.raw
  "$build/bench/bench_fpzip_alone" --make "$raw" "$work/$name.blob"
done

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
# Short rounds whose order flips each time, so that both sides meet the same
# load on a shared machine.
for ((round = 0; round < rounds; round++)); do
  order=()
  for name in synthetic photo; do
    tensor="$build/bench/bench_tensor_png $work/$name.blob $work/$name.png"
    fpzip="$build/bench/bench_fpzip_alone $work/$name.blob"
    if ((round % 2 == 0)); then
      order+=(-n "$name tensor" "$tensor" -n "$name fpzip" "$fpzip")
    else
      order+=(-n "$name fpzip" "$fpzip" -n "$name tensor" "$tensor")
    fi
  done
  if ! hyperfine -N --warmup 1 --runs "$runs" --export-json "$work/round$round.json" "${order[@]}" \
      >"$work/hyperfine.log" 2>&1; then
    cat "$work/hyperfine.log"
    exit 1
  fi
done
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"

for name in synthetic photo smooth; do
  "$build/bench/bench_tensor_png" "$work/$name.blob" "$work/$name.png"
  "$build/bench/bench_tensor_png" --spng "$work/$name.blob" "$work/$name.spng.png"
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
for input in ("synthetic", "photo"):
    tensor, fpzip = f"{input} tensor", f"{input} fpzip"
    for name in (tensor, fpzip):
        print(f"{name:16s} median {median[name]:7.1f} ms over {len(times[name])} runs (CPU {cpu_median[name]:.1f} ms)")
    print(f"{input}: tensor / fpzip = {median[tensor] / median[fpzip]:.2f}  (target <= 1.15); CPU time "
          f"{cpu_median[tensor] / cpu_median[fpzip]:.2f}  (target <= 1.15)")
for input, limit in (("photo", 1.05), ("synthetic", 1.05), ("smooth", 1.50)):
    ours = os.path.getsize(os.path.join(work, f"{input}.png"))
    before = os.path.getsize(os.path.join(work, f"{input}.spng.png"))
    verdict = "within" if ours <= limit * before else "ABOVE"
    print(f"PNG {input:9s}: {ours} bytes, {ours / before:.3f} x libspng's {before} ({verdict} the limit {limit:.2f})")
PY
