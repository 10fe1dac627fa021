#!/usr/bin/env bash
# Time and peak memory of the exports on files made to cost them (bench/hostile/make_export_files.py):
# one clip and every clip of 10,000, 40,000 and 100,000 clips (the time should grow linearly), and the
# runtime exports of 2,000 bones over 50,000 frames (refused in words, in little memory). For one or
# more builds of the program side by side: bench/export-limits.sh [QUORVANT ...] (default: the
# optimised build of bench/run.sh). Each run is stopped after 300 s.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source bench/hostile/programs.sh
files=build/export-files
[ -f "$files/2000-bones-50000-frames.json" ] || python3 bench/hostile/make_export_files.py "$files"

runs=()
for n in 10k 40k 100k; do
  runs+=("clips-$n.json lottie --clip" "clips-$n.json lottie" "clips-$n.json dragonbones --clip" "clips-$n.json dragonbones"
         "clips-$n.json png --all-clips" "clips-$n.json spritesheet --all-clips")
done
runs+=("2000-bones-50000-frames.json lottie" "2000-bones-50000-frames.json dragonbones")
printf '%-32s %-24s %-32s %6s %9s %10s\n' "file" "export" "program" "exit" "seconds" "peak MB"
for run in "${runs[@]}"; do
  read -r file kind option <<<"$run"
  args=(export "$kind" "$files/$file")
  case $kind in
    lottie) args+=(-o "$work/out.json") ;;
    dragonbones) args+=(-o "$work/out.zip") ;;
    *) args+=(-o "$work/out.zip" --size 64x64) ;;
  esac
  [ "$option" = "--clip" ] && args+=(--clip "clip 5")
  [ "$option" = "--all-clips" ] && args+=(--all-clips)
  for program in "${programs[@]}"; do
    set +e
    /usr/bin/time -f '%x %e %M' -o "$work/time" timeout 300 "$program" "${args[@]}" >/dev/null 2>"$work/err"
    set -e
    read -r code seconds kb < <(tail -n 1 "$work/time") || true
    printf '%-32s %-24s %-32s %6s %9s %10s\n' "$file" "$kind ${option:-}" "$program" "$code" "$seconds" "$((kb / 1024))"
    rm -rf "$work"/out.*
  done
done
