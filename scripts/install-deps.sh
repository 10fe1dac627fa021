#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Quorvant need (and any named as
# arguments), only those missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-svg-dev qt6-image-formats-plugins qt6-multimedia-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  libzip-dev zipcmp zipmerge ziptool nlohmann-json3-dev librlottie-dev
  libavcodec-dev libavformat-dev libavfilter-dev libavutil-dev libswscale-dev libswresample-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  ffmpeg zip unzip fonts-jetbrains-mono fonts-dejavu-core fonts-noto-color-emoji
  xvfb xauth xdotool imagemagick zsh python3 time
)
# Callers may ask for more (fuzz/run.sh: Clang and its runtime libraries).
packages+=("$@")

installed=$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null | awk '$2 == "installed" { print $1 }' || true)
missing=()
for p in "${packages[@]}"; do
  grep -qx "$p" <<<"$installed" || missing+=("$p")
done
# The MCP server runs on Node.js 18 or later (Debian 12 has 18). A machine may carry its own build, which
# Debian's npm would conflict with: that is kept when it is new enough.
node_major() { node --version 2>/dev/null | sed -n 's/^v\([0-9][0-9]*\).*/\1/p'; }
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1 || [ "$(node_major)" -lt 18 ] 2>/dev/null; then
  missing+=(nodejs npm)
fi

if ((${#missing[@]} > 0)); then
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
  fi
  echo "Installing missing packages: ${missing[*]}" >&2
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

major=$(node_major)
if [ -z "$major" ] || [ "$major" -lt 18 ]; then
  echo "The MCP server needs Node.js 18 or later; this machine has $(node --version 2>/dev/null || echo none)." >&2
  exit 1
fi

# Installs the npm packages of the folder $1 (relative to the repository), exactly as its lock file has
# them, again only when the lock file changed. $2 names them in the message.
npm_ci_if_changed() {
  local dir lock_sum stamp
  dir=$(cd "$repo_dir/$1" && pwd)
  lock_sum=$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)
  stamp="$dir/node_modules/.quorvant-lock-sha256"
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$lock_sum" ]; then
    echo "Installing $2 (npm ci)" >&2
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
    echo "$lock_sum" >"$stamp"
  fi
}
repo_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
npm_ci_if_changed resources/scripts "the MCP server script's packages"
# The DragonBones runtime that the export tests load exports into.
npm_ci_if_changed tests/export/dragonbones "the DragonBones export check's packages"
