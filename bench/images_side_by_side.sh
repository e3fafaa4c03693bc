#!/usr/bin/env bash
# What two cores give for the work of bench_images_as_they_land when nothing
# is shared: its four tensor blobs, each decoded and written as a PNG file by
# a process of its own (bench_tensor_png), one after another against two at
# a time (two lanes of two). The ratio of the medians is the best that any
# schedule of that work reaches on this machine; the benchmark's target
# (0.6) is measured against the same one-after-another time. The processor
# time of both sides (user and system, every process) and their ratio are
# printed beside: near 1, the two lanes cost no extra work.
# Usage: bench/images_side_by_side.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${2:-10}

ninja -C "$build" bench_images_as_they_land bench_tensor_png >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/bench_images_as_they_land" --blobs "$work"

decode() { "$build/bench/bench_tensor_png" "$work/$1.blob" "$work/$1.png"; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }
one_after_another() { for i in 0 1 2 3; do decode "$i"; done; }
side_by_side() {
  (decode 0 && decode 2) &
  (decode 1 && decode 3)
  wait
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
alone=() paired=()
alone_cpu=() paired_cpu=()
# bash's time: the user and system seconds of the processes waited for.
TIMEFORMAT='%U %S'
for ((round = 0; round < rounds; round++)); do
  # The order flips each round, so that both sides meet the same load.
  order=(alone paired)
  ((round % 2)) && order=(paired alone)
  for side in "${order[@]}"; do
    start=$(now_ms)
    if [ "$side" = alone ]; then
      { time one_after_another; } 2>"$work/cpu"
    else
      { time side_by_side; } 2>"$work/cpu"
    fi
    elapsed=$(($(now_ms) - start))
    cpu=$(tail -n 1 "$work/cpu" | awk '{ printf "%d", ($1 + $2) * 1000 }')
    if [ "$side" = alone ]; then
      alone+=("$elapsed") alone_cpu+=("$cpu")
    else
      paired+=("$elapsed") paired_cpu+=("$cpu")
    fi
  done
done
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "${alone[*]}" "${paired[*]}" "${alone_cpu[*]}" "${paired_cpu[*]}" <<'PY'
import statistics, sys
alone, paired, alone_cpu, paired_cpu = (statistics.median(int(x) for x in arg.split()) for arg in sys.argv[1:5])
print(f"one after another  median {alone:.0f} ms ({alone_cpu:.0f} ms of processor time)")
print(f"two at a time      median {paired:.0f} ms ({paired_cpu:.0f} ms of processor time)")
print(f"two at a time / one after another = {paired / alone:.2f}  (processor time {paired_cpu / alone_cpu:.2f})")
PY
