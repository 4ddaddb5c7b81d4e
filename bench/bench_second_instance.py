#!/usr/bin/env python3
"""Second-start benchmark: from a second launcher's process start to its exit while a first
launcher idles (the game it started is running, so the wake-up changes nothing), under Xvfb with
the automation channel on. Goal: a median of 100 ms or less.

usage: bench_second_instance.py [--build DIR] [--runs N] [--smoke] [--hostile]  (default: build/, 15 runs)

With --hostile the same runs go on while the player's own processes attack the command channel:
6,000 connections that never send a byte, a client that drips its request one byte a second
(connecting again whenever it is closed), and a request announcing 0xFFFFFFF0 bytes before every
run. The goal is the same.

Every run starts a fresh second launcher with the same play link (after one warm-up run that is
not counted) and checks that it ended without a box and that the first launcher took its
command. The launcher's VELQO_TIMING marks split the time:

  loading      process creation and dynamic loading, up to the program's initialisation
  hand-over    from there until the command was sent to the first launcher ("handed_over")
  ending       from there until the process has exited (closing down, the log's last line)
  cpu          the processor time (user and system) the second launcher took, which a busy machine
               changes less than the elapsed time
"""

import argparse
import os
import resource
import signal
import socket
import statistics
import struct
import subprocess
import sys
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(here)
sys.path.insert(0, os.path.join(root, "tests", "e2e"))
sys.path.insert(0, here)
from bench_startup import read_marks, reference_ms  # noqa: E402
from road_e2e import VERSION, catalogue, road  # noqa: E402
from run_e2e import failure, read_json, wait_for  # noqa: E402

GOAL_MS = 100.0


def wake_ups(f):
    return f.log_texts().count("MESS: Wake Up")


def one_run(f, environment, timing_file):
    if os.path.exists(timing_file):
        os.remove(timing_file)
    before = wake_ups(f)
    start = time.monotonic()
    process = subprocess.Popen([f.launcher, f.url], env=environment, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, cwd=f.tmp)
    # Waited for with its resource use: the processor time it took holds still when the machine is
    # busy, where the elapsed time does not.
    watchdog = threading.Timer(30, process.kill)
    watchdog.start()
    try:
        _, status, usage = os.wait4(process.pid, 0)
    finally:
        watchdog.cancel()
    total = (time.monotonic() - start) * 1000
    process.returncode = code = os.waitstatus_to_exitcode(status)
    if code == -signal.SIGKILL:
        raise failure("the second launcher did not end within 30 s")
    if code == 0:
        raise failure("the second launcher ended with status 0: it did not find the first")
    wait_for(lambda: wake_ups(f) > before, 10, "the first launcher's wake-up")
    marks = read_marks(timing_file)
    for name in ("clock_at_program_start", "handed_over"):
        if name not in marks:
            raise failure("no %s line in %s" % (name, timing_file))
    return total, marks["clock_at_program_start"] - start * 1000, marks, (usage.ru_utime + usage.ru_stime) * 1000


