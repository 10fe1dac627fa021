#!/usr/bin/env bash
# Installs what is missing, builds everything (AddressSanitizer + UndefinedBehaviorSanitizer) and runs
# every test through CTest. Safe to run again and again: only what changed is rebuilt.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

scripts/install-deps.sh

build=build/test
scripts/build.sh "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVANT_SANITIZE=ON -DQUORVANT_WERROR=ON -DQUORVANT_TESTS=ON -DQUORVANT_BENCH=ON

# Tests never touch the user's home folder, display or settings.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/runtime" "$scratch/config"
chmod 700 "$scratch/runtime"
export XDG_RUNTIME_DIR="$scratch/runtime" XDG_CONFIG_HOME="$scratch/config" HOME="$scratch"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}"

cd "$build"
# A test that hangs (a deadlock, say) fails after two minutes instead of stalling the run.
ctest --output-on-failure --parallel "$(nproc)" --timeout 120
