#!/usr/bin/env bash
# Exports killed outright (kill -9) at random moments, over an earlier export of another project: for
# each format, TRIALS exports (30 by default) of new.json into OUT, which holds old.json's export, each
# killed somewhere between its start and a little after its end (half of them near the end). After every kill OUT must hold the old
# export byte for byte or a complete new one, as real readers see it (unzip -t and the JSON entries
# parsed, ffprobe counting the frames and ffmpeg decoding every one, Python's json and rlottie loading
# the Lottie file; a folder's files each the old or the new export's, a DragonBones folder's three of
# one export). The temporaries a kill leaves must be gone after the next complete export.
# Columns: how many kills left the old export ("old kept"), a complete new one ("new whole"), a folder
# of files each the old or the new export's ("mixed", a PNG sequence part-way), anything else
# ("broken"); how many kills came while a temporary was on the disk ("mid-write"), the most temporaries
# one kill left, and how many were left after the next complete export ("after next").
# Usage: bench/kill-trial.sh [TRIALS [QUORVANT]]  (default: the optimised build in build/release)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
trials=${1:-30}
program=${2:-}
if [ -z "$program" ]; then
  scripts/build.sh build/release -DCMAKE_BUILD_TYPE=Release -DQUORVANT_TESTS=OFF -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -- quorvant >&2
  program=build/release/app/quorvant
fi
program=$(realpath "$program")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime"
mkdir -p "$work/projects/frames" "$work/projects/runtime"
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/runtime" HOME="$work"

# Two projects of one rig (24 bones in a chain, a picture on each), moving differently: 240 frames, and
# for the runtime exports (which take far less time a frame) 40,000.
python3 - "$work" <<'EOF'
import base64, json, struct, sys, zlib

def png(w, h, rgba):
    rows = b"".join(b"\0" + bytes(rgba) * w for _ in range(h))
    chunk = lambda kind, data: struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) + \
        chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")

def project(turn, colour, frames):
    image = "data:image/png;base64," + base64.b64encode(png(40, 16, colour)).decode()
    bones = [{"id": i, "name": f"b{i}", "parentId": i - 1 if i else None, "x": 30 if i else 0, "y": 0, "length": 30}
             for i in range(24)]
    slots = [{"id": i + 1, "name": f"s{i}", "boneId": i, "attachmentName": "p"} for i in range(24)]
    attachments = [{"slotId": i + 1, "name": "p", "imageData": image, "width": 40, "height": 16} for i in range(24)]
    keys = {str(i): {"0": {"x": 30 if i else 0, "y": 0, "rotation": 0, "easing": "easeInOut"},
                     str(frames // 2): {"x": 30 if i else 0, "y": 0, "rotation": turn * (i % 6 + 1)},
                     str(frames - 1): {"x": 30 if i else 0, "y": 0, "rotation": 0}} for i in range(24)}
    return {"bones": bones, "slots": slots, "attachments": attachments, "keyframes": keys, "duration": frames, "fps": 24}

for name, turn, colour in (("old", 15, (200, 40, 40, 255)), ("new", -20, (40, 160, 220, 255))):
    for folder, frames in (("frames", 240), ("runtime", 40000)):
        with open(f"{sys.argv[1]}/projects/{folder}/{name}.json", "w") as f:
            json.dump(project(turn, colour, frames), f)
EOF

# format | kind | OUT (relative to the trial folder) | options
formats=(
  "sprite-sheet-zip|spritesheet|out.zip|--size 1024x1024"
  "png-zip|png|out.zip|--size 1024x1024"
  "png-folder|png|out/|--size 1024x1024"
  "webm|video|out.webm|--size 1280x720"
  "mp4|video|out.mp4|--size 1280x720"
  "gif|video|out.gif|--size 640x360"
  "lottie|lottie|out.json|--size 1024x1024"
  "dragonbones-folder|dragonbones|out/|"
  "dragonbones-zip|dragonbones|out.zip|"
)

# Whether PATH is a complete export of the kind: "ok" or what is wrong with it.
check_complete() {
  local kind=$1 path=$2 frames=$3
  case $kind in
    spritesheet|png|dragonbones)
      unzip -tq "$path" >/dev/null 2>&1 || { echo "unzip -t fails"; return; }
      python3 - "$path" "$kind" <<'EOF'
import json, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
names = z.namelist()
for n in names:
    if n.endswith(".json"):
        json.loads(z.read(n))
need = {"spritesheet": "spritesheet-01.json", "png": "png-sequence.json", "dragonbones": "new_ske.json"}[sys.argv[2]]
print("ok" if need in names else "no " + need)
EOF
      ;;
    video)
      local counted
      counted=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$path" 2>/dev/null || true)
      [ "$counted" = "$frames" ] || { echo "ffprobe counts ${counted:-no} frames, not $frames"; return; }
      [ -z "$(ffmpeg -v error -xerror -i "$path" -f null - 2>&1)" ] || { echo "ffmpeg decoding fails"; return; }
      echo ok
      ;;
    lottie)
      python3 - "$path" "$frames" <<'EOF'
