#!/usr/bin/env bash
# Installs what is missing, builds the editor (optimised) and starts it, opening PROJECT if given.
# Without a display the editor starts headless and says so: no window, the agent bridge listening on
# 127.0.0.1 until SIGINT or SIGTERM.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

scripts/install-deps.sh

build=build/release
scripts/build.sh "$build" -DCMAKE_BUILD_TYPE=Release -DQUORVANT_TESTS=OFF -DQUORVANT_BENCH=OFF -- quorvant

exec "$build/app/quorvant" "$@"
