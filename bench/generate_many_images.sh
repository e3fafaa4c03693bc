#!/usr/bin/env bash
# Peak memory of one "generate" whose stream brings many large images: the
# stand-in sends COUNT messages of one BYTES-byte image each (8 x 200 MiB by
# default) and the program saves only the first. Target: the program's peak
# RSS near one image plus one message (about 2 x BYTES + 64 MiB), however
# many images come.
# Usage: bench/generate_many_images.sh [BUILD_DIR [COUNT [BYTES]]]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/standin.sh
build=${1:-build}
count=${2:-8}
bytes=${3:-209715200}

ninja -C "$build" tp_grpc_client tempera_standin >/dev/null
work=$(mktemp -d)
trap 'kill "${STANDIN_PID:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
make_throwaway_pki "$work"
start_standin "$build" "$work" --bulk-images "$count:$bytes"
mkdir "$work/bin" "$work/tmp"
cp "$build/frontend/tp_grpc_client" "$work/bin/"
cp "$work/ca.crt" "$work/bin/ca_chain.pem"

request="{\"op\":\"generate\",\"host\":\"127.0.0.1\",\"port\":$STANDIN_PORT,\"output_path\":\"$work/out.png\"}"
echo "$request" | TMPDIR="$work/tmp" /usr/bin/time -f "%M" -o "$work/rss" "$work/bin/tp_grpc_client" >"$work/out"
echo "response: $(cut -c1-160 "$work/out")"
echo "saved: $(stat -c %s "$work/out.png") bytes"
python3 -c "import sys; rss=int(sys.argv[1])*1024; n=int(sys.argv[2]); b=int(sys.argv[3])
print(f'{n} images of {b/2**20:.0f} MiB: peak RSS {rss/2**20:.1f} MiB = {rss/b:.2f} x one image (all images: {n*b/2**20:.0f} MiB)')" \
  "$(tail -n 1 "$work/rss")" "$count" "$bytes"