import ctypes, json, sys
text = open(sys.argv[1], "rb").read()
doc = json.loads(text)
if doc.get("op") != int(sys.argv[2]):
    print("op is", doc.get("op")); sys.exit()
rlottie = ctypes.CDLL("librlottie.so.0-1")
rlottie.lottie_animation_from_data.restype = ctypes.c_void_p
rlottie.lottie_animation_get_totalframe.argtypes = [ctypes.c_void_p]
animation = rlottie.lottie_animation_from_data(text, b"kill-trial", b"")
print("ok" if animation and rlottie.lottie_animation_get_totalframe(animation) == int(sys.argv[2]) else "rlottie refuses it")
EOF
      ;;
  esac
}

# A checksum per file of a file or folder export (names relative to it), sorted; hidden files left out.
sums() {
  if [ -d "$1" ]; then (cd "$1" && find . -type f ! -name '.*' -print0 | sort -z | xargs -0 -r sha256sum); else sha256sum <"$1"; fi
}
temporaries() { find "$1" -name '.*.tmp' | wc -l; }

printf '%-20s %6s %9s %9s %9s %6s %7s %10s %11s %11s\n' format trials "full (s)" "old kept" "new whole" mixed broken "mid-write" "most left" "after next"
for entry in "${formats[@]}"; do
  IFS='|' read -r format kind out options <<<"$entry"
  trial=$work/$format
  mkdir -p "$trial"
  # The DragonBones files and the Lottie animation are named after the project: both exports say "new".
  projects=$work/projects/frames frames=240
  case $kind in lottie|dragonbones) projects=$work/projects/runtime frames=40000 ;; esac
  cp "$projects/old.json" "$trial/new.json"
  # shellcheck disable=SC2086  # the options are words
  run() { "$program" export "$kind" "$1" -o "$trial/$out" $options >/dev/null 2>&1; }
  # The new export, complete, for reference: what a complete new file is, and how long one takes.
  run "$projects/new.json"
  start=$(date +%s.%N)
  run "$projects/new.json"
  full=$(echo "$(date +%s.%N) - $start" | bc)
  mv "$trial/$out" "$trial/reference"
  run "$trial/new.json"  # the old project's export, under the same names
  cp -r "$trial/$out" "$trial/old-copy"
  old=$(sums "$trial/$out")
  new=$(sums "$trial/reference")
  kept=0 whole=0 mixed=0 broken=0 mid_write=0 most_left=0 after_next=0
  for ((i = 1; i <= trials; i++)); do
    # Half the kills anywhere in the export, half near its end, where the files are written and renamed.
    if ((i % 2)); then
      delay=$(echo "scale=3; $full * 1.2 * $((RANDOM % 1000)) / 1000" | bc)
    else
      delay=$(echo "scale=3; $full * (0.85 + 0.2 * $((RANDOM % 1000)) / 1000)" | bc)
    fi
    # shellcheck disable=SC2086
    "$program" export "$kind" "$projects/new.json" -o "$trial/$out" $options >/dev/null 2>&1 &
    pid=$!
    sleep "$delay"
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    now=$(sums "$trial/$out" 2>/dev/null || echo missing)
    state=ok
    if [ "$now" = "$old" ]; then
      kept=$((kept + 1))
    elif [ -d "$trial/$out" ]; then
      # A folder: every file the old export's or the new one's, and a DragonBones folder's three of one.
      while read -r sum name; do
        grep -qxF "$sum  $name" <<<"$old" || grep -qxF "$sum  $name" <<<"$new" || state="$name is neither the old nor the new one"
      done <<<"$now"
      if [ "$state" = ok ] && [ "$now" = "$new" ]; then whole=$((whole + 1))
      elif [ "$state" = ok ] && [ "$kind" = dragonbones ]; then state="one export's files beside the other's"
      elif [ "$state" = ok ]; then mixed=$((mixed + 1)); fi
    else
      state=$(check_complete "$kind" "$trial/$out" "$frames")
      [ "$state" = ok ] && whole=$((whole + 1))
    fi
    [ "$state" = ok ] || { broken=$((broken + 1)); echo "  $format trial $i (killed after $delay s): $state" >&2; }
    left=$(temporaries "$trial")
    [ "$left" -gt "$most_left" ] && most_left=$left
    # The next export, complete, takes away what the kill left.
    if [ "$left" -gt 0 ]; then
      mid_write=$((mid_write + 1))
      run "$projects/new.json"
      after_next=$((after_next + $(temporaries "$trial")))
    fi
    # Back to the old export for the next trial.
    rm -rf "${trial:?}/$out"
    cp -r "$trial/old-copy" "$trial/$out"
  done
  printf '%-20s %6s %9.2f %9s %9s %6s %7s %10s %11s %11s\n' "$format" "$trials" "$full" "$kept" "$whole" "$mixed" "$broken" "$mid_write" \
    "$most_left" "$after_next"
done
