#!/usr/bin/env bash
# Peak memory of one "generate" with a big reference image: a 4096x4096
# picture sent at start size 64x64 (a blob of 100663364 bytes, inside the
# 100 MiB send limit), against the stand-in server. Target: the program's
# peak RSS at most 1.5 x the blob + 32 MiB (the decoded picture, half the
# blob's size, and the blob meet while the picture is resampled; the request
# is sent without another copy of the blob). Then a start size whose blob
# passes the limit (66x65), which must fail cleanly with RESOURCE_EXHAUSTED
# before the picture is read (same limit).
# Usage: bench/generate_memory.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/standin.sh
build=${1:-build}

ninja -C "$build" tp_grpc_client tempera_standin >/dev/null
work=$(mktemp -d)
trap 'kill "${STANDIN_PID:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
make_throwaway_pki "$work"
start_standin "$build" "$work" --reply jpeg
mkdir "$work/bin" "$work/tmp"
cp "$build/frontend/tp_grpc_client" "$work/bin/"
cp "$work/ca.crt" "$work/bin/ca_chain.pem"
/usr/bin/python3 - "$work/tmp/reference.png" <<'PY'
import sys, numpy as np
from PIL import Image
rng = np.random.default_rng(7)
y, x = np.mgrid[0:4096, 0:4096]
base = np.stack([(x * 255 // 4095), (y * 255 // 4095), ((x + y) * 255 // 8190)], axis=-1).astype(np.uint8)
noise = rng.integers(0, 16, size=base.shape, dtype=np.uint8)
Image.fromarray(base + noise).save(sys.argv[1], compress_level=1)
PY

run() {  # width height
  local request="{\"op\":\"generate\",\"host\":\"127.0.0.1\",\"port\":$STANDIN_PORT,\"reference_image_path\":\"$work/tmp/reference.png\",\"output_path\":\"$work/out.jpg\",\"config\":{\"start_width\":$1,\"start_height\":$2,\"steps\":1}}"
  echo "$request" | TMPDIR="$work/tmp" /usr/bin/time -f "%M" -o "$work/rss" "$work/bin/tp_grpc_client" >"$work/out" || true
  echo "start size $1x$2: $(tail -n 1 "$work/out" | cut -c1-160)"
  if [ "$(wc -l <"$work/out")" -gt 1 ]; then echo "  first line: $(head -n 1 "$work/out" | cut -c1-160)"; fi
  local rss_kib blob
  rss_kib=$(tail -n 1 "$work/rss")
  blob=$((68 + $1 * 64 * $2 * 64 * 6))
  python3 -c "import sys; rss=int(sys.argv[1])*1024; blob=int(sys.argv[2]); limit=1.5*blob+32*2**20
verdict = 'within' if rss <= limit else 'ABOVE'
print(f'  peak RSS {rss/2**20:.1f} MiB, blob {blob/2**20:.1f} MiB, limit {limit/2**20:.1f} MiB ({verdict}), ratio to blob {rss/blob:.2f}')" "$rss_kib" "$blob"
}
run 64 64
run 66 65
