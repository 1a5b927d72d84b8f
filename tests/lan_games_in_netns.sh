#!/bin/bash
# Two games on a bridge between network namespaces of the test's own, as two machines on
# one LAN: the second finds the first with --find, then, in a window on a virtual X
# display, picks it from the connection dialog's list and joins it. Its scoreboard (Tab
# held) lists both players with a round trip over a direct link. The host frozen, the
# guest's screen says so at the top with the seconds counting and the link is being made
# again; thawed, both are as before. An answer to a query from beyond a router leaves
# with a hop limit of 1 and goes no further. Pictures of the dialog, the scoreboard and the line
# are written to the work folder (and to SCREENS when given).
# Usage: lan_games_in_netns.sh PROGRAM WORKDIR [SCREENS]   (as root)
set -u
# Its games ask the bridge of its own namespaces, whatever the caller asked of others.
unset KORVASTEL_LAN_LOOPBACK_ONLY
program=$1
work=$2
screens=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
patience=${KV_PATIENCE_SECONDS:-120}

fail() { echo "FAIL: $*"; exit 1; }

if [ "${KV_LAN_INSIDE:-}" != 1 ]; then
    [ "$(id -u)" -eq 0 ] || { echo "SKIP: network namespaces need root"; exit 77; }
    for tool in ip xvfb-run xdotool; do
        command -v "$tool" >/dev/null || { echo "SKIP: no $tool"; exit 77; }
    done
    rm -rf "$work" && mkdir -p "$work/a" "$work/b" "$work/fb"
    data=$(dirname "$program")
    for d in a b; do cp "$data/img.dat" "$data/front1.map" "$data/DefMusic.dxw" "$work/$d/"; done

    tag="kvlan$$"
    core="$tag-core" a="$tag-a" b="$tag-b"
    host_pid=""
    cleanup() {
        if [ -n "$host_pid" ]; then
            kill -CONT "$host_pid" 2>/dev/null
            kill "$host_pid" 2>/dev/null
            wait "$host_pid" 2>/dev/null
        fi
        for ns in "$a" "$b" "${c:-}" "${r:-}" "$core"; do [ -n "$ns" ] && ip netns delete "$ns" 2>/dev/null; done
    }
    trap cleanup EXIT
    for ns in "$core" "$a" "$b"; do
        ip netns add "$ns" || fail "cannot make a network namespace"
        ip -n "$ns" link set lo up
    done
    ip -n "$core" link add br0 type bridge && ip -n "$core" link set br0 up || fail "cannot make the bridge"
    index=1
    for ns in "$a" "$b"; do
        port="p$index"
        ip -n "$core" link add "$port" type veth peer name eth0 netns "$ns" || fail "cannot make a veth pair"
        ip -n "$core" link set "$port" master br0
        ip -n "$core" link set "$port" up
        ip -n "$ns" link set eth0 up
        ip -n "$ns" addr add "10.77.0.$index/24" dev eth0
        index=$((index + 1))
    done

    port=$((20000 + RANDOM % 20000))
    ip netns exec "$a" "$program" --headless --host --port "$port" --session "LAN の部" --name Host --unit 0 \
        --dir "$work/a" --trace "$work/a/trace.jsonl" --ticks 1000000 >"$work/a/out.txt" 2>&1 &
    host_pid=$!
    echo "$host_pid" >"$work/host.pid"
    until=$((SECONDS + patience))
    until tail -n 1 "$work/a/trace.jsonl" 2>/dev/null | grep -q '"Host":true'; do
        [ "$SECONDS" -ge "$until" ] && fail "the host did not start: $(cat "$work/a/out.txt")"
        kill -0 "$host_pid" 2>/dev/null || fail "the host ended: $(cat "$work/a/out.txt")"
        sleep 0.05
    done

    # Beyond a router (10.78.0.0/24 behind 10.77.0.254): a query sent across it from
    # afar reaches the host, but the answer leaves with a hop limit of 1 and the router
    # does not pass it on. Its arrival at the router is what is waited for.
    r="$tag-r" c="$tag-c"
    for ns in "$r" "$c"; do
        ip netns add "$ns" || fail "cannot make a network namespace"
        ip -n "$ns" link set lo up
    done
    ip -n "$core" link add pr type veth peer name eth0 netns "$r" || fail "cannot make the router's veth"
    ip -n "$core" link set pr master br0 && ip -n "$core" link set pr up
    ip -n "$r" link add eth1 type veth peer name eth0 netns "$c" || fail "cannot make the far veth"
    ip -n "$r" addr add 10.77.0.254/24 dev eth0 && ip -n "$r" link set eth0 up
    ip -n "$r" addr add 10.78.0.254/24 dev eth1 && ip -n "$r" link set eth1 up
    ip -n "$c" addr add 10.78.0.3/24 dev eth0 && ip -n "$c" link set eth0 up
    ip -n "$c" route add default via 10.78.0.254
    ip -n "$a" route add 10.78.0.0/24 via 10.77.0.254
    ip netns exec "$r" sysctl -qw net.ipv4.ip_forward=1
    ip netns exec "$r" nft -f - <<NFT || fail "cannot count at the router"
