#!/usr/bin/env bash
# Runs spread over a host list: 300 "generate" requests (protocol 2) over
# three stand-ins given as one "host" list, the second stand-in stopped for
# the middle hundred. Target: no failure, and each server that is up
# receives its share of each hundred (a third, or a half while one is down)
# within +-25 %. Each answer's "server" tells where the run went.
# Usage: bench/server_list.sh [BUILD_DIR [RUNS_PER_PHASE]]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/standin.sh
build=${1:-build}
per_phase=${2:-100}

ninja -C "$build" tp_grpc_client tempera_standin >/dev/null
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
make_throwaway_pki "$work"
ports=()
for i in 0 1 2; do
  mkdir "$work/s$i"
  cp "$work"/localhost.* "$work/s$i/"
  start_standin "$build" "$work/s$i" --port 0
  pids[$i]=$STANDIN_PID
  ports[$i]=$STANDIN_PORT
done
mkdir "$work/tmp"

hosts="\"127.0.0.1:${ports[0]}\", \"127.0.0.1:${ports[1]}\", \"127.0.0.1:${ports[2]}\""
run_phase() {
  local name=$1 failures=0
  : >"$work/servers"
  for _ in $(seq 1 "$per_phase"); do
    local answer
    answer=$(echo "{\"protocol\": 2, \"op\": \"generate\", \"host\": [$hosts], \"ca_file\": \"$work/ca.crt\", \"output_path\": \"$work/out.png\", \"config\": {\"start_width\": 1, \"start_height\": 1, \"steps\": 1}}" |
      TMPDIR="$work/tmp" "$build/frontend/tp_grpc_client" || true)
    if [[ $answer == '{"success": true'* ]]; then
      python3 -c 'import json,sys; print(json.loads(sys.argv[1])["server"])' "$answer" >>"$work/servers"
    else
      failures=$((failures + 1))
      echo "failure: $answer" >&2
    fi
  done
  echo "$name: $failures failures; $(sort "$work/servers" | uniq -c | awk '{printf "%s %s  ", $2, $1}')"
  python3 - "$work/servers" "$per_phase" "$failures" "${@:2}" <<'PY'
import collections, sys
counts = collections.Counter(open(sys.argv[1]).read().split())
runs, failures, live = int(sys.argv[2]), int(sys.argv[3]), sys.argv[4:]
share = runs / len(live)
bad = [s for s in live if abs(counts[s] - share) > 0.25 * share] + [s for s in counts if s not in live]
print(f"  share {share:.1f} each, within +-25 %: {'yes' if not bad and not failures else 'NO ' + str(bad)}")
PY
}

all=("127.0.0.1:${ports[0]}" "127.0.0.1:${ports[1]}" "127.0.0.1:${ports[2]}")
run_phase "runs 1-$per_phase, three up" "${all[@]}"
kill "${pids[1]}"
wait "${pids[1]}" 2>/dev/null || true
run_phase "next $per_phase, the second down" "${all[0]}" "${all[2]}"
start_standin "$build" "$work/s1" --port "${ports[1]}"
pids[1]=$STANDIN_PID
run_phase "last $per_phase, three up again" "${all[@]}"
