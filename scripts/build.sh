#!/usr/bin/env bash
# Configures a build folder (Ninja) and builds it incrementally on every call. The folder is configured
# again when the CMake options differ from those it was last configured with.
# Usage: scripts/build.sh BUILD_DIR [CMake options...] [-- targets...]   (no targets: everything)
# The number of compilers run at once is bounded by the cores and by the memory available (a sanitizer
# compile takes about 1.2 GB); QUORVANT_JOBS sets it outright.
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

stamp="$build/.quorvant-cmake-options"
wanted=$(printf '%s\n' "${options[@]}")
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja "${options[@]}"
  printf '%s' "$wanted" >"$stamp"
elif [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$wanted" ]; then
  echo "Build options changed: configuring $build again" >&2
  cmake -S . -B "$build" "${options[@]}"
  printf '%s' "$wanted" >"$stamp"
fi

jobs=${QUORVANT_JOBS:-}
if [ -z "$jobs" ]; then
  per_job_mb=800
  case " ${options[*]} " in *" -DQUORVANT_SANITIZE=ON "*) per_job_mb=1300 ;; esac
  available_kb=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo 2>/dev/null || echo 0)
  jobs=$(nproc)
  by_memory=$((available_kb / 1024 / per_job_mb))
  if [ "$available_kb" -gt 0 ] && [ "$by_memory" -lt "$jobs" ]; then jobs=$by_memory; fi
  [ "$jobs" -ge 1 ] || jobs=1
fi

if [ ${#targets[@]} -gt 0 ]; then
  cmake --build "$build" --parallel "$jobs" --target "${targets[@]}"
else
  cmake --build "$build" --parallel "$jobs"
fi
