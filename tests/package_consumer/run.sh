#!/bin/sh
# Installs a build of the client library into a fresh prefix, then builds the
# video example against it twice, as a CMake project with find_package and
# with pkg-config, and runs each result: without arguments it must answer
# with its usage, and against a port where nothing listens with the gRPC
# failure.
#   run.sh BUILD_DIR SOURCE_DIR CXX
set -eu
build=$1 source=$2 cxx=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

check_runs() {  # program
  status=0
  "$1" >"$work/out" 2>"$work/err" || status=$?
  [ "$status" -eq 2 ] || { echo "$1 without arguments: status $status"; cat "$work/err"; exit 1; }
  status=0
  "$1" 127.0.0.1 1 "" "" p "$work/o.png" "$work/frames" >"$work/out" 2>"$work/err" || status=$?
  [ "$status" -eq 1 ] && grep -q UNAVAILABLE "$work/err" || {
    echo "$1 against a closed port: status $status"; cat "$work/out" "$work/err"; exit 1; }
}

cmake --install "$build" --prefix "$work/prefix" >/dev/null
# Nothing of the build tree may leak into the package.
if grep -rlI "$build" "$work/prefix" >/dev/null; then
  echo "installed files name the build tree:"; grep -rlI "$build" "$work/prefix"; exit 1
fi

cmake -S "$source/tests/package_consumer" -B "$work/cmake" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_PREFIX_PATH="$work/prefix" -DTEMPERA_EXAMPLES_DIR="$source/examples" >/dev/null
cmake --build "$work/cmake" -j 1 >/dev/null
check_runs "$work/cmake/video_clip"

pc_dir=$(dirname "$(find "$work/prefix" -name tempera-client.pc)")
flags=$(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs tempera-client)
# shellcheck disable=SC2086
"$cxx" -std=c++20 -o "$work/video_clip_pc" "$source/examples/video_clip.cc" $flags
check_runs "$work/video_clip_pc"
echo "package consumer: built and ran with CMake and with pkg-config"
