#!/usr/bin/env python3
"""The whole road at today's size: a package of SIZE bytes in about FILES files (a few large
archives, many small files), made by velqo-package-maker (a compressed makeself archive), then
for the real launcher.exe (under Xvfb, automation channel on) the BitTorrent download from the
local seeder, the unpack, the record and a verification of the installed version, each phase
beside the tool a user would use for the same work in the same run:

  download      aria2c, the same torrent from the same seeder
  unpack        gzip -d | tar -x on the archive's own compressed data
  record        (no tool: the version's record in the registry)
  verification  sha1sum over every file of the version

For each phase: the time, the launcher's peak resident memory (sampled every 50 ms, with the
processes it started, such as the archive, beside it) and the tool's peak (GNU time); the disk
the sandbox takes is measured with du about once a second (the free space of a shared disk moves
with others' work). Goals: at
most 60 MB resident in every phase, each phase at most 1.0 x its tool's time, and free disk
needed at most the package plus the install plus 1 %. The content does not compress (as a
game's data mostly does not), so the archive is as large as the version.

usage: bench_road.py [--build DIR] [--size BYTES] [--files N] [--keep-free BYTES] [--smoke]
  default 20 GiB in 100,000 files; sizes take K, M, G suffixes (powers of 1024); --smoke: 24 MiB
  in 300 files. The run needs about four times SIZE of free disk beside --keep-free (default
  20 GiB) and refuses to start without it.
"""

import argparse
import os
import shutil
import subprocess
import sys
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(here)
sys.path.insert(0, os.path.join(root, "tests", "e2e"))
from run_e2e import failure, wait_for  # noqa: E402
from install_e2e import VERSION, folder_size, full_catalogue  # noqa: E402
from verify_e2e import VERIFIED, verify_road  # noqa: E402

GOAL_RESIDENT_MB = 60.0
GOAL_RATIO = 1.0
LARGE_FILES = 4          # the few large archives
LARGE_SHARE = 0.9        # of the size
POOL = 64 * 1024 * 1024  # random bytes the files are cut from (gzip's window cannot see repeats this far)


def parse_size(text):
    factor = {"K": 1024, "M": 1024 ** 2, "G": 1024 ** 3}.get(text[-1:].upper(), 1)
    return int(float(text[:-1] if factor > 1 else text) * factor)


def mb(kib):
    return kib / 1024.0


