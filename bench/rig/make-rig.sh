#!/usr/bin/env bash
# Makes the 12-bone benchmark rig in BUILD/rig once (its part images and the project) and prints the
# project's path: rig=$(bench/rig/make-rig.sh BUILD)
set -euo pipefail
rig=$1/rig
if [ ! -f "$rig/rig.json" ]; then
  here=$(dirname "${BASH_SOURCE[0]}")
  python3 "$here/make_parts.py" --out "$rig/assets" >/dev/null
  python3 "$here/rig_to_project.py" "$rig/assets" "$rig/rig.json" >/dev/null
fi
echo "$rig/rig.json"
