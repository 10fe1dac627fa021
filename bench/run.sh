#!/usr/bin/env bash
# Builds the benchmarks optimised and prints the median of five repetitions of each.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/install-deps.sh

build=build/bench
scripts/build.sh "$build" -DCMAKE_BUILD_TYPE=Release -DQUORVANT_TESTS=OFF -DQUORVANT_BENCH=ON \
  -- core_bench project_bench drawing_bench audio_bench export_bench bridge_bench mcp_bench quorvant

# The 12-bone rig that the export benchmarks render.
rig=$(bench/rig/make-rig.sh "$build")
export QUORVANT_BENCH_RIG=$rig

export QT_QPA_PLATFORM=offscreen
for program in core_bench project_bench drawing_bench audio_bench export_bench bridge_bench mcp_bench; do
  "$build/bench/$program" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true "$@"
done

bench/startup.sh
