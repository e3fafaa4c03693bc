#!/bin/sh
# The library's public header compiles without gRPC, protobuf or absl: a
# one-line consumer of tempera/tempera.h compiles, and none of the headers it
# reads comes from them (nor from the generated messages and stub, which only
# tempera/grpc_stub.h includes).
#   light_header.sh CXX INCLUDE_DIR GENERATED_INCLUDE_DIR
set -eu
cxx=$1 include=$2 generated=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo '#include <tempera/tempera.h>' >"$work/consumer.cc"
"$cxx" -std=c++20 -fsyntax-only -I "$include" -I "$generated" "$work/consumer.cc"
"$cxx" -std=c++20 -M -I "$include" -I "$generated" "$work/consumer.cc" | tr ' \\' '\n\n' | grep -v '^$' >"$work/headers"
if grep -E '/(grpc|grpcpp|google/protobuf|absl)/|imageService' "$work/headers"; then
  echo "tempera/tempera.h reads the headers above"
  exit 1
fi
echo "light_header: tempera/tempera.h reads $(grep -c . "$work/headers") files, none of gRPC, protobuf or absl"