def make_content(folder, size, files):
    """LARGE_FILES large archives holding LARGE_SHARE of `size`, the rest in small files a hundred
    to a folder; their bytes do not compress."""
    pool = os.urandom(POOL)
    small = max(1, files - LARGE_FILES)
    large_bytes = int(size * LARGE_SHARE) // LARGE_FILES
    small_bytes = max(1, (size - large_bytes * LARGE_FILES) // small)
    cursor = 0

    def write(path, count):
        nonlocal cursor
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            while count > 0:
                start = cursor % (POOL - 1)
                piece = pool[start:start + min(count, POOL - start)]
                out.write(piece)
                count -= len(piece)
                cursor += len(piece) + 4099
    for i in range(LARGE_FILES):
        write(os.path.join(folder, "data", "archive%d.pak" % i), large_bytes)
    for i in range(small):
        write(os.path.join(folder, "assets", "%04d" % (i // 100), "asset%06d.dat" % i), small_bytes)


class sampler(threading.Thread):
    """Every 50 ms: the resident memory of the launcher and of the processes it started, and the
    free disk of the sandbox."""

    def __init__(self, folder):
        super().__init__(daemon=True)
        self.folder = folder
        self.pid = None
        self.samples = []  # (time, launcher KiB, launcher and its children KiB)
        self.disk = []     # KiB the sandbox takes, about once a second (the disk is shared with others)
        self.running = True

    def sandbox_kib(self):
        return self.sandbox_kib_of(self.folder)

    @staticmethod
    def sandbox_kib_of(folder):
        result = subprocess.run(["du", "-sk", folder], capture_output=True, text=True)
        return int(result.stdout.split()[0]) if result.returncode == 0 and result.stdout else 0

    @staticmethod
    def resident_kib(pid):
        try:
            with open("/proc/%d/status" % pid) as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        return int(line.split()[1])
        except OSError:
            pass
        return 0

    @staticmethod
    def children(pid):
        try:
            with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
                return [int(p) for p in f.read().split()]
        except OSError:
            return []

    def run(self):
        ticks = 0
        while self.running:
            if ticks % 20 == 0:
                self.disk.append(self.sandbox_kib())
            ticks += 1
            pid = self.pid
            if pid is not None:
                own = self.resident_kib(pid)
                tree, stack = own, self.children(pid)
                while stack:
                    child = stack.pop()
                    # The game is the player's, not the launcher's work.
                    try:
                        with open("/proc/%d/comm" % child) as f:
                            if "fenwix" in f.read():
                                continue
                    except OSError:
                        continue
                    tree += self.resident_kib(child)
                    stack += self.children(child)
                self.samples.append((time.monotonic(), own, tree))
            time.sleep(0.05)

    def peak(self, start, end):
        inside = [s for s in self.samples if start <= s[0] <= end]
        return (max(s[1] for s in inside), max(s[2] for s in inside)) if inside else (0, 0)


def timed(command, **kwargs):
    """(seconds, peak resident KiB) of a command under GNU time."""
    report = os.path.join(os.environ.get("TMPDIR", "/tmp"), "bench_road_time.%d" % os.getpid())
    started = time.monotonic()
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + command, check=True, stdout=subprocess.DEVNULL,
                   **kwargs)
    took = time.monotonic() - started
    with open(report) as f:
        peak = int(f.read().split()[-1])
    os.remove(report)
    return took, peak


def log_time(f, prefix, timeout):
    """The moment a log line starting with `prefix` was first seen (polled every 50 ms)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if any(t.startswith(prefix) for t in f.log_texts()):
            return time.monotonic()
        if f.process.poll() is not None:
            raise failure("the launcher ended waiting for %r" % prefix)
        time.sleep(0.05)
    raise failure("timed out waiting for the log line %r" % prefix)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(root, "build"))
    parser.add_argument("--size", default="20G")
    parser.add_argument("--files", type=int, default=100000)
    parser.add_argument("--keep-free", default="20G")
    parser.add_argument("--smoke", action="store_true")
    options = parser.parse_args()
    if options.smoke or os.environ.get("VELQO_BENCH_SMOKE") == "1":
        options.size, options.files = "24M", 300
    size, files = parse_size(options.size), options.files
    keep_free = parse_size(options.keep_free)
    free = shutil.disk_usage(os.environ.get("TMPDIR", "/tmp")).free
    if free < 4 * size + keep_free:
        print("not run: %.1f GiB free, a package of %.1f GiB needs %.1f GiB and %.1f GiB are kept free"
              % (free / 1024 ** 3, size / 1024 ** 3, 4 * size / 1024 ** 3, keep_free / 1024 ** 3))
        return 1
    args = argparse.Namespace(build=options.build, artifacts=os.path.join(options.build, "artifacts"), keep=False)
    f = verify_road(args, "bench_road")
    watch = sampler(f.tmp)
    try:
        return run(f, watch, size, files)
    except failure as e:
        print("FAILED:", e)
        print("log:", "\n".join(f.log_texts()[-20:]))
        return 1
    finally:
        watch.running = False
        f.close()


def run(f, watch, size, files):
    print("load average before: %s" % open("/proc/loadavg").read().split(" ")[:3])
    f.install()
    started = time.monotonic()
    source = f.version_source(VERSION)
    make_content(source, size, files)
    version_bytes, count = folder_size(source), sum(len(n) for _, _, n in os.walk(source))
    print("version folder: %.2f GiB in %d files, made in %.1f s" % (version_bytes / 1024 ** 3, count,
                                                                   time.monotonic() - started))
    s = f.make_swarm()
    started = time.monotonic()
    # No time limit: gzip -9 of many gigabytes that do not compress takes its minutes.
    subprocess.run([f.package_maker, "full", "--source", source, "--version", str(VERSION), "--announce", s.announce,
                    "--output", f.packages], check=True, capture_output=True,
                   env=dict(os.environ, VELQO_MAKE_TORRENT=f.make_torrent))
    package = os.path.join(f.packages, str(VERSION))
    torrent = os.path.join(f.packages, "%d.torrent" % VERSION)
    package_bytes = folder_size(package)
    print("package: %.2f GiB, made in %.1f s" % (package_bytes / 1024 ** 3, time.monotonic() - started))
    filecheck = os.path.join(f.tmp, "filecheck_%d.torrent" % VERSION)
    subprocess.run([f.make_torrent, "--announce", s.announce, "-o", filecheck, source], check=True,
                   capture_output=True)
    s.add(torrent, f.packages)
    s.add(filecheck, os.path.dirname(source))
    s.start()
    served = full_catalogue(f.serve_torrent(torrent), package_bytes)
    served["applications"]["Fenwix"]["filechecks"] = [
        {"version": VERSION, "torrent_url": f.serve_torrent(filecheck), "size": version_bytes}]
    f.serve_install(served)

    # The tools first, each on its own copy, removed after.
    tools = {}
    target = os.path.join(f.tmp, "aria2c")
    tools["download"] = timed(["aria2c", "--enable-dht=false", "--enable-dht6=false", "--bt-enable-lpd=false",
                               "--enable-peer-exchange=false", "--seed-time=0", "--file-allocation=none",
                               "--summary-interval=0", "--console-log-level=warn", "--dir=" + target, torrent])
    shutil.rmtree(target)
    archive = os.path.join(package, "%d.exe" % VERSION)
    skip = next(int(line.split(b'"')[1]) for line in open(archive, "rb") if line.startswith(b"skip="))
    target = os.path.join(f.tmp, "untar")
    os.makedirs(target)
    tools["unpack"] = timed(["sh", "-c", 'tail -n +%d "$1" | gzip -cd | tar -x -C "$2"' % (skip + 1), "sh",
                             archive, target])
    shutil.rmtree(target)
    names = [os.path.join(p, n) for p, _, ns in os.walk(source) for n in ns]
    tools["verification"] = timed(["sh", "-c", 'xargs -0 sha1sum >/dev/null'],
                                  input=b"\0".join(n.encode() for n in names))

    # The launcher's road.
    taken_before = watch.sandbox_kib()
    watch.start()
    f.click_download()
    watch.pid = f.process.pid
    marks = {"start": log_time(f, "MESS: Downloading Torrent", 600)}
    marks["downloaded"] = log_time(f, "MESS: Downloading Finished", 36000)
    marks["unpacking"] = log_time(f, "MESS: Decompressing", 600)
    marks["unpacked"] = log_time(f, "MESS: Updating DirectX", 36000)
    marks["recorded"] = log_time(f, "MESS: Launching Fenwix", 600)
    wait_for(lambda: any(t.startswith("MESS: fenwix Finished") for t in f.log_texts()), 60, "the game's end")
    f.verify()
    marks["verifying"] = log_time(f, "MESS: Verifying '", 600)
    f.wait_filecheck_box(VERIFIED, 36000)
    marks["verified"] = log_time(f, "MESS: Verifying Success", 60)
    f.stop_launcher()
    watch.running = False

    phases = [("download", marks["start"], marks["downloaded"]), ("unpack", marks["unpacking"], marks["unpacked"]),
              ("record", marks["unpacked"], marks["recorded"]),
              ("verification", marks["verifying"], marks["verified"])]
    print("%-13s %9s %9s %7s %11s %11s %11s" % ("phase", "launcher", "tool", "ratio", "launcher MB",
                                                 "with child", "tool MB"))
    worst_mb, worst_ratio = 0.0, 0.0
    for name, start, end in phases:
        own, tree = watch.peak(start, end)
        took = end - start
        tool_time, tool_kib = tools.get(name, (None, None))
        ratio = took / tool_time if tool_time else None
        worst_mb = max(worst_mb, mb(tree))
        worst_ratio = max(worst_ratio, ratio or 0)
        print("%-13s %8.1fs %9s %7s %11.1f %11.1f %11s" % (
            name, took, "%.1fs" % tool_time if tool_time else "-", "%.2f" % ratio if ratio else "-", mb(own),
            mb(tree), "%.1f" % mb(tool_kib) if tool_kib else "-"))
    watch.disk.append(watch.sandbox_kib())
    used = (max(watch.disk) - taken_before) * 1024
    # In blocks taken, as the disk counts them (many small files take more than their bytes): the
    # version folder holds both the package (the archive is downloaded into it) and the install.
    on_disk = watch.sandbox_kib_of(f.version_folder(VERSION)) * 1024
    allowed = on_disk * 1.01
    print("free disk needed: %.2f GiB (goal at most package + install + 1 %%: %.2f GiB on disk, %.2f GiB of bytes)"
          % (used / 1024 ** 3, allowed / 1024 ** 3, (package_bytes + version_bytes) * 1.01 / 1024 ** 3))
    print("goals: resident at most %.0f MB (worst %.1f), time at most %.1f x the tool's (worst %.2f), disk %s" % (
        GOAL_RESIDENT_MB, worst_mb, GOAL_RATIO, worst_ratio, "met" if used <= allowed else "missed"))
    print("load average after: %s" % open("/proc/loadavg").read().split(" ")[:3])
    return 0


if __name__ == "__main__":
    sys.exit(main())
