# Shell helpers for running the stand-in server (sourced, not executed).
#
#   make_throwaway_pki DIR        ca.crt, and localhost.crt/.key signed by it
#   start_standin BUILD DIR ARGS  starts tempera_standin on a free loopback
#                                 port; sets STANDIN_PID and STANDIN_PORT

make_throwaway_pki() {
  local dir=$1
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
    -subj /CN=throwaway-ca -addext basicConstraints=critical,CA:TRUE \
    -keyout "$dir/ca.key" -out "$dir/ca.crt" 2>/dev/null
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=localhost \
    -keyout "$dir/localhost.key" -out "$dir/localhost.csr" 2>/dev/null
  printf 'subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n' >"$dir/localhost.ext"
  openssl x509 -req -in "$dir/localhost.csr" -CA "$dir/ca.crt" -CAkey "$dir/ca.key" -CAcreateserial \
    -days 1 -extfile "$dir/localhost.ext" -out "$dir/localhost.crt" 2>/dev/null
}

start_standin() {
  local build=$1 dir=$2
  shift 2
  "$build/server/tempera_standin" --cert "$dir/localhost.crt" --key "$dir/localhost.key" "$@" \
    >"$dir/standin.out" 2>"$dir/standin.err" &
  STANDIN_PID=$!
  local line=""
  for _ in $(seq 1 200); do
    line=$(head -n 1 "$dir/standin.out" 2>/dev/null || true)
    [ -n "$line" ] && break
    sleep 0.05
  done
  STANDIN_PORT=${line##*:}
  if [ -z "$line" ]; then
    echo "tempera_standin did not start: $(cat "$dir/standin.err")" >&2
    return 1
  fi
}
