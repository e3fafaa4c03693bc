#!/usr/bin/env bash
# The main job, end to end on this machine: builds tp_grpc_client and the
# stand-in server, makes a throwaway CA and a localhost certificate, starts
# the server on a free loopback port, puts the CA beside the built program as
# ca_chain.pem, and sends requests through the program: "test", "models", a
# text-to-image "generate", and a "generate" guided by the first picture as
# its reference image. Prints the JSON answers and the written images' paths.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/standin.sh

scripts/bootstrap.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build tp_grpc_client tempera_standin >/dev/null

work=$(mktemp -d)
trap 'kill "${STANDIN_PID:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
make_throwaway_pki "$work"
start_standin build "$work" --message "stand-in ready" \
  --file sd_xl_base_1.0_f16.ckpt --file flux_1_schnell_q5p.ckpt --file t5_xxl_encoder_q6p.ckpt \
  --file qwen_image_edit_2509_q6p.ckpt --file wan_v2.2_a14b_hne_i2v_q6p.ckpt --file juggernaut_xl_v9_f16.ckpt
cp "$work/ca.crt" build/frontend/ca_chain.pem

server="\"host\": \"127.0.0.1\", \"port\": $STANDIN_PORT"
ask() {
  echo "request:  $1"
  ANSWER=$(printf '%s\n' "$1" | build/frontend/tp_grpc_client) || true
  echo "response: $ANSWER"
}
written() {
  python3 -c 'import json,sys; print("image:    " + json.loads(sys.argv[1])["output_path"])' "$ANSWER"
}
ask "{\"op\": \"test\", $server}"
ask "{\"op\": \"models\", $server}"
ask "{\"op\": \"generate\", $server, \"prompt\": \"a lighthouse at dusk\", \"config\": {\"start_width\": 8, \"start_height\": 8, \"seed\": 42, \"steps\": 4}}"
written
# The first picture lies in the temporary directory, where a reference may.
reference=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["output_path"])' "$ANSWER")
ask "{\"op\": \"generate\", $server, \"prompt\": \"the same, in winter\", \"reference_image_path\": \"$reference\", \"output_path\": \"$PWD/build/demo/guided.png\", \"config\": {\"start_width\": 8, \"start_height\": 8, \"seed\": 7, \"strength\": 0.5}}"
written
