#!/usr/bin/env bash
# An agent's speed through the running editor (optimised build): write tool calls per second through
# the MCP server beside the same commands straight to the bridge, a 1,000-entry batch, and 1,000
# write-then-read pairs checked for stale answers. See bench/agents/agents.mjs.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/install-deps.sh
build=build/bench
scripts/build.sh "$build" -DCMAKE_BUILD_TYPE=Release -DQUORVANT_TESTS=OFF -DQUORVANT_BENCH=ON -- quorvant >/dev/null

rig=$build/rig
if [ ! -f "$rig/rig.json" ]; then
  python3 bench/rig/make_parts.py --out "$rig/assets" >/dev/null
  python3 bench/rig/rig_to_project.py "$rig/assets" "$rig/rig.json" >/dev/null
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
QUORVANT_BINARY="$PWD/$build/app/quorvant" QUORVANT_BENCH_RIG="$PWD/$rig/rig.json" QUORVANT_BENCH_SCRATCH="$scratch" \
  node bench/agents/agents.mjs
