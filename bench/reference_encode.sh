#!/usr/bin/env bash
# The reference image path as a whole process against libjpeg-turbo's full
# decoding of the same file alone, both sides alternated in one run:
#   tensor  bench_reference_tensor: the 12-megapixel JPEG input read, decoded,
#           resampled to 512x1024, written into a half-precision tensor blob
#           and hashed (SHA-256), as a request with a reference image does
#   decode  bench_jpeg_decode: the same file read and decoded to RGB, no more
# Prints the medians of the wall-clock time (and of the CPU time), their
# ratio (target <= 1.5) and the machine's load; then the blob's agreement
# with Pillow's Lanczos resize of the same file (target: at most 3/255 per
# value).
# Usage: bench/reference_encode.sh [BUILD_DIR] [ROUNDS] [RUNS_PER_ROUND]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${2:-10}
runs=${3:-5}
inputs=${TP_CODEC_INPUTS:-$build/bench-inputs}
photo=$inputs/photo_4032x3024.jpg

[ -f "$photo" ] || /usr/bin/python3 bench/make_codec_inputs.py "$inputs"
ninja -C "$build" bench_reference_tensor bench_jpeg_decode >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tensor="$build/bench/bench_reference_tensor $photo 512 1024"
decode="$build/bench/bench_jpeg_decode $photo"

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
# Short rounds whose order flips each time, so that both sides meet the same
# load on a shared machine.
for ((round = 0; round < rounds; round++)); do
  if ((round % 2 == 0)); then
    order=(-n tensor "$tensor" -n decode "$decode")
  else
    order=(-n decode "$decode" -n tensor "$tensor")
  fi
  if ! hyperfine -N --warmup 1 --runs "$runs" --export-json "$work/round$round.json" "${order[@]}" \
      >"$work/hyperfine.log" 2>&1; then
    cat "$work/hyperfine.log"
    exit 1
  fi
done
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/bench/bench_reference_tensor" "$photo" 512 1024 "$work/blob"

env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE /usr/bin/python3 - "$work" "$photo" <<'PY'
import glob, json, os, statistics, sys
import numpy as np
from PIL import Image
work, photo = sys.argv[1], sys.argv[2]
times, cpu = {}, {}
for path in glob.glob(os.path.join(work, "round*.json")):
    for r in json.load(open(path))["results"]:
        times.setdefault(r["command"], []).extend(r["times"])
        cpu.setdefault(r["command"], []).append(r["user"] + r["system"])  # a mean per round
median = {name: statistics.median(t) * 1000 for name, t in times.items()}
cpu_median = {name: statistics.median(t) * 1000 for name, t in cpu.items()}
for name in ("tensor", "decode"):
    print(f"{name:6s} median {median[name]:7.1f} ms over {len(times[name])} runs (CPU {cpu_median[name]:.1f} ms)")
print(f"tensor / decode = {median['tensor'] / median['decode']:.2f}  (target <= 1.5; CPU time "
      f"{cpu_median['tensor'] / cpu_median['decode']:.2f})")
ours = np.fromfile(os.path.join(work, "blob"), dtype="<f2", offset=68).astype(np.float32).reshape(1024, 512, 3)
ours = (ours + 1.0) * 255.0 / 2.0
theirs = np.asarray(Image.open(photo).convert("RGB").resize((512, 1024), Image.LANCZOS)).astype(np.float32)
difference = np.abs(ours - theirs)
print(f"against Pillow: max {difference.max():.2f}/255, mean {difference.mean():.3f}/255 per value (target <= 3)")
PY
