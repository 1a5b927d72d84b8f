#!/bin/bash
# An input script played into a real window must steer the game exactly as it does in a
# run without a window: the real keyboard, read every tick, holds nothing, and must not
# let go of the keys the script holds.
# Usage: scripted_keys_under_xvfb.sh PROGRAM WORKDIR   (run inside xvfb-run)
set -u
program=$1
work=$2
source "$(dirname "$0")/support/xvfb_helpers.sh"
rm -rf "$work"
for run in headless window; do game_folder "$work/$run" 'SCALE=1\r\n'; done
cat >"$work/keys.txt" <<'KEYS'
40 down VK_SPACE
60 down VK_LEFT
90 up VK_LEFT
120 up VK_SPACE
KEYS

# Each tick's number and the player's control bits, one line a tick.
controls() {
    sed -E 's/^\{"Tick":([0-9]+),.*"Form":\{[^{}]*"ControlFlags":([0-9]+),.*/\1 \2/' "$1"
}

common=(--start --solo --unit 0 --name Script --seed 7 --ticks 160 --input-script "$work/keys.txt")
SDL_VIDEODRIVER=dummy "$program" --headless "${common[@]}" --dir "$work/headless" \
    --trace "$work/headless/trace.jsonl" >"$work/headless/out.txt" 2>&1 ||
    fail "the headless run failed: $(cat "$work/headless/out.txt")"

# The real X display of xvfb-run.
unset SDL_VIDEODRIVER
"$program" "${common[@]}" --dir "$work/window" --trace "$work/window/trace.jsonl" \
    >"$work/window/out.txt" 2>&1 &
pid=$!
# Without a window manager nobody gives the window the focus, and the game's timer
# only runs while its window is active.
eventually find_window '' || fail "no game window appeared: $(cat "$work/window/out.txt")"
xdotool windowfocus --sync "$found" 2>/dev/null
eventually ended || fail "the window's run did not end"
wait "$pid"
status=$?
[ "$status" -eq 0 ] || fail "the window's run ended with $status: $(cat "$work/window/out.txt")"

controls "$work/headless/trace.jsonl" >"$work/headless/controls.txt"
controls "$work/window/trace.jsonl" >"$work/window/controls.txt"
# The script did something at all: the guns held, then the guns and the left key.
grep -qx '[0-9]* 16' "$work/headless/controls.txt" || fail "the headless run never held the guns"
grep -qx '[0-9]* 20' "$work/headless/controls.txt" || fail "the headless run never held the guns and left"
[ "$(grep -c ' 16$' "$work/window/controls.txt")" -gt 20 ] ||
    fail "the window let go of the scripted Space: $(grep -c ' 16$' "$work/window/controls.txt") ticks held"
diff "$work/headless/controls.txt" "$work/window/controls.txt" >"$work/diff.txt" ||
    fail "the window's run steered differently: $(head -n 20 "$work/diff.txt")"
echo "PASS"
