#!/usr/bin/env python3
"""Tick pacing and idle CPU of a running game, measured from outside.

Starts the built program in a practice game (--solo --start --ticks N --tick-ms 20) in a
scratch folder and reads its trace through a named pipe: the program writes and flushes
one line after every tick, so the moment a line arrives is the moment its tick ended,
give or take the pipe's wake-up (microseconds). The intervals between lines are the
intervals between ticks; the mean interval (and so the ticks per second) is the slope of
a line fitted to all of them, which one late first or last line does not move. The process's CPU time (utime + stime of /proc/PID/stat) is
read at the first and at the last line, so the share of a core covers play only.

With --no-trace the program writes nothing: the CPU time is then read 0.5 s after the
start and again --seconds later, which shows what the trace itself costs.

    python3 benchmarks/tick_pacing.py build-bench/korvastel              # headless
    xvfb-run -a -s '-screen 0 1280x1024x24' \\
        python3 benchmarks/tick_pacing.py build-bench/korvastel --windowed  # a window on Xvfb
"""
import argparse
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time

CLOCK_TICK = os.sysconf("SC_CLK_TCK")
SCENE = re.compile(rb'"Scene":(\d+)')
PLAY = 9  # the play scene's number in the trace; the end of play that follows is not paced


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # Fields 14 and 15 of the file (utime, stime), counted after the command's ")".
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICK


def resident_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def percentile(sorted_values, p):
    if not sorted_values:
        return float("nan")
    k = (len(sorted_values) - 1) * p / 100
    lo = int(k)
    hi = min(lo + 1, len(sorted_values) - 1)
    return sorted_values[lo] + (sorted_values[hi] - sorted_values[lo]) * (k - lo)


