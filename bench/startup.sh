#!/usr/bin/env bash
# Time from process start to a finished `quorvant --screenshot` of an empty editor (optimised build),
# median of ten runs.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/install-deps.sh
build=build/bench
scripts/build.sh "$build" -DCMAKE_BUILD_TYPE=Release -DQUORVANT_TESTS=OFF -DQUORVANT_BENCH=ON -- quorvant >/dev/null

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export XDG_RUNTIME_DIR="$scratch" XDG_CONFIG_HOME="$scratch"
times=()
for i in $(seq 1 10); do
  start=$(date +%s%N)
  "$build/app/quorvant" --screenshot "$scratch/shot.png" 2>/dev/null
  end=$(date +%s%N)
  times+=($(( (end - start) / 1000000 )))
done
sorted=$(printf '%s\n' "${times[@]}" | sort -n | tr '\n' ' ')
median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n '5,6p' | awk '{ s += $1 } END { printf "%.0f", s / NR }')
echo "startup to finished --screenshot (ms, 10 runs sorted): $sorted"
echo "median: ${median} ms"
