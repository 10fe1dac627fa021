#!/usr/bin/env bash
# Time and peak memory of the batch commands on files made to be costly (bench/hostile/make_files.py),
# for one or more builds of the program side by side: bench/hostile-files.sh [QUORVANT ...]
# (default: the optimised build of bench/run.sh). Each run is stopped after 300 s.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source bench/hostile/programs.sh
files=build/hostile-files
[ -f "$files/empty.qvp" ] || python3 bench/hostile/make_files.py "$files"

runs=(
  "info shared-asset.qvp" "render-scene shared-asset.qvp"
  "info huge-thumbnail.qvp" "render-scene huge-thumbnail.qvp"
  "info two-huge-assets.qvp"
  "render-scene many-large-images.qvp" "convert many-large-images.qvp"
  "convert 200k-keys.json" "convert 100k-bones.json" "convert 100k-members.json"
  "info empty.qvp" "info /dev/zero"
)
printf '%-40s %-32s %6s %9s %10s %12s\n' "command" "program" "exit" "seconds" "peak MB" "stdout bytes"
for run in "${runs[@]}"; do
  read -r command file <<<"$run"
  [[ $file == /* ]] || file="$files/$file"
  for program in "${programs[@]}"; do
    case $command in
      info) args=(info "$file") ;;
      render-scene) args=(render-scene "$file" -o "$work/out.png") ;;
      convert) args=(convert "$file" "$work/out.qvp") ;;
    esac
    set +e
    /usr/bin/time -f '%x %e %M' -o "$work/time" timeout 300 "$program" "${args[@]}" >"$work/out" 2>"$work/err"
    set -e
    read -r code seconds kb < <(tail -n 1 "$work/time") || true
    printf '%-40s %-32s %6s %9s %10s %12s\n' "$command $(basename "$file")" "$program" \
      "$code" "$seconds" "$((kb / 1024))" "$(stat -c %s "$work/out")"
  done
done
