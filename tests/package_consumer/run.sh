#!/bin/sh
# Installs a build into a fresh prefix and uses the installed copy as another
# project would:
#   - the tree holds the program, the public headers and no internal header,
#     and names nothing of the build tree;
#   - the installed program answers --help and --version, and "test" against
#     the stand-in server with its trust file beside it;
#   - the video example and the README's example program (the code block of
#     README.md, as it stands) are built against it with find_package and
#     with pkg-config; each video build answers with its usage and, against a
#     closed port, with the gRPC failure; each README build lists the
#     stand-in's models and generates with a deadline and a progress callback.
#   run.sh BUILD_DIR SOURCE_DIR CXX VERSION
set -eu
build=$1 source=$2 cxx=$3 version=$4
work=$(mktemp -d)
STANDIN_PID= video_pc= tour_pc=
cleanup() {
  for pid in $video_pc $tour_pc; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  if [ -n "$STANDIN_PID" ]; then kill "$STANDIN_PID" 2>/dev/null || true; wait "$STANDIN_PID" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "$*"; exit 1; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
if grep -rlI "$build" "$prefix" >/dev/null; then
  echo "installed files name the build tree:"; grep -rlI "$build" "$prefix"; exit 1
fi

# The tree: the program, and of the sources' headers only the public ones.
[ -x "$prefix/bin/tp_grpc_client" ] || fail "no bin/tp_grpc_client in the installed tree"
for header in "$source"/client/internal/*/*.h "$source"/client/src/*.h; do
  name=$(basename "$header")
  found=$(find "$prefix" -name "$name")
  [ -z "$found" ] || fail "an internal header is installed: $found"
done
if grep -rl tempera_internal "$prefix/include" >/dev/null; then fail "an installed header names an internal one"; fi

# The installed program.
out=$("$prefix/bin/tp_grpc_client" --version </dev/null)
[ "$out" = "tp_grpc_client $version" ] || fail "installed tp_grpc_client --version: $out"
"$prefix/bin/tp_grpc_client" --help </dev/null >"$work/help"
grep -q "$prefix/bin/ca_chain.pem" "$work/help" || { echo "--help names no trust file beside it:"; cat "$work/help"; exit 1; }

# shellcheck source=../../scripts/lib/standin.sh
. "$source/scripts/lib/standin.sh"
mkdir "$work/pki"
make_throwaway_pki "$work/pki"
start_standin "$build" "$work/pki" --file sd_xl_base_1.0_f16.ckpt --file qwen_image_vae_f16.ckpt
cp "$work/pki/ca.crt" "$prefix/bin/ca_chain.pem"
out=$(echo "{\"op\": \"test\", \"port\": $STANDIN_PORT}" | "$prefix/bin/tp_grpc_client")
[ "$out" = '{"success": true}' ] || fail "installed tp_grpc_client against the stand-in: $out"

# The README's example program, as README.md shows it.
tour=$work/tempera_tour.cc
awk '/^<!-- tests\/package_consumer\/run.sh builds the next code block/ { found = 1; next }
     found && /^```cpp$/ { inside = 1; next }
     inside && /^```$/ { exit }
     inside { print }' "$source/README.md" >"$tour"
grep -q '^int main' "$tour" || fail "README.md holds no example program after its marker"

check_video() {  # program
  status=0
  "$1" >"$work/out" 2>"$work/err" || status=$?
  [ "$status" -eq 2 ] || { echo "$1 without arguments: status $status"; cat "$work/err"; exit 1; }
  status=0
  "$1" 127.0.0.1 1 "" "" p "$work/o.png" "$work/frames" >"$work/out" 2>"$work/err" || status=$?
  [ "$status" -eq 1 ] && grep -q UNAVAILABLE "$work/err" || {
    echo "$1 against a closed port: status $status"; cat "$work/out" "$work/err"; exit 1; }
}

check_tour() {  # program
  run_dir=$(mktemp -d "$work/run.XXXXXX")
  cp "$1" "$run_dir/tempera_tour"
  cp "$work/pki/ca.crt" "$run_dir/ca_chain.pem"
  status=0
  (cd "$run_dir" && ./tempera_tour 127.0.0.1 "$STANDIN_PORT") >"$work/out" 2>"$work/err" || status=$?
  ok=true
  [ "$status" -eq 0 ] || ok=false
  grep -qx "Tempera client library $version" "$work/out" || ok=false
  grep -qx "model: sd_xl_base_1.0_f16.ckpt" "$work/out" || ok=false
  if grep -q "model: qwen" "$work/out"; then ok=false; fi
  grep -qx "sampling 1" "$work/out" || ok=false
  [ "$(head -c 4 "$run_dir/lighthouse.png" 2>/dev/null | tail -c 3)" = PNG ] || ok=false
  $ok || { echo "$1 against the stand-in: status $status"; cat "$work/out" "$work/err"; exit 1; }
}

# The four builds run side by side: the two through pkg-config in the
# background while CMake configures and builds the other two.
pc_dir=$(dirname "$(find "$prefix" -name tempera-client.pc)")
flags=$(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs tempera-client)
# shellcheck disable=SC2086
"$cxx" -std=c++20 -Wall -Wextra -Werror -o "$work/video_clip_pc" "$source/examples/video_clip.cc" $flags &
video_pc=$!
# shellcheck disable=SC2086
"$cxx" -std=c++20 -Wall -Wextra -Werror -o "$work/tempera_tour_pc" "$tour" $flags &
tour_pc=$!
cmake -S "$source/tests/package_consumer" -B "$work/cmake" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_PREFIX_PATH="$prefix" -DTEMPERA_EXAMPLES_DIR="$source/examples" \
  -DTEMPERA_TOUR_SOURCE="$tour" >/dev/null
cmake --build "$work/cmake" -j 2 >/dev/null
# Each pid is forgotten once waited for, so that cleanup kills no other process.
rc=0; wait "$video_pc" || rc=$?; video_pc=
[ "$rc" -eq 0 ] || fail "the video example does not build with pkg-config"
rc=0; wait "$tour_pc" || rc=$?; tour_pc=
[ "$rc" -eq 0 ] || fail "the README's example does not build with pkg-config"
check_video "$work/cmake/video_clip"
check_tour "$work/cmake/tempera_tour"
check_video "$work/video_clip_pc"
check_tour "$work/tempera_tour_pc"
echo "package consumer: installed tree checked; built and ran with CMake and with pkg-config"
