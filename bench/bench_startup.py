#!/usr/bin/env python3
"""Start-up benchmark: from the launcher's process start to the game's process start, with the
server's current version installed and the substitute game server on loopback, under Xvfb with
the automation channel on. Three series in one run: the server on loopback, the server behind
a proxy that adds a 50 ms round-trip time (tools/latency-proxy), and the same with the early
connection switched off (VELQO_EARLY_CONNECTION=0), so that its gain is measured. Goals: a median
of 180 ms or less on loopback and of 300 ms or less at 50 ms round-trip time.

usage: bench_startup.py [--build DIR] [--runs N] [--rtt-ms MS] [--smoke]   (default: build/, 15 runs, 50 ms)

The launcher is started afresh for every run (after one warm-up run that is not counted) and
stopped by its process id once the game has started. The game is a one-line shell script that
signals its start through a FIFO, so the figure is the launcher's and not a game's own loading.
The launcher's VELQO_TIMING marks split the time into its parts:

  loading        process creation and dynamic loading, up to the program's initialisation
                 ("clock_at_program_start", on the same monotonic clock as this script)
  start-up       the GUI library's start, the window, the URL and registry checks ("startup_done")
  (survey)       of which the hardware survey ("hardware_survey_begin" to "hardware_survey_end")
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
from road_e2e import SESSION, VERSION, catalogue, latency_proxy, road  # noqa: E402
from run_e2e import failure, xvfb  # noqa: E402

GOAL_LOOPBACK_MS = 180.0
GOAL_REMOTE_MS = 300.0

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


def one_run(f, fifo, timing_file, environment, url):
    if os.path.exists(timing_file):
        os.remove(timing_file)
    start = time.monotonic()
    process = subprocess.Popen([f.launcher, url], env=environment, stdout=subprocess.DEVNULL,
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
    parser.add_argument("--rtt-ms", type=float, default=50.0, help="round-trip time of the remote series")
    parser.add_argument("--keep", action="store_true", help="keep the sandbox folder")
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                        help="an extra variable in the launcher's environment (to try a setting)")
    args = parser.parse_args()
    if args.smoke or os.environ.get("VELQO_BENCH_SMOKE") == "1":
        args.runs = 2
    args.artifacts = os.path.join(args.build, "artifacts")

    f = road(args, "bench_startup")
    fifo = None
    proxy = None
    series = {}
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
        proxy = latency_proxy(f.server.https_port, args.rtt_ms, f.tmp)
        remote_url = "velqo://fenwix/%s/127.0.0.1:%d/" % (SESSION, proxy.port)
        without_early = dict(environment, VELQO_EARLY_CONNECTION="0")
        plans = [
            ("loopback", f.url, environment),
            ("%g ms round trip" % args.rtt_ms, remote_url, environment),
            ("%g ms, no early connection" % args.rtt_ms, remote_url, without_early),
        ]

        one_run(f, fifo, timing_file, environment, f.url)  # warm-up: caches, the registry store, the log
        reference = reference_ms(f.sample_game, max(3, args.runs // 3))
        for name, _, _ in plans:
            series[name] = []
        # The series take turns, so that a change in the machine's load touches all three alike.
        for _ in range(args.runs):
            for name, url, env in plans:
                total, loading, marks = one_run(f, fifo, timing_file, env, url)
                startup = marks.get("startup_done", 0.0)
                hardware_begin = marks.get("hardware_report_begin", startup)
                hardware_end = marks.get("hardware_report_end", hardware_begin)
                started = marks["game_started"]
                survey = marks.get("hardware_survey_end", 0.0) - marks.get("hardware_survey_begin", 0.0)
                series[name].append({
                    "loading": loading,
                    "start-up": startup,
                    "(survey)": survey,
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
        if proxy is not None:
            proxy.close()
        if fifo is not None:
            fifo.close()
        f.close()

    load = os.getloadavg()
    names = list(series)
    print("launcher start-up to the game's process start, median of %d runs per series (after one warm-up"
          " run); load average %.2f on %d processors" % (args.runs, load[0], os.cpu_count() or 1))
    print("%-14s" % "part" + "".join("%28s" % n for n in names))
    for part in ("loading", "start-up", "(survey)", "server calls", "hardware", "launch", "game exec", "total"):
        print("%-14s" % part + "".join("%28.1f" % statistics.median(r[part] for r in series[n]) for n in names))
    print("reference: the sample game (linking the same GUI libraries, no window) starts and ends in %.1f ms"
          % reference)
    medians = [statistics.median(r["total"] for r in series[n]) for n in names]
    goals = [GOAL_LOOPBACK_MS, GOAL_REMOTE_MS, None]
    for name, median, goal in zip(names, medians, goals):
        verdict = "" if goal is None else " (goal %.0f ms or less: %s)" % (goal, "met" if median <= goal else "NOT met")
        print("median total, %s: %.1f ms%s" % (name, median, verdict))
    print("gain of the early connection at %g ms round trip: %.1f ms" % (args.rtt_ms, medians[2] - medians[1]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
