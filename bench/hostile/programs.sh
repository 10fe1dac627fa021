# Sourced by the scripts that time whole runs of the program on costly files: `programs` are the
# script's arguments or else the optimised build of bench/run.sh (built when missing); `work` is a
# scratch folder gone on exit, and the environment runs the program without a display.
programs=("$@")
if [ ${#programs[@]} -eq 0 ]; then
  [ -x build/bench/app/quorvant ] || scripts/build.sh build/bench -DCMAKE_BUILD_TYPE=Release -DQUORVANT_TESTS=OFF \
    -DQUORVANT_BENCH=ON -- quorvant
  programs=(build/bench/app/quorvant)
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work" HOME="$work"
