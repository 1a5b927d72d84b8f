#!/bin/bash
# A game played in a real window with real key events is recorded, and its replay,
# played headless with no keyboard, gives the window's trace again line for line: the
# keyboard as the game read it each tick and the key events are in the replay.
# Usage: replay_of_a_window_under_xvfb.sh PROGRAM WORKDIR   (run inside xvfb-run)
set -u
unset SDL_VIDEODRIVER
program=$1
work=$2
source "$(dirname "$0")/support/xvfb_helpers.sh"
rm -rf "$work"
game_folder "$work" 'SCALE=1\r\n'
game_folder "$work/replayed"

# The clock seeds the random numbers, as in any game a player starts.
"$program" --start --solo --unit 0 --name Xvfb --dir "$work" --trace "$work/trace.jsonl" \
    --record "$work/game.kvr" >"$work/out.txt" 2>&1 &
pid=$!

eventually find_window '' || fail "no game window appeared: $(cat "$work/out.txt")"
window=$found
xdotool windowfocus --sync "$window" || fail "cannot focus the window"

last_line_has() { tail -n 1 "$work/trace.jsonl" 2>/dev/null | grep -q "$1"; }
await() { eventually last_line_has "$1" || fail "the trace never showed $1; last line: $(tail -c 400 "$work/trace.jsonl")"; }

await '"Scene":9,'
# Held keys reach the game through the polled keyboard, pressed ones as events.
xdotool keydown space
await '"ControlFlags":16,'
xdotool keydown Left
await '"ControlFlags":20,'
xdotool keyup Left keyup space
await '"ControlFlags":0,'
xdotool key m
await '"MapMode":true'
xdotool key m
await '"MapMode":false'
xdotool key Escape

eventually ended || fail "Escape did not end the game"
wait "$pid"
status=$?
[ "$status" -eq 0 ] || fail "the game ended with $status: $(cat "$work/out.txt")"

grep -q '^devices 1$' "$work/game.kvr" || fail "the replay does not say the keyboard was read"
grep -q '^[0-9]* D ' "$work/game.kvr" || fail "the replay holds no keyboard reads"
grep -q '^[0-9]* K d ' "$work/game.kvr" || fail "the replay holds no key events"

SDL_VIDEODRIVER=dummy "$program" --headless --dir "$work/replayed" --replay "$work/game.kvr" \
    --trace "$work/replayed.jsonl" >"$work/replay-out.txt" 2>&1 || fail "the replay did not play: $(cat "$work/replay-out.txt")"
[ -s "$work/trace.jsonl" ] || fail "the window wrote no trace"
if ! cmp -s "$work/trace.jsonl" "$work/replayed.jsonl"; then
    fail "the replay's trace differs from the window's: $(python3 "$(dirname "$0")/../scripts/replay-diff" "$work/trace.jsonl" "$work/replayed.jsonl")"
fi
echo "PASS ($(wc -l <"$work/trace.jsonl") ticks replayed)"
