#!/usr/bin/env bash
# Side by side, in one run: image file -> NNC tensor blob -> SHA-256 with this
# codec (codec_bench) and with Pillow + numpy doing the same steps (open, RGB,
# LANCZOS resize, float32 mapping, float16, SHA-256). Prints the medians and
# the ratio for every input and target.
# Usage: bench/codec_vs_pillow.sh [build-dir] [repetitions]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
reps=${2:-7}
inputs=${TP_CODEC_INPUTS:-$build/bench-inputs}
export TP_CODEC_INPUTS=$inputs

[ -f "$inputs/photo_4032x3024.jpg" ] || /usr/bin/python3 bench/make_codec_inputs.py "$inputs"
ninja -C "$build" codec_bench >/dev/null

ours=$(mktemp)
trap 'rm -f "$ours"' EXIT
"$build/bench/codec_bench" --benchmark_filter='ImageToTensor|JpegDecode|ResampleHalfHash|TensorToPngFile|FpzipThenPng' \
  --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true --benchmark_format=json >"$ours"

# numpy is slowed by the OpenBLAS settings this machine may carry; drop them
# for the Pillow side only.
env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE /usr/bin/python3 - "$ours" "$inputs" "$reps" <<'PY'
import hashlib, json, statistics, sys, time
import numpy as np
from PIL import Image

ours_path, inputs, reps = sys.argv[1], sys.argv[2], int(sys.argv[3])
ours = {}
for b in json.load(open(ours_path))["benchmarks"]:
    if b.get("aggregate_name") == "median":
        ours[b["run_name"]] = b["real_time"]  # milliseconds

def pillow(path, size):
    image = Image.open(path)
    image = image.convert("RGB")
    image = image.resize(size, Image.LANCZOS)
    values = np.asarray(image).astype(np.float32)
    values = values * np.float32(2.0) / np.float32(255.0) - np.float32(1.0)
    blob = values.astype("<f2").tobytes()
    return hashlib.sha256(blob).digest()

def median_ms(fn, *args):
    times = []
    for _ in range(reps):
        start = time.perf_counter()
        fn(*args)
        times.append((time.perf_counter() - start) * 1000.0)
    return statistics.median(times)

cases = [("jpeg_4032x3024", "photo_4032x3024.jpg"), ("png_1024x1024", "photo_1024x1024.png"),
         ("rgba_512x512", "alpha_512x512.png")]
print(f"{'input / target':<30} {'this codec':>11} {'Pillow':>10} {'speed-up':>9}")
for name, file in cases:
    for w, h in ((512, 1024), (832, 448)):
        key = f"ImageToTensor/{name} / {w}x{h}"
        theirs = median_ms(pillow, f"{inputs}/{file}", (w, h))
        mine = ours.get(key)
        if mine is None:
            print(f"{name + ' / ' + str(w) + 'x' + str(h):<30} {'missing':>11}")
            continue
        print(f"{name + ' / ' + str(w) + 'x' + str(h):<30} {mine:>9.1f}ms {theirs:>8.1f}ms {theirs / mine:>8.2f}x")

decode = ours.get("JpegDecode")
print()
for w, h in ((512, 1024), (832, 448)):
    rest = ours.get(f"ResampleHalfHash/{w}x{h}")
    if decode and rest:
        print(f"resample + half + SHA-256 to {w}x{h}: {rest:.1f}ms = {rest / decode:.2f} of the JPEG decode ({decode:.1f}ms)")
full, alone = ours.get("TensorToPngFile"), ours.get("FpzipThenPng")
if full and alone:
    print(f"fpzip tensor -> PNG file: {full:.1f}ms = {full / alone:.2f}x fpzip decompression + PNG encoding alone ({alone:.1f}ms)")
PY
