#!/bin/bash
# A replay watched in a window answers its watcher's keys: Space pauses, → runs ten
# seconds ahead at once, 4 sets eight times the pace, ← starts the replay again and runs
# it to ten seconds before. Each tick it runs is the recording machine's tick, line for
# line in the trace; the trace notes how it was watched only on ticks not run at the
# game's own pace.
# Usage: replay_controls_under_xvfb.sh PROGRAM WORKDIR   (run inside xvfb-run)
set -u
unset SDL_VIDEODRIVER
program=$1
work=$2
source "$(dirname "$0")/support/xvfb_helpers.sh"
rm -rf "$work"
game_folder "$work" 'SCALE=1\r\n'
game_folder "$work/replayed" 'SCALE=1\r\n'

# The game to watch, played headless with no keys.
SDL_VIDEODRIVER=dummy "$program" --headless --start --solo --seed 11 --unit 0 --name Xvfb --dir "$work" \
    --ticks 1200 --record "$work/game.kvr" --trace "$work/recorded.jsonl" >"$work/record-out.txt" 2>&1 ||
    fail "the game to replay did not play: $(cat "$work/record-out.txt")"

trace=$work/watched.jsonl
"$program" --dir "$work/replayed" --replay "$work/game.kvr" --trace "$trace" >"$work/out.txt" 2>&1 &
pid=$!

last_tick() { tail -n 1 "$trace" 2>/dev/null | sed -n 's/^{"Tick":\([0-9]*\),.*/\1/p'; }
reached() { local t; t=$(last_tick); [ -n "$t" ] && [ "$t" -ge "$1" ]; }
titled() { find_window "$1"; }
focus() {
    eventually find_window '' || fail "no replay window appeared: $(cat "$work/out.txt")"
    window=$found
    xdotool windowfocus --sync "$window" || fail "cannot focus the window"
}

focus
eventually reached 100 || fail "the replay did not run: $(cat "$work/out.txt")"
grep -q '"Watched"' "$trace" && fail "ticks at the game's own pace carry a note"

xdotool key space
eventually titled '一時停止' || fail "the window never showed the pause"
paused_at=$(last_tick)
xdotool key Right
eventually reached $((paused_at + 500)) || fail "→ did not run ahead while paused (last tick $(last_tick), paused at $paused_at)"
xdotool key 4
xdotool key space
eventually titled '×8' || fail "the window never showed eight times the pace"
eventually reached $((paused_at + 900)) || fail "the replay did not go on after the pause"
# The ten seconds ahead were run while paused, and the pause held after them: the
# next tick is the first at eight times the pace.
python3 - "$trace" "$paused_at" <<'PY' || fail "the pause and the step are not where they were pressed"
import json, sys
paused_at = int(sys.argv[2])
for line in open(sys.argv[1], encoding="utf-8"):
    record = json.loads(line)
    tick, note = record["Tick"], record.get("Watched", "")
    want = "" if tick <= paused_at else "一時停止" if tick <= paused_at + 500 else "×8"
    if note != want:
        sys.exit(f"tick {tick} is noted {note!r}, not {want!r}")
PY

# Back ten seconds, from a pause again: the replay starts over and stops at its target.
xdotool key space
eventually titled '一時停止' || fail "the window never showed the second pause"
back_from=$(last_tick)
[ "$(wc -l <"$trace")" -eq $((back_from + 1)) ] || fail "the trace before ← is not one line a tick"
xdotool key Left
# The same process starts again: its trace begins anew and runs to ten seconds before.
back_to=$((back_from - 500))
again() { [ "$(sed -n 1p "$trace" | sed -n 's/^{"Tick":\([0-9]*\),.*/\1/p')" = 0 ] && [ "$(wc -l <"$trace")" -le $((back_to + 1)) ]; }
eventually again || fail "← did not start the replay again"
eventually reached "$back_to" || fail "← did not run to ten seconds before (last tick $(last_tick))"
focus
eventually titled '一時停止' || fail "the replay started again without its pause"
xdotool key space
eventually ended || fail "the replay did not play to its end"
wait "$pid"
status=$?
[ "$status" -eq 0 ] || fail "the replay ended with $status: $(cat "$work/out.txt")"

# Every tick the window ran is the recording machine's; the note is beside the world.
python3 - "$work/recorded.jsonl" "$trace" "$back_to" <<'PY' || fail "the watched trace is not the recording's"
import json, sys
recorded = {}
for line in open(sys.argv[1], encoding="utf-8"):
    record = json.loads(line)
    recorded[record["Tick"]] = record
back_to = int(sys.argv[3])
notes = {}
count = 0
for line in open(sys.argv[2], encoding="utf-8"):
    record = json.loads(line)
    note = record.pop("Watched", "")
    tick = record["Tick"]
    if tick != count:
        sys.exit(f"tick {tick} where {count} was due")
    count += 1
    if recorded.get(tick) != record:
        sys.exit(f"tick {tick} differs from the recording")
    notes[tick] = note
if count != len(recorded):
    sys.exit(f"{count} ticks watched of {len(recorded)} recorded")
# Started again from a pause: every tick up to the target was run at once while paused,
# and every one after it at eight times the pace.
for tick, note in notes.items():
    want = "一時停止" if tick <= back_to else "×8"
    if note != want:
        sys.exit(f"tick {tick} is noted {note!r}, not {want!r}")
print(f"{count} ticks, the same as recorded")
PY
echo "PASS (paused at $paused_at, stepped to $((paused_at + 500)), back from $back_from to $back_to)"
