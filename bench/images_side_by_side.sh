#!/usr/bin/env bash
# What two cores give for the work of bench_images_as_they_land when nothing
# is shared: its four tensor blobs, each decoded and written as a PNG file by
# a process of its own (bench_tensor_png), one after another against two at
# a time (two lanes of two). The ratio of the medians is the best that any
# schedule of that work reaches on this machine; the benchmark's target
# (0.6) is measured against the same one-after-another time.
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
for ((round = 0; round < rounds; round++)); do
  # The order flips each round, so that both sides meet the same load.
  order=(alone paired)
  ((round % 2)) && order=(paired alone)
  for side in "${order[@]}"; do
    start=$(now_ms)
    if [ "$side" = alone ]; then one_after_another; else side_by_side; fi
    elapsed=$(($(now_ms) - start))
    if [ "$side" = alone ]; then alone+=("$elapsed"); else paired+=("$elapsed"); fi
  done
done
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "${alone[*]}" "${paired[*]}" <<'PY'
import statistics, sys
alone = statistics.median(int(x) for x in sys.argv[1].split())
paired = statistics.median(int(x) for x in sys.argv[2].split())
print(f"one after another  median {alone:.0f} ms")
print(f"two at a time      median {paired:.0f} ms")
print(f"two at a time / one after another = {paired / alone:.2f}")
PY
