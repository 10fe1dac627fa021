#!/usr/bin/env bash
# Two checkouts' export and agent speed measured in one run, taking turns so that both see the same
# machine: the export, agent-command and bridge benchmarks (Google Benchmark, medians of ROUNDS runs)
# and an agent's calls through the running editor (bench/agents/agents.mjs), each checkout's build
# against its own sources. The table gives each benchmark's median in both and the ratio new / old.
# Usage: bench/side-by-side.sh OLD_TREE [NEW_TREE [ROUNDS]]   (NEW_TREE: this checkout; ROUNDS: 5)
# BENCH_FILTER limits the Google Benchmark runs (a --benchmark_filter regex); BENCH_CMAKE_OPTIONS adds
# CMake options to both builds (e.g. -DCMAKE_CXX_COMPILER_LAUNCHER=ccache).
set -euo pipefail
old=$(realpath "$1")
new=$(realpath "${2:-$(dirname "${BASH_SOURCE[0]}")/..}")
rounds=${3:-5}
filter=${BENCH_FILTER:-.}
programs=(export_bench mcp_bench bridge_bench)

"$new/scripts/install-deps.sh"
for tree in "$old" "$new"; do
  # shellcheck disable=SC2086
  (cd "$tree" && scripts/build.sh build/bench -DCMAKE_BUILD_TYPE=Release -DQUORVANT_TESTS=OFF -DQUORVANT_BENCH=ON \
    ${BENCH_CMAKE_OPTIONS:-} -- "${programs[@]}" quorvant >/dev/null)
  rig=$tree/build/bench/rig
  if [ ! -f "$rig/rig.json" ]; then
    python3 "$tree/bench/rig/make_parts.py" --out "$rig/assets" >/dev/null
    python3 "$tree/bench/rig/rig_to_project.py" "$rig/assets" "$rig/rig.json" >/dev/null
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime"
export QT_QPA_PLATFORM=offscreen HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"

for ((round = 1; round <= rounds; round++)); do
  for side in old new; do
    tree=${!side}
    export QUORVANT_BENCH_RIG=$tree/build/bench/rig/rig.json
    for program in "${programs[@]}"; do
      "$tree/build/bench/bench/$program" --benchmark_filter="$filter" --benchmark_format=json \
        >"$work/$side-$program-$round.json" 2>/dev/null
    done
    mkdir -p "$work/scratch-$side-$round"
    QUORVANT_BINARY="$tree/build/bench/app/quorvant" QUORVANT_BENCH_SCRATCH="$work/scratch-$side-$round" \
      node "$tree/bench/agents/agents.mjs" >"$work/$side-agents-$round.txt" 2>"$work/$side-agents-$round.err"
  done
  echo "round $round of $rounds done" >&2
done

python3 - "$work" <<'EOF'
import glob, json, os, re, statistics, sys
work = sys.argv[1]
def gather(side):
    times = {}
    for path in glob.glob(os.path.join(work, f"{side}-*_bench-*.json")):
        with open(path) as f:
            text = f.read()
        if not text.strip():  # no benchmark of that program matched BENCH_FILTER
            continue
        for b in json.loads(text)["benchmarks"]:
            if b.get("run_type") != "aggregate":
                times.setdefault(b["name"], []).append((b["real_time"], b["time_unit"]))
    for path in glob.glob(os.path.join(work, f"{side}-agents-*.txt")):
        text = open(path).read()
        for name, pattern in (("agents: write calls through the MCP server (calls/s)", r"MCP server ([\d.]+)/s"),
                              ("agents: write calls to the bridge (calls/s)", r"bridge ([\d.]+)/s"),
                              ("agents: 1,000-entry batch through the MCP server (ms)", r"batch: MCP server ([\d.]+) ms"),
                              ("agents: 1,000-entry batch to the bridge (ms)", r"batch: .*bridge ([\d.]+) ms")):
            m = re.search(pattern, text)
            if m:
                times.setdefault(name, []).append((float(m.group(1)), ""))
    return times
old, new = gather("old"), gather("new")
print(f"{'benchmark':64} {'old':>12} {'new':>12} {'new/old':>8}")
for name in sorted(set(old) | set(new)):
    a = statistics.median(t for t, _ in old[name]) if name in old else None
    b = statistics.median(t for t, _ in new[name]) if name in new else None
    unit = (old.get(name) or new.get(name))[0][1]
    ratio = f"{b / a:8.3f}" if a and b else f"{'':8}"
    show = lambda v: f"{v:10.1f}{unit:>2}" if v is not None else f"{'-':>12}"
    print(f"{name[:64]:64} {show(a)} {show(b)} {ratio}")
EOF
