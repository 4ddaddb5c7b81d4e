#!/usr/bin/env python3
"""End-to-end cases of downloading and installing: a click on the play link (the real launcher.exe
under its own Xvfb) on a sandbox machine, packages made at test time by velqo-package-maker from
a version folder holding the sample game, their torrents served by the substitute game server and
shared by a real local swarm (opentracker and velqo-seeder on 127.0.0.1), then the unpacking, the
DirectX step, the version record, a patch over a copy of the base, and the game's start.

Usage: install_e2e.py --case NAME --build BUILD_DIR [--artifacts DIR] [--keep]
Exit status: 0 passed, 1 failed, 77 skipped (a tool of the build is missing).
"""

import fcntl
import hashlib
import http.server
import json
import os
import random
import re
import shlex
import shutil
import socket
import stat
import subprocess
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_e2e import CAPTION_ERROR, SKIP, check, failure, print_file_tail, read_ppm, run_main, send_close_request, wait_for  # noqa: E402,E501
from road_e2e import catalogue, find_binary, resolve_ignoring_case, road  # noqa: E402

VERSION = 2010060101
BASE = 2010050101
APPLICATION_KEY = "HKCR\\Velqo\\Applications\\fenwix"
TORRENT_START_FAILURE = ("Failed to start download. Check Firewall and Internet options or try disabling "
                         "bittorrent mode.")
# "NN%   x.xx of y.yy MB @ r.rr KiB/s " and, once time has passed, " ETA d:hh:mm:ss\n".
PROGRESS = re.compile(r"^(\d{1,3})%   +\d+\.\d\d of +\d+\.\d\d MB @ +\d+\.\d\d KiB/s ( ETA \d:\d\d:\d\d:\d\d\n)?$")


# --- torrents and the local swarm ---

def bdecode_span(data, position=0):
    """(value, end) of the bencoded value at position; dictionaries map keys to (start, end) spans."""
    kind = data[position:position + 1]
    if kind == b"i":
        end = data.index(b"e", position)
        return int(data[position + 1:end]), end + 1
    if kind == b"l":
        position += 1
        items = []
        while data[position:position + 1] != b"e":
            value, position = bdecode_span(data, position)
            items.append(value)
        return items, position + 1
    if kind == b"d":
        position += 1
        spans = {}
        while data[position:position + 1] != b"e":
            key, position = bdecode_span(data, position)
            start = position
            _, position = bdecode_span(data, position)
            spans[key] = (start, position)
        return spans, position + 1
    colon = data.index(b":", position)
    length = int(data[position:colon])
    return data[colon + 1:colon + 1 + length], colon + 1 + length


def info_hash(torrent_path):
    with open(torrent_path, "rb") as f:
        data = f.read()
    spans, _ = bdecode_span(data)
    start, end = spans[b"info"]
    return hashlib.sha1(data[start:end]).hexdigest()


def can_bind(port, kind):
    with socket.socket(socket.AF_INET, kind) as s:
        try:
            s.bind(("0.0.0.0", port))
            return True
        except OSError:
            return False