def fitted_interval(stamps):
    """The least-squares slope of the stamps against their index: seconds per tick."""
    n = len(stamps)
    mean_i = (n - 1) / 2
    mean_t = sum(stamps) / n
    num = sum((i - mean_i) * (t - mean_t) for i, t in enumerate(stamps))
    den = sum((i - mean_i) ** 2 for i in range(n))
    return num / den


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program")
    parser.add_argument("--ticks", type=int, default=1000)
    parser.add_argument("--tick-ms", type=int, default=20)
    parser.add_argument("--windowed", action="store_true", help="a window (needs a display) instead of --headless")
    parser.add_argument("--no-trace", action="store_true", help="CPU only, without the trace's own cost")
    parser.add_argument("--seconds", type=float, default=19.0, help="CPU window of a --no-trace run")
    parser.add_argument("--scale", type=int, default=1, help="the window's multiple of 640 x 480 (--windowed)")
    parser.add_argument("--server-pid", type=int, help="the X server's process, whose CPU share is shown too")
    parser.add_argument("--unit", type=int, help="the player's unit (--unit of the program; 2, a tank, stands still)")
    args = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="korvastel_pacing_")
    try:
        command = [os.path.abspath(args.program), "--solo", "--start", "--ticks", str(args.ticks),
                   "--tick-ms", str(args.tick_ms), "--dir", folder]
        if args.windowed:
            command += ["--window", "--scale", str(args.scale)]
        else:
            command.insert(1, "--headless")
        if args.unit is not None:
            command += ["--unit", str(args.unit)]
        env = dict(os.environ, SDL_AUDIODRIVER="dummy")
        if not args.windowed:
            env["SDL_VIDEODRIVER"] = "dummy"
        if args.no_trace:
            child = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(0.5)
            begin_wall, begin_cpu = time.monotonic(), cpu_seconds(child.pid)
            time.sleep(args.seconds)
            end_wall, end_cpu = time.monotonic(), cpu_seconds(child.pid)
            status = child.wait()
            share = (end_cpu - begin_cpu) / (end_wall - begin_wall)
            print(f"cpu {share * 100:.2f} % of one core over {end_wall - begin_wall:.1f} s "
                  f"({end_cpu - begin_cpu:.2f} s of CPU), exit status {status}")
            return 0 if status == 0 else 1

        fifo = os.path.join(folder, "trace.fifo")
        os.mkfifo(fifo)
        # Opened first, without waiting, so that the program's end opens at once.
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        child = subprocess.Popen(command + ["--trace", fifo], env=env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        stamps = []
        cpu_first = cpu_last = None
        server_first = server_last = None
        rss_kb = 0
        pending = b""
        while True:
            ready, _, _ = select.select([reader], [], [], 10.0)
            if not ready:
                print("no trace line for 10 s", file=sys.stderr)
                child.kill()
                break
            now = time.monotonic()
            try:
                chunk = os.read(reader, 1 << 16)
            except BlockingIOError:
                continue
            if not chunk:
                break  # the program closed the trace
            pending += chunk
            *complete, pending = pending.split(b"\n")
            lines = len(complete)
            for line in complete:
                scene = SCENE.search(line)
                stamps.append((now, int(scene.group(1)) if scene else -1))
            if lines and cpu_first is None:
                cpu_first = cpu_seconds(child.pid)
                if args.server_pid:
                    server_first = cpu_seconds(args.server_pid)
            if lines and stamps[-1][1] == PLAY:
                try:
                    cpu_last = cpu_seconds(child.pid)
                    rss_kb = max(rss_kb, resident_kb(child.pid))
                    if args.server_pid:
                        server_last = cpu_seconds(args.server_pid)
                except FileNotFoundError:
                    pass
        os.close(reader)
        status = child.wait()
        # Only ticks of play: the end of play after --ticks runs on the same timer, but its
        # last tick waits for the session to close.
        play = [t for t, scene in stamps if scene == PLAY]
        raw = [(b - a) * 1000 for a, b in zip(play, play[1:])]
        intervals = sorted(raw)
        if not intervals:
            print(f"fewer than two ticks of play, exit status {status}", file=sys.stderr)
            return 1
        worst = sorted(range(len(raw)), key=lambda i: -raw[i])[:5]
        print("longest intervals: " + ", ".join(f"{raw[i]:.1f} ms after tick {i}" for i in sorted(worst)))
        if len(stamps) > len(play):
            after = [t for t, scene in stamps if scene != PLAY]
            print(f"{len(stamps) - len(play)} more ticks after play, over {after[-1] - play[-1]:.2f} s")
        deviation = sorted(abs(i - args.tick_ms) for i in intervals)
        within = sum(1 for d in deviation if d <= 2) / len(deviation)
        wall = play[-1] - play[0]
        # The mean interval is the slope of a straight line fitted to every line's arrival
        # against its tick: the first and last line alone would carry their own lateness
        # into it (the first line of play comes after the window's first whole new picture
        # is sent, 5-15 ms late, and the tick after it is on time again).
        print(f"{len(play)} ticks of play over {wall:.2f} s (mean interval {fitted_interval(play) * 1000:.3f} ms)")
        print(f"first to last line: mean interval {wall / (len(play) - 1) * 1000:.3f} ms")
        print("interval ms: min {:.3f}  p1 {:.3f}  median {:.3f}  p99 {:.3f}  max {:.3f}".format(
            intervals[0], percentile(intervals, 1), percentile(intervals, 50), percentile(intervals, 99),
            intervals[-1]))
        print(f"|interval - {args.tick_ms} ms|: p99 {percentile(deviation, 99):.3f} ms, "
              f"{within * 100:.2f} % within 2 ms")
        if cpu_first is not None and cpu_last is not None and wall > 0:
            print(f"cpu {(cpu_last - cpu_first) / wall * 100:.2f} % of one core over the play "
                  f"({cpu_last - cpu_first:.2f} s of CPU), exit status {status}")
        if server_first is not None and server_last is not None and wall > 0:
            print(f"x server cpu {(server_last - server_first) / wall * 100:.2f} % of one core over the play")
        if rss_kb:
            print(f"resident memory in play: {rss_kb / 1024:.1f} MB at most")
        return 0 if status == 0 else 1
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
