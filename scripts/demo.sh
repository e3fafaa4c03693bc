#!/usr/bin/env bash
# The main job, end to end on this machine: builds tp_grpc_client and the
# stand-in server, makes a throwaway CA and a localhost certificate, starts
# the server on a free loopback port, puts the CA beside the built program as
# ca_chain.pem, and sends a "test" and a "models" request through the program.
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

ask() {
  echo "request:  $1"
  printf '%s\n' "$1" | build/frontend/tp_grpc_client | sed 's/^/response: /' || true
}
ask "{\"op\": \"test\", \"host\": \"127.0.0.1\", \"port\": $STANDIN_PORT}"
ask "{\"op\": \"models\", \"host\": \"127.0.0.1\", \"port\": $STANDIN_PORT}"