table ip kvttl {
    counter arrived {}
    counter passed {}
    chain pre {
        type filter hook prerouting priority -300;
        ip saddr 10.77.0.1 udp sport $port ip ttl 1 counter name arrived
    }
    chain onward {
        type filter hook forward priority 0;
        ip saddr 10.77.0.1 udp sport $port counter name passed
    }
}
NFT
    packets() { ip netns exec "$r" nft list counter ip kvttl "$1" | sed -n 's/.*packets \([0-9]*\).*/\1/p'; }
    until=$((SECONDS + patience))
    until [ "$(packets arrived)" -gt 0 ]; do
        [ "$SECONDS" -ge "$until" ] && fail "no answer from the host reached the router"
        ip netns exec "$c" /usr/bin/python3 -c '
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.IPPROTO_IP, socket.IP_TTL, 64)
s.sendto(b"KVLD\x01\x01\x07\x00\x00\x00", ("10.77.0.1", int(sys.argv[1])))' "$port"
        sleep 0.5
    done
    [ "$(packets passed)" -eq 0 ] || fail "an answer went past the router"
    echo "an answer to a query from beyond the router came with a hop limit of 1 and went no further"

    KV_LAN_INSIDE=1 ip netns exec "$b" xvfb-run -a -s "-screen 0 1280x1024x24 -noreset -fbdir $work/fb" \
        "$0" "$program" "$work" "$port" "$screens" >"$work/inside.txt" 2>&1
    status=$?
    cat "$work/inside.txt"
    [ "$status" -eq 0 ] || exit "$status"
    grep -q '^PASS' "$work/inside.txt" || fail "the guest's part did not pass"
    exit 0
fi

# ---- inside the second namespace, on the virtual display ----
unset SDL_VIDEODRIVER
port=$3
screens=${4:-}
host_pid=$(cat "$work/host.pid")
source "$here/support/xvfb_helpers.sh"
fb="$work/fb/Xvfb_screen0"
trace="$work/b/trace.jsonl"

# --find asks the LAN and lists the host's game at the host's address.
"$program" --find --port "$port" >"$work/find.txt" 2>&1 || fail "--find found nothing: $(cat "$work/find.txt")"
cat "$work/find.txt"
grep -q "^LAN の部 — .* — 1/16 — .* — 10\.77\.0\.1:$port\$" "$work/find.txt" || fail "--find did not list the host"

"$program" --start --scale 1 --name Guest --unit 1 --port "$port" --dir "$work/b" --trace "$trace" \
    >"$work/b/out.txt" 2>&1 &
pid=$!
trap 'kill -9 "$pid" 2>/dev/null' EXIT

eventually find_window '接続' || fail "no connection dialog: $(cat "$work/b/out.txt")"
dialog=$found
eval "$(xdotool getwindowgeometry --shell "$dialog")"
dx=$X dy=$Y dw=$WIDTH dh=$HEIGHT
# The list's first row (its top is 196 in the dialog) shows the game in navy once found.
row_top=196
listed() {
    local n
    n=$(/usr/bin/python3 "$here/support/xwd_pixels.py" "$fb" $((dx + 8)) $((dy + row_top)) $((dx + dw - 8)) \
        $((dy + row_top + 18)) is 000080) && [ "$n" -gt 20 ]
}
eventually listed || fail "the dialog never listed the host's game"
/usr/bin/python3 "$here/support/xwd_pixels.py" "$fb" "$dx" "$dy" $((dx + dw)) $((dy + dh)) png "$work/lan_dialog.png"
xdotool mousemove --window "$dialog" 80 $((row_top + 8)) click 1
xdotool windowfocus --sync "$dialog" 2>/dev/null
xdotool key --clearmodifiers Return

