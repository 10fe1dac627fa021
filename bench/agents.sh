#!/usr/bin/env bash
# An agent's speed through the running editor (optimised build): write tool calls per second through
# the MCP server beside the same commands straight to the bridge, a 1,000-entry batch, and 1,000
# write-then-read pairs checked for stale answers. See bench/agents/agents.mjs.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/install-deps.sh
build=build/bench
scripts/build.sh "$build" -DCMAKE_BUILD_TYPE=Release -DQUORVANT_TESTS=OFF -DQUORVANT_BENCH=ON -- quorvant >/dev/null

rig=$(bench/rig/make-rig.sh "$build")

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
QUORVANT_BINARY="$PWD/$build/app/quorvant" QUORVANT_BENCH_RIG="$PWD/$rig" QUORVANT_BENCH_SCRATCH="$scratch" \
  node bench/agents/agents.mjs
