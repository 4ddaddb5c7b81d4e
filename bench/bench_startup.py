#!/usr/bin/env python3
"""Start-up benchmark: from the launcher's process start to the game's process start, with the
server's current version installed and the substitute game server on loopback, under Xvfb with
the automation channel on. Goal: a median of 250 ms or less.

usage: bench_startup.py [--build DIR] [--runs N] [--smoke]     (default: build/, 15 runs)

The launcher is started afresh for every run (after one warm-up run that is not counted) and
stopped by its process id once the game has started. The game is a one-line shell script that
signals its start through a FIFO, so the figure is the launcher's and not a game's own loading.
The launcher's VELQO_TIMING marks split the time into its parts:

  loading        process creation and dynamic loading, up to the program's initialisation
                 ("clock_at_program_start", on the same monotonic clock as this script)
  start-up       the GUI library's start, the window, the URL and registry checks ("startup_done")
  server calls   the launcher's calls on the game server (to "hardware_report_begin")
  hardware       the hardware report ("hardware_report_begin" to "hardware_report_end")
  launch         the record lookup, command 2 through the event loop, the game's process start
                 ("game_started")
  game exec      from there until the game's script has signalled (may be slightly negative:
                 the game can run before the launcher has written its mark)
"""

import argparse
import os
import select
import signal
import statistics
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(here)
sys.path.insert(0, os.path.join(root, "tests", "e2e"))
from road_e2e import VERSION, catalogue, road  # noqa: E402
from run_e2e import failure, xvfb  # noqa: E402

GOAL_MS = 250.0

GAME_SCRIPT = """#!/bin/sh
printf x >"$VELQO_BENCH_FIFO"
"""


class signal_fifo:
    """A FIFO the game writes one byte to; held open for reading and writing so nobody blocks."""

    def __init__(self, path):
        self.path = path
        os.mkfifo(path, 0o600)
        self.fd = os.open(path, os.O_RDWR | os.O_NONBLOCK)

    def wait(self, timeout):
        """The monotonic time at which the byte arrived, or None."""
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return None
        at = time.monotonic()
        os.read(self.fd, 64)
        return at

    def close(self):
        os.close(self.fd)


def read_marks(path):
    marks = {}
    try:
        with open(path) as f:
            for line in f:
                name, _, value = line.rstrip("\n").partition("\t")
                if value:
                    marks.setdefault(name, float(value))
    except OSError:
        pass
    return marks


def reference_ms(program, runs):
    """Median time to start and end a program that links the same GUI libraries and does nothing:
    the machine's floor for loading them, to read the figures against."""
    times = []
    environment = dict(os.environ, VELQO_SAMPLE_GAME_RECORD=os.devnull)
    for _ in range(runs):
        start = time.monotonic()
        subprocess.run([program], env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        times.append((time.monotonic() - start) * 1000)
    return statistics.median(times)


def one_run(f, fifo, timing_file, environment):
    if os.path.exists(timing_file):
        os.remove(timing_file)
    start = time.monotonic()
    process = subprocess.Popen([f.launcher, f.url], env=environment, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, cwd=f.tmp)
    try:
        arrived = fifo.wait(30)
        if arrived is None:
            raise failure("the game did not start within 30 s (see %s)" % f.log_path)
        deadline = time.monotonic() + 5
        marks = read_marks(timing_file)
        while "game_started" not in marks and time.monotonic() < deadline:
            time.sleep(0.01)
            marks = read_marks(timing_file)
        if "game_started" not in marks:
            raise failure("no game_started mark in %s" % timing_file)
        if "clock_at_program_start" not in marks:
            raise failure("no clock_at_program_start line in %s" % timing_file)
        return (arrived - start) * 1000, (marks["clock_at_program_start"] - start * 1000), marks
    finally:
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(root, "build"))
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--smoke", action="store_true", help="two runs only")
    parser.add_argument("--keep", action="store_true", help="keep the sandbox folder")
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                        help="an extra variable in the launcher's environment (to try a setting)")
    args = parser.parse_args()
    if args.smoke or os.environ.get("VELQO_BENCH_SMOKE") == "1":
        args.runs = 2
    args.artifacts = os.path.join(args.build, "artifacts")

    f = road(args, "bench_startup")
    fifo = None
    try:
        f.install()
        f.install_game(VERSION, executable=False)
        game = os.path.join(f.version_folder(VERSION), "fenwix.exe")
        with open(game, "w") as out:
            out.write(GAME_SCRIPT)
        os.chmod(game, 0o755)
        f.serve(catalogue())
        f.display = xvfb()
        fifo = signal_fifo(os.path.join(f.tmp, "game.fifo"))
        timing_file = os.path.join(f.tmp, "timing.tsv")
        environment = f.environment({
            "VELQO_SERVER_HOSTS": "127.0.0.1",
            "VELQO_CA_FILE": f.server.ca_file,
            "VELQO_PAGE_URL": f.server.page_url,
            "VELQO_TIMING": timing_file,
            "VELQO_BENCH_FIFO": fifo.path,
        })
        environment.update(item.split("=", 1) for item in args.env)

        one_run(f, fifo, timing_file, environment)  # warm-up: caches, the registry store, the log
        reference = reference_ms(f.sample_game, max(3, args.runs // 3))
        rows = []
        for _ in range(args.runs):
            total, loading, marks = one_run(f, fifo, timing_file, environment)
            startup = marks.get("startup_done", 0.0)
            hardware_begin = marks.get("hardware_report_begin", startup)
            hardware_end = marks.get("hardware_report_end", hardware_begin)
            started = marks["game_started"]
            rows.append({
                "loading": loading,
                "start-up": startup,
                "server calls": hardware_begin - startup,
                "hardware": hardware_end - hardware_begin,
                "launch": started - hardware_end,
                "game exec": total - loading - started,
                "total": total,
            })
    except failure as e:
        print("FAILED:", e)
        return 1
    finally:
        if fifo is not None:
            fifo.close()
        f.close()

    load = os.getloadavg()
    print("launcher start-up to the game's process start, %d runs (after one warm-up run);"
          " load average %.2f on %d processors" % (len(rows), load[0], os.cpu_count() or 1))
    print("%-14s %10s %10s %10s" % ("part", "median ms", "min ms", "max ms"))
    for part in ("loading", "start-up", "server calls", "hardware", "launch", "game exec", "total"):
        values = [r[part] for r in rows]
        print("%-14s %10.1f %10.1f %10.1f" % (part, statistics.median(values), min(values), max(values)))
    print("reference: the sample game (linking the same GUI libraries, no window) starts and ends in %.1f ms"
          % reference)
    median = statistics.median(r["total"] for r in rows)
    verdict = "met" if median <= GOAL_MS else "NOT met"
    print("median total: %.1f ms (goal %.0f ms or less: %s)" % (median, GOAL_MS, verdict))
    return 0


if __name__ == "__main__":
    sys.exit(main())
