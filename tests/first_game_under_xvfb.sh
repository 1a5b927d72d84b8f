#!/bin/bash
# A first game in a real window on a virtual X display, played with real keys and looked
# at as the player sees it: the X server's own screen, which Xvfb keeps in a file.
# - The HUD's white text has a dark rim, so "SCORE" reads over the Allied field.
# - The overview (M) is the small map once, in its frame, on black.
# - Heading out of the permitted area, the unit is warned in red and the limit shows on
#   the radar, before the arrest.
# Usage: first_game_under_xvfb.sh PROGRAM WORKDIR FBDIR
#   (inside xvfb-run, its server started with -fbdir FBDIR)
set -u
unset SDL_VIDEODRIVER
program=$1
work=$2
screen="$3/Xvfb_screen0"
here=$(dirname "$0")
source "$here/support/xvfb_helpers.sh"
rm -rf "$work"
game_folder "$work" 'SCALE=1\r\n'
[ -e "$screen" ] || fail "the X server keeps no screen file at $screen"

# Whether the trace's last tick satisfies a Python condition on t (the tick) and me
# (the player's unit, or None).
trace_says() {
    tail -n 1 "$work/trace.jsonl" 2>/dev/null | /usr/bin/python3 -c '
import json, sys
line = sys.stdin.read()
if not line.strip():
    sys.exit(1)
t = json.loads(line)
mine = [s for s in t["Sprites"] if s.get("Class") == "TMilunit" and s.get("OwnerId") == t["LocalPlayer"]]
me = mine[0] if mine else None
sys.exit(0 if (eval(sys.argv[1])) else 1)' "$1" 2>/dev/null
}
await() { eventually trace_says "$1" || fail "the trace never showed $1; last line: $(tail -c 600 "$work/trace.jsonl")"; }

# Pixels of the game window's rectangle (its own coordinates) that are, or are not, a colour.
pixels() {
    /usr/bin/python3 "$here/support/xwd_pixels.py" "$screen" $((wx + $1)) $((wy + $2)) $((wx + $3)) $((wy + $4)) "$5" "$6"
}
at_least() { [ "$(pixels "$@")" -ge "$min" ]; }
none() { [ "$(pixels "$@")" -eq 0 ]; }

port=$((20000 + RANDOM % 20000))
"$program" --start --host --port "$port" --unit 1 --name Xvfb --dir "$work" --trace "$work/trace.jsonl" \
    >"$work/out.txt" 2>&1 &
pid=$!
eventually find_window 'Korvastel' || fail "no game window appeared: $(cat "$work/out.txt")"
window=$found
xdotool windowfocus --sync "$window" || fail "cannot focus the window"
geometry=$(xdotool getwindowgeometry "$window")
echo "$geometry" | grep -q 'Geometry: 640x480' || fail "the window is not at the settings' scale: $geometry"
position=$(echo "$geometry" | sed -n 's/.*Position: \([0-9]*\),\([0-9]*\).*/\1 \2/p')
read -r wx wy <<<"$position"
await 'me is not None and me["SetUpDone"] and t["Form"]["Scene"] == 9'

# The HUD at the Allied field: the score line's letters are rimmed in black, which the
# field itself never is.
min=12
eventually at_least 280 0 360 16 is 000000 ||
    fail "the score line has no dark rim: $(pixels 280 0 360 16 is 000000) black pixels"
cp "$screen" "$work/allied_field.xwd"

# The overview: the small map in its frame, black everywhere else the HUD leaves alone.
xdotool key m
await 't["Form"]["MapMode"]'
min=7000
eventually at_least 96 16 184 104 not 000000 || fail "the overview's frame holds no map"
cp "$screen" "$work/overview.xwd"
# Right of the frame and between the HUD's lines nothing is drawn.
for area in "200 40 640 145" "340 145 640 225" "200 290 640 425"; do
    # shellcheck disable=SC2086
    none $area not 000000 || fail "the map is drawn outside its frame, in ($area): $(pixels $area not 000000) pixels"
done
xdotool key m
await 'not t["Form"]["MapMode"]'

# Up to flying speed, then round to the east: the Allied field lies some 700 pixels from
# the east and south limits.
xdotool key Up
await 'me["Throttle"] >= 0.5'
xdotool keydown Right
await 'me["Angle"] >= 330 or me["Angle"] <= 30'
xdotool keyup Right
await '(me["ControlFlags"] & 8) == 0'
await 't["Form"]["EdgeWarning"]'
# The warning line in red, and the limit as a red line across the radar.
min=40
eventually at_least 160 20 480 36 is ff0000 || fail "no red warning line while the trace warns"
cp "$screen" "$work/edge_warning.xwd"
min=20
at_least 10 320 85 470 is ff0000 || fail "the limit is not on the radar"
# The warning changes nothing of the game: the arrest follows.
arrested() { grep -q 'Xvfbは逃亡したため憲兵に逮捕されました' "$work/netplay.log" 2>/dev/null; }
eventually arrested || fail "no arrest in the play log: $(cat "$work/netplay.log")"

xdotool key Escape
eventually ended || fail "Escape did not end the game"
wait "$pid"
status=$?
[ "$status" -eq 0 ] || fail "the game ended with $status: $(cat "$work/out.txt")"
echo "PASS"