# The last trace line, as JSON, checked by a Python expression on `t`.
trace_holds() {
    tail -n 1 "$trace" 2>/dev/null | /usr/bin/python3 -c "
import json, sys
try:
    t = json.loads(sys.stdin.read())
except ValueError:
    sys.exit(1)
sys.exit(0 if ($1) else 1)"
}
eventually trace_holds 'len(t["Players"]) == 2 and t["Form"]["HasPlayerUnit"]' ||
    fail "the guest did not join the host: $(cat "$work/b/out.txt")"

eventually find_window '^TCP/IP' "$dialog" || fail "no game window"
game=$found
xdotool windowfocus --sync "$game" 2>/dev/null
eval "$(xdotool getwindowgeometry --shell "$game")"
gx=$X gy=$Y gw=$WIDTH gh=$HEIGHT
host_row='[r for r in t.get("Scoreboard", []) if r["Name"] == "Host"]'
shot() {
    /usr/bin/python3 "$here/support/xwd_pixels.py" "$fb" "$gx" "$gy" $((gx + gw)) $((gy + gh)) png "$work/$1"
}

# Tab held: both players, the host over a direct link with a round trip measured.
xdotool keydown Tab
eventually trace_holds "len(t.get('Scoreboard', [])) == 2 and $host_row and $host_row[0]['Link'] == '直接' and \
$host_row[0]['RoundTrip'].endswith('ms')" || fail "the scoreboard did not show the host with a round trip"
trace_holds '[r for r in t["Scoreboard"] if r["Name"] == "Guest" and r["Link"] == "自機"]' ||
    fail "the scoreboard did not show the guest itself"
tail -n 1 "$trace" | /usr/bin/python3 -c 'import json,sys; print("scoreboard:", json.loads(sys.stdin.read())["Scoreboard"])'
# The picture is taken once the screen has been drawn with the board: two frames on.
drawn_at=$(tail -n 1 "$trace" | sed -n 's/^{"Tick":\([0-9]*\),.*/\1/p')
eventually trace_holds "t['Tick'] > $drawn_at + 2" || fail "the guest stopped"
shot lan_scoreboard.png
xdotool keyup Tab
eventually trace_holds '"Scoreboard" not in t' || fail "the scoreboard stayed after Tab was let go"

# The host frozen: after a second the line says so, its seconds counting up; after three
# the link is broken and being made again.
kill -STOP "$host_pid"
line='t["ConnectionLines"][0] if len(t["ConnectionLines"]) == 1 else ""'
seconds="int(($line).removeprefix('Hostとの通信が途絶えています（').removesuffix('秒）') or 0) if ($line).endswith('秒）') else 0"
eventually trace_holds "$seconds >= 2" || fail "no line for the silent host, its seconds counting"
xdotool keydown Tab
eventually trace_holds "$host_row and $host_row[0]['Link'] == '再接続中' and $seconds >= 3" ||
    fail "the host's link was not being made again"
drawn_at=$(tail -n 1 "$trace" | sed -n 's/^{"Tick":\([0-9]*\),.*/\1/p')
eventually trace_holds "t['Tick'] > $drawn_at + 2" || fail "the guest stopped"
shot lan_silent_host.png
xdotool keyup Tab
kill -CONT "$host_pid"
eventually trace_holds 't["ConnectionLines"] == []' || fail "the line stayed after the host came back"
xdotool keydown Tab
eventually trace_holds "$host_row and $host_row[0]['Link'] == '直接'" || fail "the link was not made again"
xdotool keyup Tab

xdotool key Escape
eventually ended || fail "the guest did not end"
wait "$pid"
status=$?
trap - EXIT
[ "$status" -eq 0 ] || fail "the guest ended with $status: $(cat "$work/b/out.txt")"
if [ -n "$screens" ]; then
    cp "$work/lan_dialog.png" "$work/lan_scoreboard.png" "$work/lan_silent_host.png" "$screens/"
fi
echo "PASS"
