#!/usr/bin/env bash
# The video export beside the ffmpeg program encoding the very same frames at the export's settings:
# VP8 WebM, VP9 WebM with alpha and H.264 MP4 of the 12-bone rig (bench/rig) at 1080p. Prints the
# frames a second of each (the median of RUNS runs, ffmpeg and each program taking turns) and the
# export's share of ffmpeg's speed, on the CPUs given (taskset; every CPU by default):
#   bench/video-encoder.sh [--cpus LIST] [--runs N] [QUORVANT ...]
# The frames are drawn once for each kind, raw, by video_frames of the build in QUORVANT_BENCH_BUILD (the optimised
# build of bench/run.sh by default, built when missing), whose program is timed unless others are given.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

cpus=$(taskset -pc $$ | sed 's/.*: //')
runs=3
while [ $# -gt 0 ]; do
  case $1 in
    --cpus) cpus=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) break ;;
  esac
done
build=${QUORVANT_BENCH_BUILD:-build/bench}
if [ ! -x "$build/bench/video_frames" ] || [ ! -x "$build/app/quorvant" ]; then
  scripts/build.sh "$build" -DCMAKE_BUILD_TYPE=Release -DQUORVANT_TESTS=OFF -DQUORVANT_BENCH=ON -- quorvant video_frames >/dev/null
fi
programs=("$@")
[ ${#programs[@]} -gt 0 ] || programs=("$build/app/quorvant")

rig=$(bench/rig/make-rig.sh "$build")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work" HOME="$work"

read -r frames fps < <("$build/bench/video_frames" "$rig" "$work/frames.yuv")
# The export's bit rate for VP9 and H.264: about a tenth of a bit per pixel.
rate=$((1920 * 1080 * fps / 10))
count=$(taskset -c "$cpus" nproc)
drawers=$((count / 3 < 1 ? 1 : count / 3 > 6 ? 6 : count / 3))
vp8_threads=$((count - drawers < 1 ? 1 : count - drawers > 8 ? 8 : count - drawers))

# The export's encoder settings (export/VideoEncoder.cpp), as ffmpeg options; the threads are ffmpeg's own.
# (For VP8 ffmpeg also runs with the export's threads: a CPU each, less the drawing's, at most 8.)
encoding() {
  case $1 in
    webm) echo "-c:v libvpx -b:v 5000000 -minrate 5000000 -maxrate 5000000 -bufsize 5000000 -qmin 0 -qmax 63
                -deadline realtime -cpu-used -4 -undershoot-pct 0 -f webm" ;;
    clear.webm) echo "-c:v libvpx-vp9 -b:v $rate -deadline realtime -cpu-used 8 -row-mt 1 -auto-alt-ref 0
                      -metadata:s:v alpha_mode=1 -f webm" ;;
    mp4) echo "-c:v libx264 -preset veryfast -profile:v high -b:v $rate -g $((fps * 2)) -movflags +faststart -f mp4" ;;
  esac
}

# Seconds the command takes, on the CPUs.
seconds() {
  local start end
  start=$(date +%s%N)
  taskset -c "$cpus" "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; return 1; }
  end=$(date +%s%N)
  echo "$(( (end - start) / 1000000 ))"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
fps_of() { awk -v f="$frames" -v ms="$1" 'BEGIN { printf "%.1f", f * 1000 / ms }'; }

echo "$frames frames of 1920x1080 at $fps fps on CPUs $cpus ($count of them), median of $runs runs"
printf '%-11s %-44s %10s %10s %9s\n' "format" "encoder" "ms" "frames/s" "of ffmpeg"
for format in webm mp4 clear.webm; do
  raw=$work/frames.yuv pixels=yuv420p option=()
  if [ "$format" = clear.webm ]; then
    # With alpha, in place of the opaque frames (each takes from 370 to 620 MB).
    pixels=yuva420p option=(--transparent)
    "$build/bench/video_frames" "$rig" "$raw" --transparent >/dev/null
  fi
  read -ra settings <<<"$(encoding "$format" | tr '\n' ' ')"
  : >"$work/ffmpeg.ms"
  : >"$work/ffmpeg-threads.ms"
  for i in "${!programs[@]}"; do : >"$work/program$i.ms"; done
  for _ in $(seq "$runs"); do
    seconds ffmpeg -v error -y -f rawvideo -pix_fmt "$pixels" -s 1920x1080 -r "$fps" -i "$raw" "${settings[@]}" "$work/ffmpeg.out" >>"$work/ffmpeg.ms"
    if [ "$format" = webm ]; then
      seconds ffmpeg -v error -y -f rawvideo -pix_fmt "$pixels" -s 1920x1080 -r "$fps" -i "$raw" "${settings[@]}" \
        -threads "$vp8_threads" "$work/ffmpeg.out" >>"$work/ffmpeg-threads.ms"
    fi
    for i in "${!programs[@]}"; do
      seconds "${programs[$i]}" export video "$rig" -o "$work/out.$format" "${option[@]}" >>"$work/program$i.ms"
    done
  done
  reference=$(median <"$work/ffmpeg.ms")
  printf '%-11s %-44s %10s %10s %9s\n' "$format" "ffmpeg (same frames, same settings)" "$reference" "$(fps_of "$reference")" "1.00"
  if [ "$format" = webm ]; then
    ms=$(median <"$work/ffmpeg-threads.ms")
    printf '%-11s %-44s %10s %10s %9s\n' "$format" "ffmpeg -threads $vp8_threads (the export's)" "$ms" "$(fps_of "$ms")" \
      "$(awk -v a="$reference" -v b="$ms" 'BEGIN { printf "%.2f", a / b }')"
  fi
  for i in "${!programs[@]}"; do
    ms=$(median <"$work/program$i.ms")
    printf '%-11s %-44s %10s %10s %9s\n' "$format" "${programs[$i]}" "$ms" "$(fps_of "$ms")" \
      "$(awk -v a="$reference" -v b="$ms" 'BEGIN { printf "%.2f", a / b }')"
  done
done