class hostile_clients:
    """Attacks on the first launcher's command socket that hold while the runs go on."""

    def __init__(self, path, silent=6000):
        self.path = path
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, silent + 1024)), hard))
        self.silent = [self.connect() for _ in range(silent)]
        self.running = True
        self.thread = threading.Thread(target=self.drip, daemon=True)
        self.thread.start()

    def connect(self):
        client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        client.connect(self.path)
        return client

    def drip(self):
        request = b"VQC1" + struct.pack("<II", 24, 22) + b"velqo_launcher_ipc_topicvelqo_launcher_wake_up"
        while self.running:
            client = self.connect()
            try:
                for byte in request:
                    if not self.running:
                        break
                    client.send(bytes([byte]))
                    time.sleep(1)
            except OSError:
                pass  # closed by the launcher: once more
            client.close()

    def huge(self):
        client = self.connect()
        try:
            client.sendall(b"VQC1" + struct.pack("<II", 0, 0xFFFFFFF0))
            client.recv(1)
        except OSError:
            pass
        client.close()

    def close(self):
        self.running = False
        self.thread.join(3)
        for client in self.silent:
            client.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(root, "build"))
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--smoke", action="store_true", help="two runs only")
    parser.add_argument("--keep", action="store_true", help="keep the sandbox folder")
    parser.add_argument("--hostile", action="store_true", help="runs while hostile clients attack the channel")
    args = parser.parse_args()
    if args.smoke or os.environ.get("VELQO_BENCH_SMOKE") == "1":
        args.runs = 2
    args.artifacts = os.path.join(args.build, "artifacts")

    f = road(args, "bench_second_instance")
    attack = None
    try:
        f.install()
        f.install_game(VERSION)
        f.serve(catalogue())
        # The first launcher starts the game, which keeps a window open: the launcher idles.
        f.click({"VELQO_SAMPLE_GAME_WINDOW": "1"})
        wait_for(lambda: read_json(f.game_record), 30, "the game's start")
        wait_for(lambda: any(r.get("event") == "iconize" for r in f.records()), 10, "the first launcher to hide")
        timing_file = os.path.join(f.tmp, "timing.tsv")
        environment = f.environment({
            "VELQO_SERVER_HOSTS": "127.0.0.1",
            "VELQO_CA_FILE": f.server.ca_file,
            "VELQO_PAGE_URL": f.server.page_url,
            "VELQO_AUTOMATION": os.path.join(f.tmp, "second.jsonl"),
            "VELQO_TIMING": timing_file,
        })

        one_run(f, environment, timing_file)  # warm-up
        reference = reference_ms(f.sample_game, max(3, args.runs // 3))
        if args.hostile:
            attack = hostile_clients(os.path.join(f.runtime, "velqo", "velqo_launcher_ipc_service"))
        rows = []
        for _ in range(args.runs):
            if attack is not None:
                attack.huge()
            total, loading, marks, cpu = one_run(f, environment, timing_file)
            rows.append({
                "loading": loading,
                "hand-over": marks["handed_over"],
                "ending": total - loading - marks["handed_over"],
                "total": total,
                "cpu": cpu,
            })
        boxes = [r for r in f.records() if r.get("kind") in ("message_box", "dialog")]
        if boxes:
            raise failure("the first launcher showed %r" % boxes)
        if os.path.exists(os.path.join(f.tmp, "second.jsonl")):
            with open(os.path.join(f.tmp, "second.jsonl")) as record:
                shown = [line for line in record if '"message_box"' in line or '"frame_shown"' in line]
            if shown:
                raise failure("a second launcher showed %r" % shown)
        os.kill(read_json(f.game_record)["pid"], signal.SIGTERM)
        f.stop_launcher()
    except failure as e:
        print("FAILED:", e)
        return 1
    finally:
        if attack is not None:
            attack.close()
        f.close()

    load = os.getloadavg()
    print("second launcher from process start to exit while the first idles%s, %d runs (after one warm-up run);"
          " load average %.2f on %d processors" % (" under attack" if args.hostile else "", len(rows), load[0],
                                                   os.cpu_count() or 1))
    print("%-10s %10s %10s %10s" % ("part", "median ms", "min ms", "max ms"))
    for part in ("loading", "hand-over", "ending", "total", "cpu"):
        values = [r[part] for r in rows]
        print("%-10s %10.1f %10.1f %10.1f" % (part, statistics.median(values), min(values), max(values)))
    print("reference: the sample game (linking the same GUI libraries, no window) starts and ends in %.1f ms"
          % reference)
    median = statistics.median(r["total"] for r in rows)
    verdict = "met" if median <= GOAL_MS else "NOT met"
    print("median total: %.1f ms (goal %.0f ms or less: %s)" % (median, GOAL_MS, verdict))
    return 0


if __name__ == "__main__":
    sys.exit(main())