def free_port_range(count):
    """The first of count consecutive ports free (TCP and UDP, every interface) a moment ago."""
    for _ in range(200):
        base = random.randint(20000, 60000 - count)
        if all(can_bind(p, socket.SOCK_STREAM) and can_bind(p, socket.SOCK_DGRAM) for p in range(base, base + count)):
            return base
    raise failure("no free port range")


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def stop_process(process, grace=5):
    if process is not None and process.poll() is None:
        process.terminate()
        try:
            process.wait(grace)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class announce_handler(http.server.BaseHTTPRequestHandler):
    """Stands in for opentracker where it cannot run: the other peers of a torrent, on 127.0.0.1."""

    def do_GET(self):
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query, encoding="latin-1")
        info = query.get("info_hash", [""])[0]
        port = int(query.get("port", ["0"])[0])
        known = self.server.peers.setdefault(info, set())
        peers = b"".join(b"\x7f\x00\x00\x01" + p.to_bytes(2, "big") for p in sorted(known) if p != port)
        if query.get("event", [""])[0] == "stopped":
            known.discard(port)
        elif port:
            known.add(port)
        body = b"d8:intervali5e5:peers%d:%se" % (len(peers), peers)
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class swarm:
    """opentracker (whitelist of our torrents) and velqo-seeder on 127.0.0.1, stopped by pid."""

    def __init__(self, folder, seeder_binary):
        self.folder = folder
        self.seeder_binary = seeder_binary
        self.tracker_port = free_port()
        self.announce = "http://127.0.0.1:%d/announce" % self.tracker_port
        self.torrents = []
        self.tracker = None
        self.builtin = None
        self.seeder = None
        os.makedirs(os.path.join(folder, "tracker"), exist_ok=True)

    def add(self, torrent_file, save_folder):
        self.torrents.append((torrent_file, save_folder))

    def start(self, upload_limit=0):
        self.start_tracker()
        if not self.torrents:
            return
        port_file = os.path.join(self.folder, "seeder.port")
        command = [self.seeder_binary, "--port-file", port_file]
        if upload_limit:
            command += ["--upload-limit", str(upload_limit)]
        for torrent, save in self.torrents:
            command += [torrent, save]
        self.seeder = subprocess.Popen(command, stdout=subprocess.DEVNULL,
                                       stderr=open(os.path.join(self.folder, "seeder.log"), "w"))
        wait_for(lambda: os.path.exists(port_file) or self.seeder.poll() is not None, 20, "the seeder")
        check(self.seeder.poll() is None, "velqo-seeder ended: " + open(os.path.join(self.folder, "seeder.log")).read())

    def start_tracker(self):
        tracker_dir = os.path.join(self.folder, "tracker")
        # VELQO_SWARM_TRACKER=builtin takes the stand-in, as the C++ swarm fixture does.
        if os.access("/usr/bin/opentracker", os.X_OK) and os.environ.get("VELQO_SWARM_TRACKER") != "builtin":
            # opentracker chroots into its folder and runs as nobody: both must be readable by all.
            with open(os.path.join(tracker_dir, "whitelist.txt"), "w") as f:
                f.write("".join(info_hash(t) + "\n" for t, _ in self.torrents))
            conf = os.path.join(self.folder, "opentracker.conf")
            with open(conf, "w") as f:
                f.write("access.whitelist /whitelist.txt\n")
            for path, mode in ((self.folder, 0o755), (tracker_dir, 0o755), (conf, 0o644),
                               (os.path.join(tracker_dir, "whitelist.txt"), 0o644)):
                os.chmod(path, mode)
            port = str(self.tracker_port)
            self.tracker = subprocess.Popen(
                ["/usr/bin/opentracker", "-i", "127.0.0.1", "-p", port, "-P", port, "-f", conf, "-d", tracker_dir],
                stdout=subprocess.DEVNULL, stderr=open(os.path.join(self.folder, "opentracker.log"), "w"))

            def up():
                if self.tracker.poll() is not None:
                    return True
                with socket.socket() as s:
                    return s.connect_ex(("127.0.0.1", self.tracker_port)) == 0
            try:
                wait_for(up, 5, "opentracker")
            except failure:
                pass
            if self.tracker.poll() is None:
                return
            stop_process(self.tracker)
            self.tracker = None
        print("opentracker is not used here: a small announce endpoint takes its place")
        self.builtin = http.server.ThreadingHTTPServer(("127.0.0.1", self.tracker_port), announce_handler)
        self.builtin.peers = {}
        threading.Thread(target=self.builtin.serve_forever, daemon=True).start()

    def stop(self):
        stop_process(self.seeder)
        stop_process(self.tracker)
        if self.builtin is not None:
            self.builtin.shutdown()
            self.builtin.server_close()


# --- the fixture ---

