#!/usr/bin/env python3
"""Delivery latency and traffic of a network game, from the games' delivery logs.

Every game started with --delivery-log FILE writes a line for each record it sends and
for each record its game takes in (see platform/delivery_log_session.h). The games of
one computer read the same monotonic clock, so a receipt minus the send it belongs to
(the latest send from the same player of a record with the same hash before it) is the
record's delivery time: from the sender's game handing it to the session to the
receiver's game taking it in. The receiver takes records in before each of its ticks,
so the figure holds the wait for the receiver's next tick (up to one tick) besides the
time on the wire. The games also note each poll: a record not taken in at the receiver's
first poll after it was sent missed a tick, which the report counts.

    python3 benchmarks/delivery_latency.py [--skip-seconds S] [--tick-ms 20] LOG...

scripts/chaos --delivery-logs writes the logs and prints this report at the end.
"""
import argparse
import bisect
import collections
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tick_pacing import percentile  # noqa: E402  (the same interpolation as the pacing figures)


def read_logs(paths):
    """Sends by (sender, hash) -> sorted times, and receipts as (from, to, hash, bytes, ns)."""
    sends = collections.defaultdict(list)
    sent_bytes = collections.Counter()
    receipts = []
    polls = collections.defaultdict(list)
    bad = 0
    for path in paths:
        with open(path, "rb") as f:
            for raw in f:
                fields = raw.split()
                if len(fields) != 6 or fields[0] not in (b"S", b"R", b"P"):
                    bad += 1  # a line cut short by a kill
                    continue
                try:
                    sender, to, digest = int(fields[1]), int(fields[2]), fields[3]
                    size, ns = int(fields[4]), int(fields[5])
                except ValueError:
                    bad += 1
                    continue
                if fields[0] == b"P":
                    polls[sender].append(ns)
                elif fields[0] == b"S":
                    sends[(sender, digest)].append(ns)
                    sent_bytes[sender] += size
                else:
                    receipts.append((sender, to, digest, size, ns))
    for times in sends.values():
        times.sort()
    for times in polls.values():
        times.sort()
    return sends, sent_bytes, receipts, polls, bad


def report(paths, skip_seconds=0.0, tick_ms=20, since_ns=None, until_ns=None, out=sys.stdout):
    """Prints the figures of the receipts from since_ns (the monotonic clock; else the first
    receipt plus skip_seconds) to until_ns; returns them as a dict (None when there is
    nothing to measure)."""
    sends, sent_bytes, receipts, polls, bad = read_logs(paths)
    if not receipts:
        print("delivery: no records were taken in", file=out)
        return None
    start = since_ns if since_ns is not None else min(ns for *_, ns in receipts) + int(skip_seconds * 1e9)
    end = until_ns if until_ns is not None else max(ns for *_, ns in receipts)
    receipts = [r for r in receipts if start <= r[4] <= end]
    if not receipts:
        print("delivery: no records were taken in over the time measured", file=out)
        return None
    latencies = []
    missed = collections.Counter()  # ticks missed -> records
    unmatched = 0
    received_bytes = collections.Counter()
    for sender, to, digest, size, ns in receipts:
        received_bytes[to] += size
        times = sends.get((sender, digest))
        i = bisect.bisect_right(times, ns) if times else 0
        if i == 0:
            unmatched += 1
            continue
        sent = times[i - 1]
        latencies.append((ns - sent) / 1e6)
        # The receipt's own poll began just before it; any earlier poll after the send
        # came and went without the record.
        mine = polls.get(to, [])
        between = bisect.bisect_left(mine, ns) - bisect.bisect_right(mine, sent)
        missed[max(0, between - 1)] += 1
    latencies.sort()
    seconds = max((end - start) / 1e9, 1e-9)
    late = sum(1 for v in latencies if v > tick_ms)
    figures = {
        "records": len(latencies),
        "unmatched": unmatched,
        "p50": percentile(latencies, 50),
        "p90": percentile(latencies, 90),
        "p99": percentile(latencies, 99),
        "p999": percentile(latencies, 99.9),
        "max": latencies[-1] if latencies else float("nan"),
        "late": late,
        "received_per_player": sorted(v / seconds for v in received_bytes.values()),
        "missed": dict(missed),
    }
    print(f"delivery: {len(latencies)} records taken in by {len(received_bytes)} games over {seconds:.1f} s"
          f" ({unmatched} without a send found, {bad} damaged lines)", file=out)
    print("delivery ms: p50 {p50:.2f}  p90 {p90:.2f}  p99 {p99:.2f}  p99.9 {p999:.2f}  max {max:.2f}".format(
        **figures), file=out)
    print(f"delivery: {late} records ({late / max(len(latencies), 1) * 100:.3f} %) took longer than one "
          f"{tick_ms} ms tick", file=out)
    total = max(sum(missed.values()), 1)
    print("ticks missed before a record was taken in: " + ", ".join(
        f"{k}: {missed[k]} ({missed[k] / total * 100:.3f} %)" for k in sorted(missed)), file=out)
    per = figures["received_per_player"]
    if per:
        print(f"record bytes taken in per game: {min(per) / 1000:.2f}–{max(per) / 1000:.2f} kB/s "
              f"(median {percentile(per, 50) / 1000:.2f}); frames add 5 bytes a record on the wire", file=out)
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("logs", nargs="+")
    parser.add_argument("--skip-seconds", type=float, default=0.0, help="leave out the first S seconds (the joins)")
    parser.add_argument("--tick-ms", type=int, default=20)
    args = parser.parse_args()
    return 0 if report(args.logs, args.skip_seconds, args.tick_ms) else 1


if __name__ == "__main__":
    sys.exit(main())
