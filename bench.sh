#!/usr/bin/env bash
# Builds a release into build-bench, runs the benchmarks that carry the game's speed
# targets (medians of 5 repetitions) and prints them as one table. Takes about 2½
# minutes on the development machine. Arguments go to the benchmark program, e.g.
#   ./bench.sh --benchmark_repetitions=3
# Pinning to one core (taskset -c N ./bench.sh) steadies the figures on a busy machine.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/scripts/install-packages" $(grep -hv '^#' "$here/scripts/packages.txt") libbenchmark-dev python3
build="$here/build-bench"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKV_TESTS=OFF -DKV_BENCH=ON >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target korvastel_bench >/dev/null
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
results="$build/bench-results.json"
filter='CombatTick|CombatFrame|PlayFrame|Overview|EncodeDecode|ImageListLoad|StartDialog|ProcessStart|CollisionWalk'
echo "Running the benchmarks (about 2½ minutes)..." >&2
"$build/korvastel_bench" --benchmark_filter="$filter" --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true --benchmark_out="$results" --benchmark_out_format=json \
    "$@" >/dev/null
python3 - "$results" <<'PYTHON'
import json, sys

data = json.load(open(sys.argv[1]))
scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
median = {}
for b in data["benchmarks"]:
    if b.get("aggregate_name") != "median" or b.get("error_occurred"):
        continue
    # The name without the fixed-iteration and manual-time suffixes.
    name = "/".join(p for p in b["run_name"].split("/") if not p.startswith(("iterations:", "manual_time")))
    median[name] = b

def seconds(name):
    b = median.get(name)
    return b["real_time"] * scale[b["time_unit"]] if b else None

def shown(s):
    if s is None:
        return "missing"
    if s >= 1e-3:
        return f"{s * 1e3:.2f} ms"
    if s >= 1e-6:
        return f"{s * 1e6:.1f} µs"
    return f"{s * 1e9:.0f} ns"

rows = []
def row(what, value, target="", note=""):
    rows.append((what, value, target, note))

def timed(what, name, limit=None, target="", note=""):
    s = seconds(name)
    verdict = ""
    if limit is not None and s is not None:
        verdict = " (ok)" if s < limit else " (OVER)"
    row(what, shown(s), target + verdict, note)

timed("16-player simulation tick (every round, burst, puff, wreck, item)", "BM_CombatTick", 0.2e-3, "< 0.2 ms",
      f"{median['BM_CombatTick']['sprites']:.0f} sprites" if "BM_CombatTick" in median else "")
for bits in (8, 16):
    timed(f"full {bits}-bit frame, the battle (ground, all sprites, HUD text)", f"BM_CombatFrame/bits:{bits}",
          1e-3, "< 1 ms")
for bits in (8, 16):
    timed(f"full {bits}-bit frame of the game window (map, units, HUD, radar)", f"BM_PlayFrame/bits:{bits}",
          1e-3, "< 1 ms")
for bits in (8, 16):
    timed(f"overview-map frame, {bits}-bit (world, snapshot, HUD, dots)", f"BM_OverviewMapFrame/bits:{bits}",
          1e-3, "< 1 ms")
for bits in (8, 16):
    timed(f"overview map opened (M key: whole map drawn small), {bits}-bit", f"BM_OverviewMapOpen/bits:{bits}",
          note="once per key press")
kinds = sorted((seconds(n), n.split(":")[-1]) for n in median if n.startswith("BM_EncodeDecode/"))
if kinds:
    row("record encode + decode, fastest kind", shown(kinds[0][0]), "", f"kind {kinds[0][1]}")
    row("record encode + decode, slowest kind", shown(kinds[-1][0]), "", f"kind {kinds[-1][1]}")
for bits in (8, 16):
    timed(f"image list load (img.dat, shared palette, {bits}-bit surfaces)", f"BM_ImageListLoad/bits:{bits}")
exec_to_tick = seconds("BM_ProcessStartToFirstTick")
exec_to_window = seconds("BM_ProcessStartToDialogWindow")
first_frame = seconds("BM_StartDialogFirstFrame")
timed("process start to first trace line (--headless --start --ticks 1)", "BM_ProcessStartToFirstTick")
timed("process start to dialog window made, and the process's exit", "BM_ProcessStartToDialogWindow")
timed("start-up dialog: settings read, window made, first frame (in process)", "BM_StartDialogFirstFrame")
if exec_to_window is not None and first_frame is not None:
    total = exec_to_window + first_frame
    row("process start to first dialog frame (the two above added)", shown(total),
        "< 0.5 s" + (" (ok)" if total < 0.5 else " (OVER)"), "an upper bound: includes the exit")
walks = [(n, seconds(f"BM_CollisionWalk/sprites:{n}")) for n in (1000, 10000, 100000)]
base = None
for n, s in walks:
    if s is None:
        row(f"collision walk, 16 units over {n:,} sprites", "missing")
        continue
    per_test = s / (16 * (n + 16))
    base = base or per_test
    row(f"collision walk, 16 units over {n:,} sprites", shown(s), "linear",
        f"{per_test * 1e9:.2f} ns a test, {per_test / base:.2f}× the 1,000 figure")

widths = [max(len(r[i]) for r in rows + [("what", "median", "target", "note")]) for i in range(4)]
def line(r):
    return "| " + " | ".join(c.ljust(w) for c, w in zip(r, widths)) + " |"
print(line(("what", "median", "target", "note")))
print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
for r in rows:
    print(line(r))
print(f"\n{data['context']['date']}, {data['context']['num_cpus']} CPUs, load average "
      f"{', '.join(f'{x:.1f}' for x in data['context'].get('load_avg', []))}; medians of the repetitions; "
      f"raw results in {sys.argv[1]}")
PYTHON
