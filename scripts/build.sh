#!/usr/bin/env bash
# Configures a build folder once (Ninja) and builds it incrementally on every call.
# Usage: scripts/build.sh BUILD_DIR [CMake options...] [-- targets...]   (no targets: everything)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

build=$1
shift
options=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  options+=("$1")
  shift
done
[ $# -gt 0 ] && shift
targets=("$@")

if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja "${options[@]}"
fi
if [ ${#targets[@]} -gt 0 ]; then
  cmake --build "$build" --parallel "$(nproc)" --target "${targets[@]}"
else
  cmake --build "$build" --parallel "$(nproc)"
fi
