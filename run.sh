#!/usr/bin/env bash
# Installs what is missing, builds the editor (optimised) and starts it, opening PROJECT if given.
# Without a display the editor starts headless and says so: no window, the agent bridge and the MCP
# server for AI clients listening on 127.0.0.1 until SIGINT or SIGTERM, which stop both.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

scripts/install-deps.sh

build=build/release
scripts/build.sh "$build" -DCMAKE_BUILD_TYPE=Release -DQUORVANT_TESTS=OFF -DQUORVANT_BENCH=OFF -- quorvant

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec "$build/app/quorvant" --headless --mcp "$@"
fi
exec "$build/app/quorvant" "$@"