def add_version_files(folder, version, files, filler):
    """The given files ({relative path with '/': bytes}) in a version folder, and `filler` bytes
    of data.pak that do not compress (so that the package has a size worth watching)."""
    for name, data in (files or {}).items():
        path = os.path.join(folder, *name.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    if filler:
        with open(os.path.join(folder, "data.pak"), "wb") as f:
            f.write(random.Random(version).randbytes(filler))


class install_road(road):
    """The road fixture plus the package maker, the swarm and the version folders' sources."""

    def __init__(self, args, case):
        build = os.path.abspath(args.build)
        self.package_maker = find_binary(build, "tools/package-maker/velqo-package-maker", "bin/velqo-package-maker")
        self.make_torrent = find_binary(build, "bin/velqo-make-torrent", "tools/make-torrent/velqo-make-torrent")
        self.seeder_binary = find_binary(build, "bin/velqo-seeder", "tools/seeder/velqo-seeder")
        if None in (self.package_maker, self.make_torrent, self.seeder_binary):
            print("velqo-package-maker, velqo-make-torrent or velqo-seeder is not built")
            raise SystemExit(SKIP)
        super().__init__(args, case)
        self.swarm = None
        self.directx_record = os.path.join(self.tmp, "directx.txt")
        self.packages = os.path.join(self.tmp, "packages")
        self.served = {}
        # The launcher's own listening ports: eleven free ones on loopback, not 6881 to 6891.
        self.port_base = free_port_range(11)

    def close(self):
        if self.swarm is not None:
            self.swarm.stop()
        super().close()

    def make_swarm(self):
        if self.swarm is None:
            self.swarm = swarm(os.path.join(self.tmp, "swarm"), self.seeder_binary)
        return self.swarm

    def version_source(self, version, files=None, filler=0):
        """A version folder as the game's makers have it: the sample game as fenwix.exe, the DirectX
        sample setup (it records where and how it ran), the given files, and filler bytes that do
        not compress (so that the package has a size worth watching)."""
        folder = os.path.join(self.tmp, "versions", str(version))
        os.makedirs(os.path.join(folder, "directx"))
        shutil.copy2(self.sample_game, os.path.join(folder, "fenwix.exe"))
        setup = os.path.join(folder, "directx", "dxwebsetup.exe")
        with open(setup, "w") as f:
            f.write("#!/bin/sh\n# The DirectX web setup of the sample package: records where and how it ran.\n"
                    "{ pwd; echo \"$#\"; } > %s\n" % shlex.quote(self.directx_record))
        os.chmod(setup, 0o755)
        add_version_files(folder, version, files, filler)
        return folder

    def package(self, *arguments):
        """Runs velqo-package-maker; the lines it prints (package folder, then torrent)."""
        result = subprocess.run([self.package_maker] + list(arguments) + ["--output", self.packages],
                                capture_output=True, text=True, timeout=120,
                                env=dict(os.environ, VELQO_MAKE_TORRENT=self.make_torrent))
        check(result.returncode == 0, "velqo-package-maker %r failed: %s" % (arguments, result.stderr))
        return result.stdout.splitlines()

    def full_package(self, version, source, announce):
        folder, torrent = self.package("full", "--source", source, "--version", str(version), "--announce", announce)
        return folder, torrent

    def share_changed_package(self, package, name):
        """A package changed after it was made: its torrent made again as name.torrent, shared by
        the swarm (started) and served; returns the torrent's URL."""
        s = self.make_swarm()
        torrent = os.path.join(self.packages, name + ".torrent")
        result = subprocess.run([self.make_torrent, "--announce", s.announce, "-o", torrent, package],
                                capture_output=True, text=True, timeout=60)
        check(result.returncode == 0, "velqo-make-torrent failed: " + result.stderr)
        s.add(torrent, self.packages)
        s.start()
        return self.serve_torrent(torrent)

    def serve_torrent(self, torrent, name=None):
        name = name or os.path.basename(torrent)
        with open(torrent, "rb") as f:
            self.served["torrents/" + name] = f.read()
        return "{https}/torrents/" + name

    def serve_install(self, served_catalogue):
        self.serve(served_catalogue, files=self.served)

    def click_download(self, answers=None, extra=None):
        environment = {"VELQO_TORRENT_PORT_BASE": str(self.port_base), "VELQO_TORRENT_LOCAL": "1"}
        environment.update(extra or {})
        self.click(environment, answers)

    # What the launcher showed and did.
    def statuses(self, field=None):
        return [(r["field"], r["text"]) for r in self.records()
                if r.get("kind") == "event" and r.get("event") == "status" and (field is None or r["field"] == field)]

    def last_status(self, field):
        texts = [text for _, text in self.statuses(field)]
        return texts[-1] if texts else None

    def gauge_events(self):
        return [r["shown"] for r in self.records() if r.get("kind") == "event" and r.get("event") == "gauge"]

    def registry_default(self, version):
        """The default value of the version's record, None when the key is missing."""
        result = subprocess.run([self.reg_tool, "query", "%s\\%d" % (APPLICATION_KEY, version), "/ve"],
                                capture_output=True, text=True, timeout=30, env=dict(os.environ, VELQO_HOME=self.home))
        if result.returncode != 0:
            return None
        for line in result.stdout.splitlines():
            parts = line.split(None, 2)
            if len(parts) >= 2 and parts[0] == "(Default)":
                return parts[2] if len(parts) == 3 else ""
        return ""

    def wait_game(self, timeout=60):
        return wait_for(lambda: read_json(self.game_record) or (self.process.poll() is not None and "ended"),
                        timeout, "the game's start")

    def check_game(self, version):
        game = self.wait_game()
        check(game != "ended", "the launcher ended before the game started: %r" % self.boxes())
        expected = ["/heartbeat:20000", "/connect:" + self.url]
        check(game["arguments"] == expected, "the game got %r, expected %r" % (game["arguments"], expected))
        folder = os.path.realpath(self.version_folder(version))
        check(os.path.realpath(game["working_folder"]) == folder, "the game ran in %r" % game["working_folder"])
        check(os.path.realpath(game["program"]) == os.path.join(folder, "fenwix.exe"),
              "the game's program is %r" % game["program"])
        check(game["parent_pid"] == self.process.pid, "the game was not started by the launcher")

    def check_no_error_boxes(self):
        errors = [b for b in self.boxes() if b.get("kind") == "message_box"]
        check(not errors, "boxes shown: %r" % errors)


def read_json(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def tree(folder):
    """{relative path: (bytes, mode)} of every file below folder."""
    result = {}
    for parent, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(parent, name)
            with open(path, "rb") as f:
                result[os.path.relpath(path, folder)] = (f.read(), stat.S_IMODE(os.lstat(path).st_mode))
    return result


def full_catalogue(torrent_url, size):
    result = catalogue()
    result["applications"]["Fenwix"].update({"torrent_url": torrent_url, "size": size})
    return result


def prepare_full(f, filler=0, upload_limit=0):
    """A fresh machine with the launcher installed, Fenwix VERSION packaged, shared and served."""
    f.install()
    source = f.version_source(VERSION, filler=filler)
    s = f.make_swarm()
    package, torrent = f.full_package(VERSION, source, s.announce)
    s.add(torrent, f.packages)
    s.start(upload_limit)
    f.serve_install(full_catalogue(f.serve_torrent(torrent), folder_size(package)))
    return source, package


def folder_size(folder):
    return sum(os.path.getsize(os.path.join(p, n)) for p, _, files in os.walk(folder) for n in files)


# --- cases ---

def case_download_progress(f):
    """A click on a fresh machine downloads the full package by BitTorrent with live progress."""
    source, package = prepare_full(f, filler=1536 * 1024, upload_limit=160 * 1024)
    f.click_download()
    shown = wait_for(lambda: f.event("frame_shown"), 30, "the frame")

    def downloading():
        return f.last_status(0) == "downloading fenwix" and f.last_status(1)
    wait_for(downloading, 40, "the status 'downloading fenwix'")
    check(True in f.gauge_events(), "the gauge was not shown: %r" % f.gauge_events())

    def with_estimate():
        text = f.last_status(1) or ""
        match = PROGRESS.match(text)
        return match and match.group(2) and 20 <= int(match.group(1)) < 90 and text
    text = wait_for(with_estimate, 40, "a progress text of 20% to 90% with a time estimate")
    first = [t for _, t in f.statuses(1) if t][0]
    check(PROGRESS.match(first) and PROGRESS.match(first).group(2) is None,
          "the first progress text has a time estimate: %r" % first)
    check(all(PROGRESS.match(t) for _, t in f.statuses(1) if t), "a progress text out of form: %r" % f.statuses(1))
    total = folder_size(package) / 1048576.0
    check(" of %6.2f MB @ " % total in text, "the total is not %.2f MB: %r" % (total, text))
    time.sleep(0.3)  # let the window paint the text
    current = PROGRESS.match(f.last_status(1) or "") or PROGRESS.match(text)
    percent = int(current.group(1))
    path = f.screenshot("install_download_progress")
    check_gauge_picture(path, shown, percent)

    wait_for(lambda: "downloaded fenwix" in [t for _, t in f.statuses(0)] or f.process.poll() is not None, 60,
             "the status 'downloaded fenwix'")
    # The status field shows "downloaded" a moment before the finish line is written.
    f.wait_log("MESS: Downloading Finished", 10)
    # Handed over to the install: the archive is unpacked and the game starts.
    f.wait_log("MESS: Decompressing '%s'" % os.path.join(f.version_folder(VERSION), "%d.exe" % VERSION), 20)
    check(f.gauge_events()[-1] is False, "the gauge is still shown: %r" % f.gauge_events())
    f.check_game(VERSION)
    percentages = [int(PROGRESS.match(t).group(1)) for _, t in f.statuses(1) if t]
    check(len(set(percentages)) >= 3, "the progress did not move: %r" % percentages)
    f.check_no_error_boxes()
    f.stop_launcher()


# A package of today's size: past 2 GiB, which a 32-bit size cannot announce.
LARGE_PACKAGE = int(2.1 * 1024 ** 3)
# Marks written past 2 GiB into the otherwise empty (sparse) file: what arrives must hold them
# where they were, not at an offset cut to 32 bits.
LARGE_MARKS = {(1 << 31) + 4099: b"past 2 GiB", LARGE_PACKAGE - 7: b"the end"}
# "NN%   x.xx of y.yy GB @ r.rr KiB/s " and, once time has passed, " ETA d:hh:mm:ss\n".
PROGRESS_GB = re.compile(r"^(\d{1,3})%   +\d+\.\d\d of +(\d+\.\d\d) GB @ +\d+\.\d\d KiB/s ( ETA \d:\d\d:\d\d:\d\d\n)?$")


def case_package_past_2_gib(f):
    """A package of 2.1 GiB (an uncompressed package: a sparse file with marks past 2 GiB, so
    that it costs the disk only what the launcher downloads) is announced with its size past 32
    bits, downloaded by BitTorrent from the local seeder with its progress in gigabytes, recorded
    and started; the file arrives whole, its marks where they were."""
    free = shutil.disk_usage(f.tmp).free
    if free < 3 * LARGE_PACKAGE:
        print("only %.1f GiB free in %s: the package of 2.1 GiB needs 6.3 GiB" % (free / 1024 ** 3, f.tmp))
        raise SystemExit(SKIP)
    f.install()
    source = f.version_source(VERSION)
    big = os.path.join(source, "data", "big.pak")
    os.makedirs(os.path.dirname(big))
    with open(big, "wb") as out:
        out.truncate(LARGE_PACKAGE)
        for offset, mark in LARGE_MARKS.items():
            out.seek(offset)
            out.write(mark)
    s = f.make_swarm()
    started = time.monotonic()
    package, torrent = f.package("full", "--uncompressed", "--source", source, "--version", str(VERSION),
                                 "--announce", s.announce)
    size = folder_size(package)
    check(size > LARGE_PACKAGE, "the package holds %d bytes" % size)
    s.add(torrent, f.packages)
    s.start()
    print("package and swarm ready in %.1f s" % (time.monotonic() - started))
    f.serve_install(full_catalogue(f.serve_torrent(torrent), size))
    started = time.monotonic()
    f.click_download()
    f.check_game(VERSION)
    print("announced, downloaded, recorded and started in %.1f s" % (time.monotonic() - started))

    texts = [t for _, t in f.statuses(1) if t]
    check(texts and all(PROGRESS_GB.match(t) for t in texts), "a progress text out of form: %r" % texts[:5])
    total = "%.2f" % (size / 1024.0 ** 3)
    check(all(PROGRESS_GB.match(t).group(2) == total for t in texts), "the total is not %s GB: %r" % (total, texts[:5]))
    log = f.log_texts()
    check("MESS: Downloading Finished" in log, "the download did not finish: %r" % log)
    installed = os.path.join(f.version_folder(VERSION), "data", "big.pak")
    check(os.path.getsize(installed) == LARGE_PACKAGE, "big.pak holds %d bytes" % os.path.getsize(installed))
    with open(installed, "rb") as arrived:
        for offset, mark in LARGE_MARKS.items():
            arrived.seek(offset)
            check(arrived.read(len(mark)) == mark, "the mark at %d did not arrive there" % offset)
    check(f.registry_default(VERSION) == "downloaded", "the record is %r" % f.registry_default(VERSION))
    f.check_no_error_boxes()
    f.stop_launcher()


def check_gauge_picture(path, shown, percent):
    """The screenshot shows the status bar's gauge in its right-hand field, filled to about the
    percentage of the progress text."""
    width, height, pixels = read_ppm(path)
    bar = (shown["status_x"], shown["status_y"], shown["status_width"], shown["status_height"])
    left, right = bar[0] + bar[2] - 190, bar[0] + bar[2]

    def pixel(x, y):
        i = (y * width + x) * 3
        return pixels[i:i + 3]
    background = pixel(left + 1, bar[1] + 2)
    # The filled part is coloured (not grey); the trough around it is neither that nor the background.
    fill_rows = [y for y in range(bar[1], bar[1] + bar[3])
                 if any(max(pixel(x, y)) - min(pixel(x, y)) > 60 for x in range(left, right))]
    check(fill_rows, "no filled gauge in the status bar's right-hand field")
    y = fill_rows[len(fill_rows) // 2]
    row = [pixel(x, y) for x in range(left, right)]
    gauge = [i for i, c in enumerate(row) if max(abs(a - b) for a, b in zip(c, background)) > 8]
    filled = [i for i, c in enumerate(row) if max(c) - min(c) > 60]
    extent = gauge[-1] - gauge[0] + 1
    shown_fraction = (filled[-1] - gauge[0] + 1) / extent
    check(extent > 150, "the gauge is %d pixels wide" % extent)
    check(abs(shown_fraction * 100 - percent) <= 15, "the gauge shows %.0f%%, the text %d%%" % (shown_fraction * 100, percent))


def case_full_install(f):
    """Click, BitTorrent download of the compressed package, unpack, DirectX, record, the game."""
    source, package = prepare_full(f)
    f.click_download()
    f.check_game(VERSION)
    # The game holds standard input, output and error and nothing else of the launcher (its
    # sockets to the swarm and the server, the window system's pipes, its log and registry).
    descriptors = read_json(f.game_record)["descriptors"]
    check(sorted(d["fd"] for d in descriptors) == [0, 1, 2], "the game inherited %r" % descriptors)
    folder = f.version_folder(VERSION)
    texts = f.log_texts()
    archive = os.path.join(folder, "%d.exe" % VERSION)
    for line in ["MESS: Download New 'Fenwix'", "MESS: Downloading Finished",
                 "MESS: Decompressing '%s'" % archive,
                 "MESS: Updating DirectX '%s'" % os.path.join(folder, "directx", "")]:
        check(line in texts, "log line %r missing: %r" % (line, texts))
    check(any(t.startswith("MESS: Downloading Torrent '") for t in texts), "no download line: %r" % texts)
    order = [next(i for i, t in enumerate(texts) if t.startswith(p)) for p in
             ("MESS: Downloading Torrent", "MESS: Downloading Finished", "MESS: Decompressing",
              "MESS: Updating DirectX", "MESS: Launching Fenwix")]
    check(order == sorted(order), "the steps ran out of order: %r" % texts)
    # The version folder holds the unpacked game; the package's manifest is gone.
    installed = tree(folder)
    for name, (data, mode) in tree(source).items():
        check(installed.get(name, (None,))[0] == data, "%s was not unpacked" % name)
    check("manifest" not in installed, "the manifest is still there")
    check(os.access(os.path.join(folder, "fenwix.exe"), os.X_OK), "fenwix.exe is not executable")
    check(os.path.exists(f.directx_record), "the DirectX setup did not run")
    with open(f.directx_record) as record:
        directx = record.read().splitlines()
    check(len(directx) == 2 and os.path.realpath(directx[0]) == os.path.realpath(folder) and directx[1] == "0",
          "the DirectX setup ran as %r (working folder, argument count)" % directx)
    check(f.registry_default(VERSION) == "downloaded", "the record is %r" % f.registry_default(VERSION))
    # The torrent file is gone once the version is recorded.
    check(resolve_ignoring_case(os.path.join(f.home, "Program Files", "Velqo"), "Fenwix", "%d.torrent" % VERSION)
          is None, "the torrent file is still there")
    f.check_no_error_boxes()
    f.stop_launcher()


def case_waits_for_another_install(f):
    """Another launcher installs (it holds the install lock): after its download the launcher says
    why it waits and its window still answers its close box at once; once the lock is free, the
    next click installs what was downloaded and starts the game."""
    source, _ = prepare_full(f)
    lock_path = os.path.join(f.home, "install.lock")
    with open(lock_path, "a") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        f.click_download()
        wait_for(lambda: f.last_status(0) == "waiting for another launcher" or (f.process.poll() is not None and "ended"),
                 60, "the status 'waiting for another launcher'")
        check(f.process.poll() is None, "the launcher ended: %r" % f.log_texts()[-5:])
        check("MESS: Waiting For Another Install '%s'" % lock_path in f.log_texts(), "no log line: %r" % f.log_texts())
        time.sleep(1)
        asked = time.monotonic()
        send_close_request(f.display.display, f.window_id())
        code = f.wait_exit(20)
        took = time.monotonic() - asked
        print("the waiting launcher ended %.2f s after its close box was clicked" % took)
        check(code == 0 and took < 10, "exit status %r after %.1f s" % (code, took))
        check(f.log_texts()[-1] == "MESS: Closedown", "the last line is %r" % f.log_texts()[-1])
        check(f.registry_default(VERSION) is None, "a record was written while another launcher installed")
    f.click_download()
    f.check_game(VERSION)
    for name, (data, _) in tree(source).items():
        check(tree(f.version_folder(VERSION)).get(name, (None,))[0] == data, "%s was not installed" % name)
    f.stop_launcher()


def case_not_started_when_downloaded(f):
    """Start-when-downloaded off: the download-complete dialog; unticked, the launcher hides and stops."""
    prepare_full(f)
    f.click_download(answers=["check=0", "check=0 ok"])
    dialog = wait_for(lambda: next((b for b in f.boxes() if b.get("dialog") == "download_complete_dialog"), None)
                      or (f.process.poll() is not None and "ended"), 60, "the download-complete dialog")
    check(dialog != "ended", "the launcher ended: %r" % f.boxes())
    first = f.boxes()[0]
    check(first.get("dialog") == "launch_when_downloaded_dialog" and first["caption"] == "Start when downloaded?"
          and first["values"]["check"] == 0, "the first dialog was %r" % first)
    check(dialog["answer"] == "ok" and dialog["values"]["check"] == 0, "the dialog was answered %r" % dialog)
    check(len(f.boxes()) == 2, "boxes: %r" % f.boxes())
    wait_for(lambda: any(r.get("event") == "iconize" and r.get("iconized") is True for r in f.records()), 10,
             "the launcher to hide")
    check(f.registry_default(VERSION) == "downloaded", "the record is %r" % f.registry_default(VERSION))
    time.sleep(2)
    check(not os.path.exists(f.game_record), "the game was started")
    texts = f.log_texts()
    check("MESS: Downloading Finished" in texts and any(t.startswith("MESS: Updating DirectX '") for t in texts),
          "the install did not run: %r" % texts)
    check(not any(t.startswith("MESS: Launching Fenwix") for t in texts), "a launch was logged: %r" % texts)
    check(2 not in f.commands(), "command 2 ran")
    check(f.process.poll() is None, "the launcher ended")
    f.stop_launcher()


def case_swarm_unreachable(f):
    """A torrent whose tracker nobody answers: the job stays downloading; nothing is installed."""
    f.install()
    source = f.version_source(VERSION)
    _, torrent = f.full_package(VERSION, source, "http://127.0.0.1:%d/announce" % free_port())
    f.serve_install(full_catalogue(f.serve_torrent(torrent), 4096))
    f.click_download()
    wait_for(lambda: f.last_status(0) == "downloading fenwix", 40, "the status 'downloading fenwix'")
    time.sleep(6)
    check(f.process.poll() is None, "the launcher ended")
    check(f.last_status(0) == "downloading fenwix", "the status is %r" % f.last_status(0))
    check(f.gauge_events() == [True], "the gauge events are %r" % f.gauge_events())
    texts = f.log_texts()
    check("MESS: Downloading Finished" not in texts and "MESS: Downloading Failed" not in texts,
          "the job ended: %r" % texts)
    check(f.registry_default(VERSION) is None, "a record was written")
    check(not os.path.exists(f.game_record), "a game ran")
    check(not os.path.exists(f.directx_record), "the DirectX setup ran")
    check(not any(b.get("kind") == "message_box" for b in f.boxes()), "boxes: %r" % f.boxes())
    f.stop_launcher()


def check_start_failure(f):
    box = wait_for(lambda: next((b for b in f.boxes() if b.get("kind") == "message_box"), None)
                   or (f.process.poll() is not None and "ended"), 40, "the start-failure box")
    check(box != "ended", "the launcher ended without a box")
    check(box["caption"] == CAPTION_ERROR and box["text"] == TORRENT_START_FAILURE and box["icon"] == "error"
          and box["buttons"] == "ok", "box %r" % box)
    time.sleep(2)
    boxes = [b for b in f.boxes() if b.get("kind") == "message_box"]
    check(len(boxes) == 1, "boxes: %r" % boxes)
    texts = f.log_texts()
    check(any(t.startswith("EROR: Failed to start torrrent download '") for t in texts), "no failure line: %r" % texts)
    check(not any(t.startswith("MESS: Downloading Torrent") for t in texts), "a download started: %r" % texts)
    # Stopped: no progress, no gauge, no record; the window stays.
    check(True not in f.gauge_events(), "the gauge was shown")
    check(not f.statuses(1), "progress was shown: %r" % f.statuses(1))
    check(f.registry_default(VERSION) is None, "a record was written")
    check(f.process.poll() is None, "the launcher ended")
    f.stop_launcher()


def case_torrent_not_a_torrent(f):
    f.install()
    f.served["torrents/%d.torrent" % VERSION] = b"<html><body>this is not a torrent</body></html>\n"
    f.serve_install(full_catalogue("{https}/torrents/%d.torrent" % VERSION, 4096))
    f.click_download()
    check_start_failure(f)


def case_ports_taken(f):
    """Every port the torrent session may listen on is taken: the same start-failure box."""
    f.install()
    source = f.version_source(VERSION)
    s = f.make_swarm()
    _, torrent = f.full_package(VERSION, source, s.announce)
    s.start()
    f.serve_install(full_catalogue(f.serve_torrent(torrent), 4096))
    holders = []
    try:
        for port in range(f.port_base, f.port_base + 11):
            holder = socket.socket()
            holder.bind(("127.0.0.1", port))
            holder.listen(1)
            holders.append(holder)
        f.click_download()
        check_start_failure(f)
    finally:
        for holder in holders:
            holder.close()


def patch_sources(f):
    """Base and target version folders: the target changes a read-only file, adds a file two
    folders deep and keeps the rest."""
    base = f.version_source(BASE, {"data/settings.cfg": b"quality=low\n", "readme.txt": b"Fenwix\n"})
    target = os.path.join(f.tmp, "versions", str(VERSION))
    shutil.copytree(base, target, symlinks=True)
    with open(os.path.join(target, "data", "settings.cfg"), "wb") as f_:
        f_.write(b"quality=high\nshadows=on\n")
    os.makedirs(os.path.join(target, "levels", "coast"))
    with open(os.path.join(target, "levels", "coast", "harbour.map"), "wb") as f_:
        f_.write(b"harbour map " * 100)
    return base, target


def install_base(f, base):
    folder = f.version_folder(BASE)
    shutil.copytree(base, folder, symlinks=True)
    os.chmod(os.path.join(folder, "data", "settings.cfg"), 0o444)
    f.record_version(BASE)
    return folder


def patch_catalogue(torrent_url, size):
    return catalogue(patches=[{"from": BASE, "torrent_url": torrent_url, "size": size}])


def case_patch_install(f):
    """An installed version and a newer one on the server: the patch is downloaded and applied over a
    copy of the base, the target is recorded and started."""
    f.install()
    base, target = patch_sources(f)
    base_folder = install_base(f, base)
    before = tree(base_folder)
    s = f.make_swarm()
    package, torrent = f.package("patch", "--base", base, "--target", target, "--announce", s.announce)
    name = "patch_%d_%d" % (BASE, VERSION)
    check(os.path.basename(package) == name, "the patch is called %r" % package)
    s.add(torrent, f.packages)
    s.start()
    f.serve_install(patch_catalogue(f.serve_torrent(torrent), folder_size(package)))
    f.click_download()
    f.check_game(VERSION)

    folder = f.version_folder(VERSION)
    texts = f.log_texts()
    for line in ["MESS: Patch 'Fenwix'", "MESS: Downloading Finished",
                 "MESS: Patching 'fenwix' from '%d' to '%d' " % (BASE, VERSION),
                 "MESS: Removing '%s'" % os.path.join(f.application_folder(), name, "")]:
        check(line in texts, "log line %r missing: %r" % (line, texts))
    check(9 not in f.commands(), "a patch asked the start-when-downloaded question")
    check(not any(t.startswith("MESS: Updating DirectX") for t in texts), "the DirectX step ran after a patch")
    result = tree(folder)
    expected = tree(target)
    check(sorted(result) == sorted(expected), "the target holds %r, expected %r" % (sorted(result), sorted(expected)))
    for rel, (data, _) in expected.items():
        check(result[rel][0] == data, "%s differs from the target version" % rel)
    check(result["data/settings.cfg"][1] & 0o222 == 0, "the replaced read-only file is writable: %o"
          % result["data/settings.cfg"][1])
    check("manifest" not in result, "the patch's manifest is in the target")
    check(resolve_ignoring_case(f.application_folder(), name) is None, "the patch folder is still there")
    check(tree(base_folder) == before, "the base version changed")
    check(f.registry_default(VERSION) == "downloaded", "the record is %r" % f.registry_default(VERSION))
    check(f.registry_default(BASE) == "downloaded", "the base's record changed")
    check(resolve_ignoring_case(os.path.join(f.home, "Program Files", "Velqo"), "Fenwix", name + ".torrent") is None,
          "the patch torrent is still there")
    f.check_no_error_boxes()
    f.stop_launcher()


def case_patch_archive_missing(f):
    """A compressed patch without its archive: "couldn't unpack archive" and the path; no record."""
    f.install()
    base, target = patch_sources(f)
    install_base(f, base)
    package, = f.package("patch", "--base", base, "--target", target, "--compressed")
    name = os.path.basename(package)
    os.remove(os.path.join(package, name + ".exe"))
    f.serve_install(patch_catalogue(f.share_changed_package(package, name), folder_size(package)))
    f.click_download()
    wait_for(lambda: len([b for b in f.boxes() if b.get("kind") == "message_box"]) >= 2
             or f.process.poll() is not None, 60, "the unpack failure")
    boxes = [b for b in f.boxes() if b.get("kind") == "message_box"]
    folder = f.version_folder(VERSION)
    program = os.path.join(folder, name + ".exe")
    check([b["text"] for b in boxes] == ['couldn\'t unpack archive "%s"' % program, "couldn't patch application"],
          "boxes %r" % boxes)
    check(all(b["caption"] == CAPTION_ERROR and b["icon"] == "error" for b in boxes), "boxes %r" % boxes)
    time.sleep(1)
    check(f.registry_default(VERSION) is None, "the target was recorded")
    check(not os.path.exists(f.game_record), "a game ran")
    # The target keeps what was copied, its manifest included; the patch folder stays.
    check(os.path.exists(os.path.join(folder, "manifest")), "the target's manifest is gone")
    check(os.path.exists(os.path.join(folder, "fenwix.exe")), "the base was not copied")
    check(resolve_ignoring_case(f.application_folder(), name) is not None, "the patch folder was removed")
    check(f.process.poll() is None, "the launcher ended")
    f.stop_launcher()


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}


def report_install_failure(f):
    print("records:", json.dumps([r for r in f.records() if r.get("event") != "status"], indent=1))
    print("status texts:", json.dumps(f.statuses()[-20:], indent=1))
    print("log:", "\n".join(f.log_texts()))
    if f.server is not None:
        print("requests:", "\n".join("\t".join(r) for r in f.server.requests()))
    for name in ("launcher.out", "swarm/seeder.log", "swarm/opentracker.log"):
        print_file_tail(f, name)


if __name__ == "__main__":
    sys.exit(run_main(CASES, install_road, report_install_failure))
