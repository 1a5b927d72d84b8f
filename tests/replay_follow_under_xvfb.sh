#!/bin/bash
# A replay watched in a window follows another player's unit on Tab: the window's title
# names the player, the picture is drawn from that unit, and the world is the recording
# machine's all the same: the watched trace is the recorded one, byte for byte.
# Usage: replay_follow_under_xvfb.sh PROGRAM WORKDIR   (run inside xvfb-run)
set -u
unset SDL_VIDEODRIVER
program=$1
work=$2
source "$(dirname "$0")/support/xvfb_helpers.sh"
rm -rf "$work"
for folder in "$work" "$work/replayed" "$work/own"; do
    game_folder "$folder" 'SCALE=1\r\n'
done

shot=400
# The game to watch: this machine and two computer players, headless, with no keys.
SDL_VIDEODRIVER=dummy "$program" --headless --start --solo --bots 2 --seed 17 --unit 0 --name Xvfb --dir "$work" \
    --ticks 900 --record "$work/game.kvr" --trace "$work/recorded.jsonl" >"$work/record-out.txt" 2>&1 ||
    fail "the game to replay did not play: $(cat "$work/record-out.txt")"
# The picture from the machine's own view at that tick, as a replay draws it.
SDL_VIDEODRIVER=dummy "$program" --headless --dir "$work/own" --replay "$work/game.kvr" \
    --screenshot "$shot:$work/own.png" >"$work/own-out.txt" 2>&1 ||
    fail "the replay did not play headless: $(cat "$work/own-out.txt")"

trace=$work/watched.jsonl
# Run at once to a tick when every unit is in the world, and paused there, so that Tab
# comes before the tick of the screenshot.
start=300
KORVASTEL_REPLAY_RESUME="$start 1 1" "$program" --dir "$work/replayed" --replay "$work/game.kvr" --trace "$trace" \
    --screenshot "$shot:$work/followed.png" >"$work/out.txt" 2>&1 &
pid=$!

last_tick() { tail -n 1 "$trace" 2>/dev/null | sed -n 's/^{"Tick":\([0-9]*\),.*/\1/p'; }
reached() { local t; t=$(last_tick); [ -n "$t" ] && [ "$t" -ge "$1" ]; }
titled() { find_window "$1"; }
title() { xdotool getwindowname "$window" 2>/dev/null; }
followed() { title | sed -n 's/.*視点: \(BOT[0-9]*\).*/\1/p'; }

eventually find_window '一時停止' || fail "no paused replay window appeared: $(cat "$work/out.txt")"
window=$found
# It runs ticks 0 to $start - 1, then waits.
eventually reached $((start - 1)) || fail "the replay did not run to tick $start (last tick $(last_tick))"
xdotool windowfocus --sync "$window" || fail "cannot focus the window"
xdotool key Tab
eventually titled '視点: BOT' || fail "Tab named nobody in the title ($(title))"
first=$(followed)
[ "$(last_tick)" -eq $((start - 1)) ] || fail "the replay ran on while paused (tick $(last_tick))"
xdotool key space
eventually reached $((shot + 50)) || fail "the replay did not run (last tick $(last_tick))"
[ -s "$work/followed.png" ] || fail "no screenshot of tick $shot"
xdotool key Tab
eventually titled "視点: BOT" || fail "the second Tab named nobody ($(title))"
second=$(followed)
[ "$second" != "$first" ] || fail "the second Tab followed $first again"
xdotool key Tab
eventually test -n "$(title)" -a -z "$(followed)" || fail "the third Tab did not come back to the own view ($(title))"
eventually ended || fail "the replay did not play to its end"
wait "$pid"
status=$?
[ "$status" -eq 0 ] || fail "the replay ended with $status: $(cat "$work/out.txt")"

# The world was the recording machine's whatever the picture followed: the ticks run at
# once while paused carry the note of the pause, the rest none, and with the notes left
# out the trace is the recorded one, byte for byte.
noted=$(grep -c ',"Watched":"一時停止"}$' "$trace")
[ "$noted" -eq $start ] || fail "$noted lines are noted as run paused, not the $start run at once"
[ "$(grep -c '"Watched"' "$trace")" -eq "$noted" ] || fail "ticks at the game's own pace carry a note"
sed 's/,"Watched":"一時停止"}$/}/' "$trace" >"$work/unnoted.jsonl"
cmp -s "$work/recorded.jsonl" "$work/unnoted.jsonl" ||
    fail "the watched trace differs from the recorded one: $(cmp "$work/recorded.jsonl" "$work/unnoted.jsonl")"

# The picture moved: the world's part of the screen (the heads-up lines at the left,
# the top and the bottom aside) differs from the own view's at the same tick.
python3 - "$work/own.png" "$work/followed.png" <<'PY' || fail "the followed picture is the own view's"
import struct, sys, zlib

def pixels(path):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    at, idat, head = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            head = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour = head[:4]
    assert depth == 8, f"{path}: depth {depth}"
    step = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
    raw, rows, prior, pos = zlib.decompress(idat), [], bytearray(width * step), 0
    for _ in range(height):
        kind, line = raw[pos], bytearray(raw[pos + 1:pos + 1 + width * step])
        pos += 1 + width * step
        for i in range(len(line)):
            a = line[i - step] if i >= step else 0
            b, c = prior[i], prior[i - step] if i >= step else 0
            if kind == 1: line[i] = (line[i] + a) & 255
            elif kind == 2: line[i] = (line[i] + b) & 255
            elif kind == 3: line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prior = line
    return width, step, rows

ow, ostep, own = pixels(sys.argv[1])
fw, fstep, followed = pixels(sys.argv[2])
assert (ow, ostep, len(own)) == (fw, fstep, len(followed)), "the two pictures are not alike in size"
differ = total = 0
for y in range(24, 440):
    for x in range(200, ow):
        total += 1
        differ += own[y][x * ostep:(x + 1) * ostep] != followed[y][x * fstep:(x + 1) * fstep]
print(f"{differ} of {total} pixels of the world's part differ")
sys.exit(0 if differ * 4 > total else 1)
PY
# A step back (←) starts the replay again in a new window, following whom the one before
# followed.
# The trace starts again with the replay: its emptying says the new run has begun.
trace=$work/back.jsonl
# (From ten seconds past the start, so that the step back lands where every player is in.)
back=$((start + 500))
KORVASTEL_REPLAY_RESUME="$back 1 1" "$program" --dir "$work/replayed" --replay "$work/game.kvr" --trace "$trace" \
    >"$work/back-out.txt" 2>&1 &
pid=$!
eventually find_window '一時停止' || fail "no paused replay window appeared again: $(cat "$work/back-out.txt")"
window=$found
eventually reached $((back - 1)) || fail "the replay did not run to tick $back (last tick $(last_tick))"
xdotool windowfocus --sync "$window" || fail "cannot focus the window"
xdotool key Tab
eventually titled "視点: $first" || fail "Tab did not follow $first again ($(title))"
xdotool key Left
eventually test ! -s "$trace" || fail "← did not start the replay again (last tick $(last_tick))"
eventually reached $((start - 1)) || fail "the replay started again did not run to tick $start (last tick $(last_tick))"
eventually find_window "一時停止 視点: $first" ||
    fail "the replay started again does not follow $first: $(cat "$work/back-out.txt")"
kill "$pid"
wait "$pid" 2>/dev/null

echo "PASS (followed $first, then $second, then the own view; the trace is the recording's; a step back follows $first still)"
