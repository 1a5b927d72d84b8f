#!/bin/bash
# Every way a join can fail, for real, inside a network namespace of our own: a closed
# port, a name that does not resolve (a name server of our own answers "no such
# domain"), an address that never answers (nftables drops what is sent to it), an address
# with no route, and a second host on a port a first one holds. Each run must show the
# five-line box with one more line saying what happened, and log the same reason.
# Usage: join_failures_in_netns.sh PROGRAM WORKDIR   (as root)
set -u
program=$1
work=$2
rm -rf "$work" && mkdir -p "$work"
data=$(dirname "$program")
patience=${KV_PATIENCE_SECONDS:-120}

fail() { echo "FAIL: $*"; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "SKIP: network namespaces need root"; exit 77; }
command -v ip >/dev/null && command -v nft >/dev/null || { echo "SKIP: no ip or nft"; exit 77; }

ns="kvjoin$$"
dns_pid=""
host_pid=""
cleanup() {
    [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null
    [ -n "$dns_pid" ] && kill "$dns_pid" 2>/dev/null
    ip netns delete "$ns" 2>/dev/null
}
trap cleanup EXIT
ip netns add "$ns" || fail "cannot make a network namespace"
ip -n "$ns" link set lo up

# Inside the namespace, with our own name server in place of the machine's.
printf 'nameserver 127.0.0.1\n' >"$work/resolv.conf"
in_ns() {
    ip netns exec "$ns" sh -c 'mount --bind "$1" /etc/resolv.conf && shift && exec "$@"' sh "$work/resolv.conf" "$@"
}

# A name server that knows no name at all.
cat >"$work/nxdomain.py" <<'EOF'
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 53))
open(sys.argv[1], "w").close()
while True:
    query, sender = s.recvfrom(512)
    if len(query) < 12:
        continue
    end = 12
    while end < len(query) and query[end] != 0:
        end += query[end] + 1
    question = query[12:end + 5]
    # The query's id, "a response, recursion desired and available, no such name",
    # one question and no answers.
    s.sendto(query[:2] + b"\x81\x83\x00\x01\x00\x00\x00\x00\x00\x00" + question, sender)
EOF
# Started as one process chain that execs down to the server, so that its id is the one
# to end; its output goes to a file, never to a pipe of whoever runs this.
ip netns exec "$ns" sh -c 'mount --bind "$1" /etc/resolv.conf && exec /usr/bin/python3 "$2" "$3"' sh \
    "$work/resolv.conf" "$work/nxdomain.py" "$work/dns.ready" >"$work/dns.txt" 2>&1 &
dns_pid=$!
until=$((SECONDS + patience))
until [ -e "$work/dns.ready" ]; do
    [ "$SECONDS" -ge "$until" ] && fail "the name server did not start"
    sleep 0.05
done

# What nothing answers: the port below is dropped on its way out.
silent_port=24711
ip netns exec "$ns" nft -f - <<EOF || fail "cannot add the dropping rule in the namespace"
table inet kvjoin {
    chain out {
        type filter hook output priority 0;
        tcp dport $silent_port drop
    }
}
EOF

folder() {
    local d="$work/$1"
    mkdir -p "$d" && cp "$data/img.dat" "$data/front1.map" "$data/DefMusic.dxw" "$d/"
    echo "$d"
}

# Runs a join that must fail; checks the box's sixth line and the error log's reason.
expect_failure() {
    local name=$1 words=$2 logged=$3
    shift 3
    local d
    d=$(folder "$name")
    in_ns "$program" --headless --name Tester --ticks 5 --dir "$d" "$@" >"$d/out.txt" 2>&1
    local status=$?
    [ "$status" -eq 1 ] || fail "$name: ended with $status: $(cat "$d/out.txt")"
    grep -qF "一旦終了します。" "$d/out.txt" || fail "$name: no five-line box: $(cat "$d/out.txt")"
    grep -qF "一旦終了します。"$'\r\n'"$words" "$d/out.txt" || fail "$name: the line under the box is not '$words': $(cat "$d/out.txt")"
    grep -qF "$logged" "$d/ERRORS.LOG" || fail "$name: the error log lacks '$logged': $(cat "$d/ERRORS.LOG")"
    echo "ok $name: $(grep -F "$words" "$d/out.txt" | tail -n 1)"
}

expect_failure refused "接続を拒否されました：127.0.0.1（ポート 24710）" "Connection refused" --join 127.0.0.1:24710
expect_failure no-such-host "「nobody.invalid」というホストは見つかりません。" 'Cannot find the host "nobody.invalid"' \
    --join nobody.invalid:24710
expect_failure no-answer "127.0.0.1（ポート $silent_port）から5秒待っても応答がありません。" "no answer within 5 s" \
    --join 127.0.0.1:$silent_port
expect_failure unreachable "10.77.0.1（ポート 24710）への経路がありません。" "Network is unreachable" --join 10.77.0.1:24710

# A second host on the port the first holds.
first=$(folder first-host)
ip netns exec "$ns" "$program" --headless --host --port 24712 --name First --dir "$first" >"$first/out.txt" 2>&1 &
host_pid=$!
until=$((SECONDS + patience))
until grep -q 'First さんがログインしました' "$first/netplay.log" 2>/dev/null; do
    [ "$SECONDS" -ge "$until" ] && fail "the first host never opened: $(cat "$first/out.txt")"
    kill -0 "$host_pid" 2>/dev/null || fail "the first host ended: $(cat "$first/out.txt")"
    sleep 0.05
done
expect_failure busy-port "ポート 24712 は別のプログラムが使っています。" "Address already in use" --host --port 24712
echo "PASS"
