#!/usr/bin/env python3
"""Start-up to the first frame a player sees, memory, and CPU at rest, on a real X server.

Starts an X server of its own (Xvfb, black root window, no cursor, its screen kept in a file) and
then, for each round, the command given: the moment the process is started is taken, and
the screen is watched until a pixel other than black shows (every 8th row read, every
millisecond or so, straight from the server's screen file). That moment is the first
frame. The process then stays for --rest seconds while its CPU time and the X server's
are read from /proc, with its resident memory (VmRSS) and its threads, and is then ended.
Medians over the rounds.

    python3 benchmarks/window_start.py -- build-bench/korvastel --dir /tmp/kv   # the start-up dialog
    python3 benchmarks/window_start.py -- chocolate-doom -iwad /usr/share/games/doom/freedoom2.wad -window -nosound
"""
import argparse
import mmap
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

CLOCK_TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICK


def status_field(pid, name):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(name + ":"):
                return int(line.split()[1])
    return 0


class XServer:
    """Xvfb on a display number it picks itself, its screen 0 in a file."""

    def __init__(self, screen):
        self.folder = tempfile.mkdtemp(prefix="korvastel_xvfb_")
        read, write = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", screen, "-fbdir", self.folder, "-br", "-nocursor",
             "-nolisten", "tcp", "-noreset"], pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read, 16)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            number += chunk
        os.close(read)
        self.display = ":" + number.decode().strip()
        with open(os.path.join(self.folder, "Xvfb_screen0"), "rb") as f:
            self.screen = mmap.mmap(f.fileno(), 0, prot=mmap.PROT_READ)
        header = self.screen[:100]
        field = lambda i: int.from_bytes(header[4 * i:4 * i + 4], "big")
        # XWD: header size (0), width (4), height (5), bytes per line (12), colour count (19).
        self.origin = field(0) + 12 * field(19)
        self.height = field(5)
        self.pitch = field(12)
        self.black = bytes(self.pitch)

    def shows_something(self):
        for y in range(0, self.height, 8):
            start = self.origin + y * self.pitch
            if self.screen[start:start + self.pitch] != self.black:
                return True
        return False

    def close(self):
        self.screen.close()
        self.process.terminate()
        self.process.wait()
        for name in os.listdir(self.folder):
            os.unlink(os.path.join(self.folder, name))
        os.rmdir(self.folder)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--rest", type=float, default=10.0, help="seconds at rest measured after the first frame")
    parser.add_argument("--screen", default="1920x1080x24")
    parser.add_argument("--timeout", type=float, default=30.0, help="longest wait for a first frame")
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()

    server = XServer(args.screen)
    env = dict(os.environ, DISPLAY=server.display, SDL_VIDEODRIVER="x11", SDL_AUDIODRIVER="dummy")
    firsts, rss_first, rss_rest, threads, cpu, server_cpu = [], [], [], [], [], []
    try:
        for round_ in range(args.rounds):
            if server.shows_something():
                raise RuntimeError("the screen is not black before the start")
            begin = time.monotonic()
            child = subprocess.Popen(args.command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     start_new_session=True)
            shown = None
            while time.monotonic() - begin < args.timeout and child.poll() is None:
                if server.shows_something():
                    shown = time.monotonic()
                    break
                time.sleep(0.0005)
            if shown is None:
                child.kill()
                child.wait()
                raise RuntimeError(f"no frame within {args.timeout} s (exit status {child.returncode})")
            firsts.append((shown - begin) * 1000)
            rss_first.append(status_field(child.pid, "VmRSS") / 1024)
            if args.rest > 0:
                # The first second settles (fonts, caches); the rest is measured after it.
                time.sleep(1.0)
                wall0, own0, x0 = time.monotonic(), cpu_seconds(child.pid), cpu_seconds(server.process.pid)
                time.sleep(args.rest)
                wall1, own1, x1 = time.monotonic(), cpu_seconds(child.pid), cpu_seconds(server.process.pid)
                cpu.append((own1 - own0) / (wall1 - wall0) * 100)
                server_cpu.append((x1 - x0) / (wall1 - wall0) * 100)
                rss_rest.append(status_field(child.pid, "VmRSS") / 1024)
                threads.append(status_field(child.pid, "Threads"))
            os.killpg(child.pid, signal.SIGTERM)
            try:
                child.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(child.pid, signal.SIGKILL)
                child.wait()
            # The screen goes black again once the window is gone.
            deadline = time.monotonic() + 10
            while server.shows_something() and time.monotonic() < deadline:
                time.sleep(0.01)
    finally:
        server.close()
    print("first frame ms: " + ", ".join(f"{v:.0f}" for v in firsts) + f"; median {statistics.median(firsts):.0f} ms")
    print(f"resident memory at the first frame: median {statistics.median(rss_first):.1f} MB")
    if cpu:
        print(f"at rest: cpu median {statistics.median(cpu):.2f} % of one core (" +
              ", ".join(f"{v:.2f}" for v in cpu) + f"), x server {statistics.median(server_cpu):.2f} %, "
              f"resident memory {statistics.median(rss_rest):.1f} MB, threads {statistics.median(threads):.0f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
