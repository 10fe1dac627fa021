#!/usr/bin/env bash
# Builds the fuzz targets with Clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) in
# build/fuzz and runs each for SECONDS (60 by default), one after the other, on its seed corpus.
# New inputs gather in build/fuzz/corpus/<target>/ (the seeds in fuzz/corpus/ stay as they are);
# an input that crashes is saved as fuzz/crashes/<target>-crash-<hash>, which the normal test build
# then replays (ctest -R fuzz_replay) until the fault is fixed.
#
# Usage: fuzz/run.sh [SECONDS] [TARGET...]   targets: package legacy_json data_url hand_over http_request
# FUZZ_JOBS sets the build's parallelism (all cores by default).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD

seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(package legacy_json data_url hand_over http_request)
fi

# Clang and its runtime libraries (libFuzzer, the sanitizers) besides the usual packages.
scripts/install-deps.sh clang libclang-rt-14-dev

build=build/fuzz
if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUORVANT_FUZZ=ON -DQUORVANT_TESTS=OFF -DQUORVANT_BENCH=OFF
fi
programs=()
for t in "${targets[@]}"; do programs+=("fuzz_$t"); done
cmake --build "$build" --parallel "${FUZZ_JOBS:-$(nproc)}" --target "${programs[@]}"

# The fuzzers never touch the user's home folder, display or settings.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/runtime" "$scratch/config"
chmod 700 "$scratch/runtime"
export XDG_RUNTIME_DIR="$scratch/runtime" XDG_CONFIG_HOME="$scratch/config" HOME="$scratch"
export QT_QPA_PLATFORM=offscreen
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp:print_suppressions=0}"

mkdir -p fuzz/crashes
summary=()
failed=0
for t in "${targets[@]}"; do
  work=$build/corpus/$t
  log=$build/logs/$t.log
  mkdir -p "$work" "$(dirname "$log")"
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
    -artifact_prefix="$root/fuzz/crashes/$t-")
  case $t in
    # Room for the package mutator to grow the document inside the archive.
    package) options+=(-dict=fuzz/document.dict -max_len=65536) ;;
    legacy_json) options+=(-dict=fuzz/document.dict) ;;
    http_request) options+=(-dict=fuzz/http.dict) ;;
  esac
  echo "== $t: ${seconds}s (log: $log)" >&2
  status=0
  # New inputs go to the first folder, the working copy; the seeds are only read.
  "$build/fuzz/fuzz_$t" "${options[@]}" "$work" "fuzz/corpus/$t" >"$log" 2>&1 || status=$?

  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  stats=$(grep -E '^#[0-9]+.* cov: ' "$log" | tail -n 1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$stats")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$stats")
  if [ -z "$executions" ]; then
    executions=$(sed -n 's/^#\([0-9]*\).*/\1/p' <<<"$stats")
  fi
  if ((status == 0)); then
    result=ok
  else
    failed=1
    artifact=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -n 1)
    result="CRASHED (exit $status) ${artifact:-see $log}"
    # The report itself: the sanitizer's or the check's message and the stack.
    grep -E -A40 '==[0-9]+== ?ERROR|runtime error|check failed' "$log" | head -n 60 >&2 || true
  fi
  summary+=("$(printf '%-12s executions %-10s cov %-6s ft %-7s %s' "$t" "${executions:-?}" "${cov:-?}" "${ft:-?}" "$result")")
done

echo
printf '%s\n' "${summary[@]}"
exit "$failed"
